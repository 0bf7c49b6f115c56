// Writing a whole file so that a failed write never leaves a truncated file under the final name.
#pragma once

#include <filesystem>
#include <string_view>

namespace sun_align::detail {

/// Writes `bytes` to a temporary file beside `path`, then renames it over `path`, replacing any file of
/// that name. On failure the temporary file is removed and an existing file at `path` stays as it was.
/// Throws sun_align::Error naming the path, with the file system's message.
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace sun_align::detail
