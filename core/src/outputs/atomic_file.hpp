// Writing a whole file so that a failed write never leaves a truncated file under the final name.
#pragma once

#include <filesystem>
#include <string_view>

namespace sun_align::detail {

/// Writes `bytes` to a new file beside `path` and puts it in place over `path` in one step (replace_file).
/// On failure nothing is left behind and an existing file at `path` stays as it was.
/// Throws sun_align::Error naming the path, with the file system's message.
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace sun_align::detail
