// Reading the alignment log back and fitting the limb in each output frame.
#include "output_check.hpp"

#include <charconv>
#include <fstream>
#include <iterator>
#include <opencv2/core/utility.hpp>
#include <sstream>
#include <stdexcept>

#include "sun_align/errors.hpp"
#include "sun_align/image_io.hpp"
#include "sun_align/numeric.hpp"
#include "sun_align/text_format.hpp"

namespace sun_align::verify {
namespace {

// Splits CSV text into rows of fields: quoted fields may hold commas, doubled quotes and line ends.
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
    // The quoted flag, the field and the row all carry over from character to character, so a line
    // end inside quotes is ordinary text and does not close the row.
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // This test has to come before the one for a closing quote: in "a""b" the pair yields
            // one quote character and the field goes on.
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
        } else if (c == ',') {
            row.push_back(std::move(field));
            // A moved-from string has an unspecified value, so it is cleared before the next field
            // is collected.
            field.clear();
        } else if (c == '\n') {
            if (!field.empty() && field.back() == '\r') field.pop_back();
            row.push_back(std::move(field));
            field.clear();
            rows.push_back(std::move(row));
            row.clear();
        } else {
            field += c;
        }
    }
    // A last line without a line end still counts as a row; text that ends in a line end adds
    // none.
    if (!field.empty() || !row.empty()) {
        row.push_back(std::move(field));
        rows.push_back(std::move(row));
    }
    return rows;
}

double number(const std::string& text) {
    double v = 0.0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Both conditions are needed: the error code catches text that does not start with a number,
    // the pointer catches leftovers such as "12abc".
    if (ec != std::errc() || ptr != text.data() + text.size()) {
        throw std::runtime_error("alignment log: not a number: '" + text + "'");
    }
    return v;
}

}  // namespace

std::vector<LogRow> read_alignment_log(const std::filesystem::path& csv_path) {
    std::ifstream in(csv_path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path_text(csv_path));
    // Read whole rather than by lines, because a quoted field may span several of them.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto table = parse_csv(text);
    std::vector<LogRow> rows;
    // Row 0 is the header, so the row number in the error below counts data rows from 1. An empty
    // file gives an empty result.
    for (std::size_t i = 1; i < table.size(); ++i) {
        const auto& f = table[i];
        // Guards the fixed indices up to f[10]. A blank line parses as one empty field and is
        // therefore refused too.
        if (f.size() != 11)
            throw std::runtime_error("alignment log: row " + std::to_string(i) + " malformed");
        LogRow r;
        r.source_file = f[1];
        r.output_file = f[2];
        // An empty field leaves the raw radius unset, whereas an empty field among the last three
        // columns throws.
        if (!f[5].empty()) r.raw_r = number(f[5]);
        r.accepted = f[6] == "True";
        r.skipped = f[7] == "True";
        r.used_cx_full = number(f[8]);
        r.used_cy_full = number(f[9]);
        r.used_r_full = number(f[10]);
        rows.push_back(std::move(r));
    }
    return rows;
}

std::vector<CheckedFrame> check_outputs(const std::vector<LogRow>& rows,
                                        const std::filesystem::path& output_dir, const PlacementHint& hint,
                                        const std::set<std::string>& failed_sources) {
    // The medians take in the positions of all rows, also the skipped and failed ones that are not
    // checked below; radii count only where the row is accepted and has a raw one.
    std::vector<double> xs;
    std::vector<double> ys;
    std::vector<double> accepted_r;
    for (const auto& r : rows) {
        xs.push_back(r.used_cx_full);
        ys.push_back(r.used_cy_full);
        if (r.accepted && r.raw_r) accepted_r.push_back(*r.raw_r);
    }
    // Without an automatic target, or without rows to take a median of, this stays empty and each
    // frame falls back to its own middle.
    const std::optional<double> target_x =
        hint.target_auto && !xs.empty() ? std::optional(median(xs)) : std::nullopt;
    const std::optional<double> target_y =
        hint.target_auto && !ys.empty() ? std::optional(median(ys)) : std::nullopt;
    // One common radius for all frames when the scale is normalized; otherwise each row's own used
    // radius serves.
    const std::optional<double> ref_r =
        hint.normalize_scale && !accepted_r.empty() ? std::optional(median(accepted_r)) : std::nullopt;

    // The pointers refer into the caller's rows, which stay unchanged during the call. The result
    // follows this list, not the log: ten rows with two skipped and one other failed give seven
    // entries.
    std::vector<const LogRow*> todo;
    for (const auto& r : rows) {
        if (!r.skipped && failed_sources.count(r.source_file) == 0) todo.push_back(&r);
    }
    // Sized before the loop starts, so that each task writes only its own element and no lock is
    // needed.
    std::vector<CheckedFrame> checked(todo.size());
    // Frames are independent; OpenCV's own pool spreads them over the cores.
    cv::parallel_for_(cv::Range(0, static_cast<int>(todo.size())), [&](const cv::Range& range) {
        for (int k = range.start; k < range.end; ++k) {
            const LogRow& r = *todo[static_cast<std::size_t>(k)];
            CheckedFrame& out = checked[static_cast<std::size_t>(k)];
            // Set before anything can fail, so that an entry without a fit still names its file.
            out.output = output_dir / path_from_text(r.output_file);
            try {
                const auto image = imread_unicode(out.output);
                if (!image) continue;
                // The fit starts from the common target or, without one, from the image's middle,
                // for example x = 2000 in a frame 4000 px wide.
                const double cx0 = target_x.value_or(image->cols / 2.0);
                const double cy0 = target_y.value_or(image->rows / 2.0);
                out.fit = fit_limb(*image, cx0, cy0, ref_r.value_or(r.used_r_full));
            } catch (const Error&) {
                // An Error costs only this frame its fit, and the loop goes on with the next one.
                // Exceptions of other types are not caught here.
                out.fit.reset();
            }
        }
    });
    return checked;
}

}  // namespace sun_align::verify
