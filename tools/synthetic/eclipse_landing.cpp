// Landing of the true centre per written frame, from the alignment log and the truth.
#include "eclipse_landing.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <map>
#include <stdexcept>

namespace sun_align::synth {
namespace {

// One CSV record: fields may be quoted, with "" for a quote inside.
std::vector<std::string> split_record(const std::string& line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char ch = line[i];
        if (quoted) {
            if (ch == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (ch == '"') {
                quoted = false;
            } else {
                fields.back() += ch;
            }
        } else if (ch == '"') {
            quoted = true;
        } else if (ch == ',') {
            fields.emplace_back();
        } else if (ch != '\r') {
            fields.back() += ch;
        }
    }
    return fields;
}

double to_number(const std::string& text) {
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size()) {
        throw std::runtime_error("alignment log: not a number: " + text);
    }
    return value;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}  // namespace

std::vector<LogPlacement> read_log_placements(const std::filesystem::path& csv_path) {
    std::ifstream in(csv_path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + csv_path.string());
    std::string line;
    if (!std::getline(in, line)) throw std::runtime_error("empty alignment log: " + csv_path.string());
    if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    std::map<std::string, std::size_t> column;
    const std::vector<std::string> header = split_record(line);
    for (std::size_t i = 0; i < header.size(); ++i) column[header[i]] = i;
    for (const char* name :
         {"source_file", "output_file", "skipped", "used_cx_full", "used_cy_full", "used_r_full"}) {
        if (column.count(name) == 0)
            throw std::runtime_error(std::string("alignment log: no column ") + name);
    }
    std::vector<LogPlacement> rows;
    while (std::getline(in, line)) {
        if (line.empty() || line == "\r") continue;
        const std::vector<std::string> f = split_record(line);
        if (f.size() < header.size()) throw std::runtime_error("alignment log: short row: " + line);
        LogPlacement p;
        p.source_file = f[column.at("source_file")];
        p.output_file = f[column.at("output_file")];
        p.skipped = f[column.at("skipped")] == "True";
        p.used_cx = to_number(f[column.at("used_cx_full")]);
        p.used_cy = to_number(f[column.at("used_cy_full")]);
        p.used_r = to_number(f[column.at("used_r_full")]);
        rows.push_back(p);
    }
    return rows;
}

std::optional<double> percentile(std::vector<double> values, double q) {
    if (values.empty()) return std::nullopt;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

LandingReport measure_landing(const std::vector<EclipseFrameTruth>& truths,
                              const std::vector<LogPlacement>& log, const std::filesystem::path& output_dir,
                              bool normalize_scale) {
    std::map<std::string, const LogPlacement*> by_source;
    for (const LogPlacement& p : log) by_source[p.source_file] = &p;

    LandingReport report;
    std::vector<double> written_r;
    std::vector<double> partial_r;
    for (const EclipseFrameTruth& t : truths) {
        const auto it = by_source.find(t.file.string());
        if (it == by_source.end()) continue;
        const LogPlacement& p = *it->second;
        if (p.skipped) continue;
        written_r.push_back(p.used_r);
        if (t.cls == EclipseClass::partial) partial_r.push_back(p.used_r);
    }
    const double ref_r =
        !partial_r.empty() ? median(partial_r) : (!written_r.empty() ? median(written_r) : 0.0);

    std::vector<double> lx, ly, px, py;
    std::vector<double> landing_x, landing_y;
    for (const EclipseFrameTruth& t : truths) {
        FrameLanding f;
        f.file = t.file.string();
        f.cls = t.cls;
        f.time_s = t.time_s;
        const auto it = by_source.find(f.file);
        double x = 0.0;
        double y = 0.0;
        if (it == by_source.end()) {
            report.not_in_log.push_back(f.file);
        } else if (!it->second->skipped) {
            const LogPlacement& p = *it->second;
            f.written = true;
            if (!output_dir.empty() && !std::filesystem::exists(output_dir / p.output_file)) {
                report.output_missing.push_back(p.output_file);
            }
            const double scale = normalize_scale && p.used_r > 0.0 ? ref_r / p.used_r : 1.0;
            x = scale * (t.sun_cx - p.used_cx);
            y = scale * (t.sun_cy - p.used_cy);
            lx.push_back(x);
            ly.push_back(y);
            if (t.cls == EclipseClass::partial) {
                px.push_back(x);
                py.push_back(y);
            }
        }
        landing_x.push_back(x);
        landing_y.push_back(y);
        report.frames.push_back(f);
    }
    report.reference_from_partials = !px.empty();
    const double ref_x = !px.empty() ? median(px) : (!lx.empty() ? median(lx) : 0.0);
    const double ref_y = !py.empty() ? median(py) : (!ly.empty() ? median(ly) : 0.0);

    for (EclipseClass cls :
         {EclipseClass::partial, EclipseClass::beads, EclipseClass::totality, EclipseClass::annular}) {
        ClassLanding c;
        c.cls = cls;
        std::vector<double> errors;
        for (std::size_t i = 0; i < report.frames.size(); ++i) {
            FrameLanding& f = report.frames[i];
            if (f.cls != cls) continue;
            ++c.frames;
            if (!f.written) continue;
            ++c.written;
            f.dx = landing_x[i] - ref_x;
            f.dy = landing_y[i] - ref_y;
            f.error = std::hypot(f.dx, f.dy);
            errors.push_back(f.error);
        }
        if (c.frames == 0) continue;
        c.p95 = percentile(errors, 0.95);
        if (!errors.empty()) c.max = *std::max_element(errors.begin(), errors.end());
        report.classes.push_back(c);
    }
    return report;
}

}  // namespace sun_align::synth
