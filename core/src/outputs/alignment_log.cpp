// Writing the alignment log and reading it back.
#include "sun_align/alignment_log.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <system_error>

#include "files/whole_file.hpp"
#include "outputs/csv_writer.hpp"
#include "sun_align/coordinates.hpp"
#include "sun_align/errors.hpp"
#include "sun_align/image_io.hpp"
#include "sun_align/run_outputs.hpp"
#include "sun_align/text_format.hpp"

namespace sun_align {
namespace {

// Turns a finished run into a CSV log and a CSV log back into typed rows. write_alignment_log
// builds the whole text in memory, one row per source frame, and hands it over in a single write.
// In the other direction read_alignment_log loads the file under a size cap and passes its text to
// parse_alignment_log, which splits it with parse_csv, finds the columns by their header names and
// converts each field. Both directions rest on ALIGNMENT_LOG_COLUMNS: the writer must push its
// fields in that order, and the parser uses LogColumn values as indices into it.
constexpr std::size_t COLUMN_COUNT = ALIGNMENT_LOG_COLUMNS.size();

std::string base_name(const std::filesystem::path& path) { return path_text(path.filename()); }

// Comma-separated rows with fields quoted as the writer quotes them; CR LF or LF ends a row, and a row
// with nothing in it is no row.
std::vector<std::vector<std::string>> parse_csv(std::string_view text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    // Set once the current row has a character, a quote or a comma. A line holding just a pair of
    // quotes is therefore a row with one empty field, while a blank line is dropped.
    bool any = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Inside quotes a doubled quote stands for one quote and does not close the field:
            // "a,""b""" is read as the single field a,"b".
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
            any = true;
        } else if (c == ',') {
            row.push_back(std::move(field));
            // A moved-from string has an unspecified value, so it is cleared before the next field
            // is collected in it.
            field.clear();
            any = true;
        } else if (c == '\r' || c == '\n') {
            // A lone CR ends a row as well; the LF of a CR LF pair is consumed here together with
            // its CR.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            if (any) {
                row.push_back(std::move(field));
                rows.push_back(std::move(row));
            }
            row.clear();
            field.clear();
            any = false;
        } else {
            field += c;
            any = true;
        }
    }
    // Text that stops without a line break still delivers its last row.
    if (any) {
        row.push_back(std::move(field));
        rows.push_back(std::move(row));
    }
    return rows;
}

// The whole text must be one number: from_chars skips no leading blanks, and a rest such as the x
// in 1.5x fails the end check. It does accept inf and nan, which is why isfinite is asked too. The
// decimal sign is a point in any locale.
std::optional<double> finite_number(const std::string& text) {
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Decimal digits with an optional minus sign. 12.0 is refused because parsing stops at the point,
// and a value outside the range of int is refused through ec.
std::optional<int> integer(const std::string& text) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

// Entry i of every vector describes files[i]. The vectors are indexed without a bounds check, so
// each must be at least as long as files.
void write_alignment_log(const std::filesystem::path& csv_path,
                         const std::vector<std::filesystem::path>& files,
                         const std::vector<std::optional<Circle>>& detect_results,
                         const std::vector<bool>& accepted, const std::vector<bool>& skip,
                         const std::vector<Circle>& full_centers,
                         const std::vector<std::optional<std::filesystem::path>>& out_paths,
                         int reduce_factor) {
    check_reduce_factor(reduce_factor);
    std::string text;
    detail::append_csv_row(
        text, std::vector<std::string>(ALIGNMENT_LOG_COLUMNS.begin(), ALIGNMENT_LOG_COLUMNS.end()));
    // The parser compares with exactly the word True, so the two spellings must change together.
    const auto flag = [](bool value) { return std::string(value ? "True" : "False"); };
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::vector<std::string> row;
        row.reserve(COLUMN_COUNT);
        row.push_back(std::to_string(i));
        row.push_back(base_name(files[i]));
        row.push_back(out_paths[i] ? base_name(*out_paths[i]) : std::string(SKIPPED_OUTPUT_NAME));
        if (const auto& d = detect_results[i]) {
            // The product is formatted, not the text of its factors: it may need every digit of its double.
            const Circle raw = reduced_to_full(*d, reduce_factor, ReducedGrid::scaled);
            row.push_back(format_shortest(raw.cx));
            row.push_back(format_shortest(raw.cy));
            row.push_back(format_shortest(raw.r));
        } else {
            // Three empty fields keep the later columns in place; the parser reads them back as
            // absent values.
            row.insert(row.end(), 3, std::string());
        }
        row.push_back(flag(accepted[i]));
        row.push_back(flag(skip[i]));
        row.push_back(format_fixed(full_centers[i].cx, 2));
        row.push_back(format_fixed(full_centers[i].cy, 2));
        row.push_back(format_fixed(full_centers[i].r, 2));
        detail::append_csv_row(text, row);
    }
    write_output_file(csv_path, text);
}

