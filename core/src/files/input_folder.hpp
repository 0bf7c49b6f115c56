// Telling a folder that holds no frames from one that cannot be read at all.
#pragma once

#include <filesystem>

namespace sun_align::detail {

/// Throws sun_align::Error naming the folder and the system's reason when `dir` exists but cannot be
/// listed to its end (no permission, an I/O error). A missing path, or one that is no folder, passes:
/// for the run that is a folder without frames.
void require_listable_folder(const std::filesystem::path& dir);

}  // namespace sun_align::detail
