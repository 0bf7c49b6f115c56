// Files of a folder that a listing without patterns passes over although a photographer may have meant them:
// camera and astronomy files beside ordinary frames, and films, which are never taken unasked.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sun_align::detail {

/// The log line naming what the default listing of `dir` left out (`listed` is what it listed) and how to
/// choose it; empty when it left out nothing of these kinds. Never throws: a folder that cannot be listed
/// gives none.
std::optional<std::string> other_kinds_line(const std::filesystem::path& dir,
                                            const std::vector<std::filesystem::path>& listed);

}  // namespace sun_align::detail
