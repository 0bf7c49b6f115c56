// Keeps a run from writing over its own source frames.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace sun_align::detail {

/// Whether both texts name the same folder, also through "dir/.", "..", a symbolic link or, when both
/// exist, another route to the same directory.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

/// The first of `targets` that names one of `sources` (after resolving links and dots), or empty.
std::optional<std::filesystem::path> first_source_hit(const std::vector<std::filesystem::path>& sources,
                                                      const std::vector<std::filesystem::path>& targets);

}  // namespace sun_align::detail
