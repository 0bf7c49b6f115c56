// Resolving paths far enough to tell whether a write would land on a source frame.
#include "outputs/output_guard.hpp"

#include <map>
#include <set>
#include <system_error>

namespace sun_align::detail {
namespace {

std::filesystem::path resolved(const std::filesystem::path& p) {
    std::error_code ec;
    auto r = std::filesystem::weakly_canonical(std::filesystem::absolute(p, ec), ec);
    if (ec) r = std::filesystem::absolute(p, ec).lexically_normal();
    // "in/missing/.." normalises to "in/" with a trailing separator, which must still equal "in".
    if (r.has_relative_path() && r.filename().empty()) r = r.parent_path();
    return r;
}

std::filesystem::path folder_of(const std::filesystem::path& p) {
    return p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
}

}  // namespace

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    if (std::filesystem::is_directory(a, ec) && std::filesystem::is_directory(b, ec)) {
        const bool same = std::filesystem::equivalent(a, b, ec);
        if (!ec) return same;
    }
    return resolved(a) == resolved(b);
}

std::optional<std::filesystem::path> first_source_hit(const std::vector<std::filesystem::path>& sources,
                                                      const std::vector<std::filesystem::path>& targets) {
    std::set<std::filesystem::path> resolved_sources;
    for (const auto& s : sources) resolved_sources.insert(resolved(s));
    for (const auto& t : targets) {
        if (resolved_sources.count(resolved(t)) > 0) return t;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> first_entry_hit(const std::vector<std::filesystem::path>& guarded,
                                                     const std::vector<std::filesystem::path>& targets) {
    // Files are put in place by a rename, which replaces the entry (a link included) and never writes
    // through it: what matters is which folder the name lands in, and there the link has been followed.
    std::map<std::filesystem::path, std::set<std::filesystem::path>> names_by_folder;
    for (const auto& g : guarded) names_by_folder[folder_of(g)].insert(g.filename());
    for (const auto& t : targets) {
        const std::filesystem::path folder = folder_of(t);
        for (const auto& [guarded_folder, names] : names_by_folder) {
            if (names.count(t.filename()) == 0) continue;
            std::error_code ec;
            if (std::filesystem::equivalent(folder, guarded_folder, ec) && !ec) return t;
        }
    }
    return std::nullopt;
}

}  // namespace sun_align::detail
