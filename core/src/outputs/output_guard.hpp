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

/// The first of `targets` whose write would replace an entry of `guarded`: the same name in the same
/// folder, the folders compared by identity (through links, dots and other routes) where both exist.
/// Meant for when the folders have been created: a target whose folder does not exist replaces nothing.
std::optional<std::filesystem::path> first_entry_hit(const std::vector<std::filesystem::path>& guarded,
                                                     const std::vector<std::filesystem::path>& targets);

}  // namespace sun_align::detail
