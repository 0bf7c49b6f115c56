// Clean-up of an earlier run's frames, so that a folder never holds two runs mixed into one series.
#include "earlier_outputs.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

#include "sun_align/text_format.hpp"

namespace sun_align::detail {
namespace {

namespace fs = std::filesystem;

// An alignment log far beyond any real series is not an earlier run's log; it is not read.
constexpr std::uintmax_t MAX_LOG_BYTES = 64u * 1024u * 1024u;

// A single pass over the characters, with `quoted` as the only parser state: inside quotes, commas
// and line breaks belong to the field and a doubled quote stands for one. The text a,"b,""c"""
// thus gives the two fields a and b,"c". No input is rejected: an unclosed quote runs on to the
// end of the text, and a blank line becomes a row with one empty field.
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    bool row_started = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        row_started = true;
        if (quoted) {
            if (c != '"') {
                field += c;
            } else if (i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else {
                quoted = false;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.push_back(std::move(field));
            // A moved-from string has an unspecified value, so it must be emptied before the next
            // field is appended to it.
            field.clear();
        } else if (c == '\r' || c == '\n') {
            // CR LF counts as one break; taken separately, the LF would add a row with one empty
            // field.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            row.push_back(std::move(field));
            field.clear();
            rows.push_back(std::move(row));
            row.clear();
            row_started = false;
        } else {
            field += c;
        }
    }
    // Keeps a last row that has no line break after it. After a final break `row_started` is
    // false, so "a,b" with or without one gives a single row.
    if (row_started) {
        row.push_back(std::move(field));
        rows.push_back(std::move(row));
    }
    return rows;
}

// Only a bare file name can name a frame of that folder: no folder part, no "." or "..".
bool is_plain_name(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    // Joining an absolute path to the output folder would replace the folder, so separators and
    // the drive colon are refused on every platform.
    if (name.find_first_of("/\\:") != std::string::npos) return false;
    return name.find('\0') == std::string::npos;
}

// The run writes frames only in the formats of its sources; any other file is not its output.
bool has_image_extension(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = name.substr(dot);
    // `std::tolower` is undefined for negative values, which a plain char above 127 may have;
    // hence the unsigned parameter.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".tif" || ext == ".tiff";
}

// Gives paths one comparable form, with links resolved as far as the path exists. Errors never
// throw: the result falls back to a purely lexical form.
fs::path resolved(const fs::path& p) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(p, ec);
    if (ec) return p.lexically_normal();
    const fs::path canonical = fs::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal() : canonical;
}

}  // namespace

// The column is found by its header, so its position may change. Names are returned as logged,
// including empty and repeated ones; `remove_earlier_outputs` filters them.
std::vector<std::string> output_names_of_log(const std::string& csv_text) {
    const auto rows = parse_csv(csv_text);
    if (rows.empty()) return {};
    const auto& header = rows.front();
    const auto column = std::find(header.begin(), header.end(), "output_file");
    if (column == header.end()) return {};
    const auto index = static_cast<std::size_t>(std::distance(header.begin(), column));
    std::vector<std::string> names;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        // A row too short to reach the column, such as a blank line, is skipped.
        if (index < rows[r].size()) names.push_back(rows[r][index]);
    }
    return names;
}

// Must run before a new log replaces the old one, since the names come from that file alone. A log
// that is absent, too large or cannot be opened leaves `names` empty, and the removal then does
// nothing.
EarlierOutputs read_earlier_outputs(const fs::path& output_dir) {
    EarlierOutputs earlier;
    earlier.output_dir = output_dir;
    const fs::path log = output_dir / "alignment_log.csv";
    std::error_code ec;
    const auto status = fs::symlink_status(log, ec);
    if (ec || !fs::is_regular_file(status)) return earlier;
    const auto size = fs::file_size(log, ec);
    if (ec || size > MAX_LOG_BYTES) return earlier;
    std::ifstream in(log, std::ios::binary);
    if (!in) return earlier;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return earlier;
    earlier.names = output_names_of_log(text);
    return earlier;
}

// A logged name is only a candidate: it must pass the name checks, not be planned again, be a
// regular file and not resolve to a protected path.
EarlierCleanup remove_earlier_outputs(const EarlierOutputs& earlier,
                                      const std::vector<std::optional<fs::path>>& planned,
                                      const std::vector<fs::path>& sources, const fs::path& keep) {
    EarlierCleanup cleanup;
    if (earlier.names.empty()) return cleanup;

    std::set<std::string> planned_names;
    for (const auto& p : planned) {
        if (p) planned_names.insert(path_text(p->filename()));
    }
    // Sources may lie in the output folder, so both sides are compared in resolved form, however
    // each path was spelled.
    std::set<fs::path> protected_paths;
    for (const auto& s : sources) protected_paths.insert(resolved(s));
    protected_paths.insert(resolved(keep));
    protected_paths.insert(resolved(earlier.output_dir / "alignment_log.csv"));

    std::set<std::string> seen;
    for (const auto& name : earlier.names) {
        if (!is_plain_name(name) || !has_image_extension(name)) continue;
        // `seen` keeps a name logged twice from being tried, and its failure reported, twice.
        if (planned_names.count(name) > 0 || !seen.insert(name).second) continue;
        const fs::path candidate = earlier.output_dir / path_from_text(name);
        std::error_code ec;
        const auto status = fs::symlink_status(candidate, ec);
        if (ec || !fs::is_regular_file(status)) continue;  // gone, a link, a folder or anything else
        if (protected_paths.count(resolved(candidate)) > 0) continue;
        // False without an error means the file had already vanished: neither a removal nor a
        // failure.
        if (fs::remove(candidate, ec)) {
            ++cleanup.removed;
        } else if (ec) {
            cleanup.failures.push_back(name + ": " + ec.message());
        }
    }
    return cleanup;
}

// One line per failure, then the total if any file was removed; a clean-up that did nothing gives
// no lines.
std::vector<std::string> cleanup_log_lines(const EarlierCleanup& cleanup) {
    std::vector<std::string> lines;
    for (const auto& failure : cleanup.failures) {
        lines.push_back("  Hinweis: Bild eines frueheren Laufs konnte nicht entfernt werden: " + failure);
    }
    if (cleanup.removed > 0) {
        lines.push_back("  Hinweis: " + std::to_string(cleanup.removed) +
                        " Bilder eines frueheren Laufs entfernt.");
    }
    return lines;
}

}  // namespace sun_align::detail
