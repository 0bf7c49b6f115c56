// Landing of the true centre per written frame, from the alignment log and the truth.
#include "eclipse_landing.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "sun_align/alignment_log.hpp"
#include "sun_align/statistics.hpp"

namespace sun_align::synth {

// Measures how far the sun's true centre strays between the written frames of a run. Log rows are
// cut down to placements and joined to the truth by source file name. The first pass over the
// truth finds the reference radius, the second each written frame's landing, and the last
// subtracts the median landing and sums up by class. Each pass needs the medians gathered before
// it, so their order is fixed.
std::vector<LogPlacement> read_log_placements(const std::filesystem::path& csv_path) {
    std::vector<LogPlacement> rows;
    for (const auto& row : read_alignment_log(csv_path)) {
        rows.push_back(LogPlacement{row.source_file, row.output_file, row.skipped, row.used_cx_full,
                                    row.used_cy_full, row.used_r_full});
    }
    return rows;
}

std::optional<double> percentile(std::vector<double> values, double q) {
    // The copy taken by value is sorted, so the caller's order survives. With 10 values and q =
    // 0.95 the rank is ceil(9.5) = 10, which picks index 9, the largest.
    if (values.empty()) return std::nullopt;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

LandingReport measure_landing(const std::vector<EclipseFrameTruth>& truths,
                              const std::vector<LogPlacement>& log, const std::filesystem::path& output_dir,
                              bool normalize_scale) {
    std::map<std::string, const LogPlacement*> by_source;
    // The map points into `log` and copies nothing. When a source file appears twice, the later
    // row wins.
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
    // With nothing written the radius stays 0, which does no harm because only written frames use
    // it.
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
        // A frame that is missing or skipped still pushes a landing of (0, 0), which keeps
        // landing_x and landing_y in step with report.frames. The last pass passes over it because
        // `written` is false.
        if (it == by_source.end()) {
            report.not_in_log.push_back(f.file);
        } else if (!it->second->skipped) {
            const LogPlacement& p = *it->second;
            f.written = true;
            if (!output_dir.empty() && !std::filesystem::exists(output_dir / p.output_file)) {
                report.output_missing.push_back(p.output_file);
            }
            // A used radius of 125 against a reference of 120 gives 0.96, so an offset of 2.5 px
            // counts as 2.4. A radius of 0 keeps the scale at 1 and avoids the division.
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
        // A class without frames gets no entry, while one whose frames were all left out is listed
        // with empty statistics.
        if (c.frames == 0) continue;
        if (!errors.empty()) c.median = median(errors);
        c.p95 = percentile(errors, 0.95);
        if (!errors.empty()) c.max = *std::max_element(errors.begin(), errors.end());
        report.classes.push_back(c);
    }
    return report;
}

}  // namespace sun_align::synth
