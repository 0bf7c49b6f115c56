// Resolving paths far enough to tell whether a write would land on a source frame.
#include "output_guard.hpp"

#include <set>
#include <system_error>

namespace sun_align::detail {
namespace {

// weakly_canonical follows links in the part of the path that exists and only normalizes the rest,
// so an output not yet written can be compared too.
std::filesystem::path resolved(const std::filesystem::path& p) {
    std::error_code ec;
    auto r = std::filesystem::weakly_canonical(std::filesystem::absolute(p, ec), ec);
    return ec ? std::filesystem::absolute(p, ec).lexically_normal() : r;
}

}  // namespace

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    if (std::filesystem::is_directory(a, ec) && std::filesystem::is_directory(b, ec)) {
        // Compares the directories themselves, not their spelling; if that fails, the resolved
        // paths decide below.
        const bool same = std::filesystem::equivalent(a, b, ec);
        if (!ec) return same;
    }
    return resolved(a) == resolved(b);
}

std::optional<std::filesystem::path> first_source_hit(const std::vector<std::filesystem::path>& sources,
                                                      const std::vector<std::filesystem::path>& targets) {
    // Sources are resolved once, then each target is looked up in the set. The hit is returned as
    // the caller wrote it, not resolved.
    std::set<std::filesystem::path> resolved_sources;
    for (const auto& s : sources) resolved_sources.insert(resolved(s));
    for (const auto& t : targets) {
        if (resolved_sources.count(resolved(t)) > 0) return t;
    }
    return std::nullopt;
}

}  // namespace sun_align::detail