// Columns may stand in any order and further ones are ignored. The first bad row throws, so a
// caller gets all rows or none; a log with just its header gives an empty vector.
std::vector<AlignmentLogRow> parse_alignment_log(std::string_view text) {
    // A spreadsheet that saved the log again puts a byte order mark before the header.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    const auto rows = parse_csv(text);
    if (rows.empty()) throw Error("Protokoll ist leer.");
    std::map<std::string, std::size_t, std::less<>> by_name;
    // The first of two equal names counts, as a reader going left to right would take it.
    for (std::size_t i = 0; i < rows[0].size(); ++i) by_name.emplace(rows[0][i], i);
    // at[c] is the position in this file of the column that has index c in ALIGNMENT_LOG_COLUMNS.
    std::array<std::size_t, COLUMN_COUNT> at{};
    for (std::size_t c = 0; c < COLUMN_COUNT; ++c) {
        const auto it = by_name.find(ALIGNMENT_LOG_COLUMNS[c]);
        if (it == by_name.end())
            throw Error("Protokoll: Spalte '" + std::string(ALIGNMENT_LOG_COLUMNS[c]) + "' fehlt.");
        at[c] = it->second;
    }
    // The rightmost column that is needed. If it stands at position 12, a row of 12 fields is
    // refused and one of 13 passes. This check is what keeps the unchecked indexing in field
    // within the row.
    const std::size_t needed = *std::max_element(at.begin(), at.end());

    std::vector<AlignmentLogRow> out;
    out.reserve(rows.size() - 1);
    for (std::size_t n = 1; n < rows.size(); ++n) {
        const auto& row = rows[n];
        // Counts parsed rows with the header as 1, so the first data row is reported as 2.
        const std::string where = "Protokoll, Zeile " + std::to_string(n + 1);
        if (row.size() <= needed) throw Error(where + ": zu wenige Felder.");
        const auto field = [&](LogColumn c) -> const std::string& {
            return row[at[static_cast<std::size_t>(c)]];
        };
        const auto bad_number = [&] { return Error(where + ": ungültige Zahl."); };
        // An empty field means that nothing was detected and is no error; a field with text that
        // is not a finite number is one.
        const auto raw = [&](LogColumn c) -> std::optional<double> {
            if (field(c).empty()) return std::nullopt;
            const auto value = finite_number(field(c));
            if (!value) throw bad_number();
            return value;
        };
        // Unlike raw, this refuses an empty field, because finite_number returns nothing for empty
        // text.
        const auto used = [&](LogColumn c) {
            const auto value = finite_number(field(c));
            if (!value) throw bad_number();
            return *value;
        };
        AlignmentLogRow r;
        const auto index = integer(field(LogColumn::index));
        if (!index) throw bad_number();
        r.index = *index;
        r.source_file = field(LogColumn::source_file);
        r.output_file = field(LogColumn::output_file);
        r.raw_cx = raw(LogColumn::raw_cx);
        r.raw_cy = raw(LogColumn::raw_cy);
        r.raw_r = raw(LogColumn::raw_r);
        r.accepted = field(LogColumn::accepted) == "True";
        r.skipped = field(LogColumn::skipped) == "True";
        r.used_cx_full = used(LogColumn::used_cx_full);
        r.used_cy_full = used(LogColumn::used_cy_full);
        r.used_r_full = used(LogColumn::used_r_full);
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<AlignmentLogRow> read_alignment_log(const std::filesystem::path& csv_path) {
    // A log of a million frames is some 150 MB; anything larger is not one of ours.
    constexpr std::uintmax_t max_log_bytes = std::uintmax_t{1} << 30;
    detail::FileBytes read;
    try {
        read = detail::read_whole_file(csv_path, max_log_bytes);
    } catch (const std::system_error&) {
        throw Error("Protokoll '" + path_text(csv_path) + "' konnte nicht gelesen werden.");
    }
    // A log that was not read whole is refused rather than parsed, since a cut one could pass for
    // a shorter run.
    if (!read.whole) throw Error("Protokoll '" + path_text(csv_path) + "' konnte nicht gelesen werden.");
    // The temporary string lives until the parser returns, and the rows hold strings of their own,
    // so no view outlives it.
    return parse_alignment_log(std::string(read.bytes.begin(), read.bytes.end()));
}

}  // namespace sun_align
