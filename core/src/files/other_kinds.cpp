/*
 * Builds the German notice about files in a folder that the listing did not take up. The names
 * already listed go into a set, one pass over the folder counts the remaining regular files by
 * kind, and the counts are joined into a sentence with one sample pattern. Subfolders are not
 * entered.
 */
#include "files/other_kinds.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>
#include <system_error>

#include "formats/container_frame.hpp"
#include "sun_align/image_io.hpp"
#include "sun_align/text_format.hpp"

namespace sun_align::detail {
namespace {

struct Kind {
    const char* one;
    const char* many;
    // Views only; the text they point to must outlive the Kind.
    std::vector<std::string_view> patterns;
    int count = 0;
};

bool matches_any(std::string_view name, const std::vector<std::string_view>& patterns) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](std::string_view pattern) { return matches_pattern(name, pattern); });
}

}  // namespace

std::optional<std::string> other_kinds_line(const std::filesystem::path& dir,
                                            const std::vector<std::filesystem::path>& listed) {
    // The order matters twice: a file counts for the first kind that matches it, and the sentence
    // names the kinds in this order.
    std::vector<Kind> kinds = {
        {"Kamera-RAW-Datei", "Kamera-RAW-Dateien", {RAW_PATTERNS.begin(), RAW_PATTERNS.end()}},
        {"FITS-Datei", "FITS-Dateien", {FITS_PATTERNS.begin(), FITS_PATTERNS.end()}},
        {"SER-Datei", "SER-Dateien", {SER_PATTERNS.begin(), SER_PATTERNS.end()}},
        {"Video", "Videos", {VIDEO_PATTERNS.begin(), VIDEO_PATTERNS.end()}},
    };
    // Bare file names, compared with the names found in dir. Frames out of one container all enter
    // the container's own name, so they make a single entry.
    std::set<std::string> taken;
    for (const auto& frame : listed) {
        const auto container = container_frame_of(frame);
        taken.insert(path_text((container ? container->file : frame).filename()));
    }
    std::string example;
    try {
        std::error_code ec;
        // With the error code an unreadable folder ends the loop instead of throwing; kinds
        // counted up to then are still reported.
        for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = path_text(it->path().filename());
            if (taken.count(name) != 0 || !it->is_regular_file(ec)) continue;
            for (auto& kind : kinds)
                if (matches_any(name, kind.patterns)) {
                    // The sample pattern comes from the first matching file in directory order,
                    // which need not belong to the first kind named in the sentence.
                    if (kind.count++ == 0 && example.empty()) example = std::string(kind.patterns.front());
                    break;
                }
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::string parts;
    int total = 0;
    for (const auto& kind : kinds) {
        if (kind.count == 0) continue;
        if (!parts.empty()) parts += ", ";
        // Two SER files and one film give "2 SER-Dateien, 1 Video".
        parts += std::to_string(kind.count) + " " + (kind.count == 1 ? kind.one : kind.many);
        total += kind.count;
    }
    if (total == 0) return std::nullopt;
    return "  Hinweis: In diesem Ordner bleiben unberücksichtigt: " + parts +
           ". Wählen lassen sie sich mit eigenen Dateimustern (z.B. --patterns '" + example +
           "') oder in einem eigenen Ordner.";
}

}  // namespace sun_align::detail
