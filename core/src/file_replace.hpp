// Putting a whole file in place so that its name never shows a partial file, and writing through nothing
// that someone else could have planted beside it.
#pragma once

#include <filesystem>
#include <string_view>

namespace sun_align::detail {

/// Writes `bytes` to a new file in the folder of `path` and then puts that file in place under the
/// name of `path` in one step, replacing any entry of that name (a link there is replaced, never
/// followed). The new file is created exclusively and never follows a link: anonymous where the file
/// system allows (it cannot outlive the process), else under a fresh unique name that is removed on
/// failure. On failure an existing file at `path` stays as it was.
/// Throws std::system_error with the system's error.
void replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace sun_align::detail
