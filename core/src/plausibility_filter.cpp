// Plausibility filter: judges each detection against the accepted trend, fills the rest, picks what to leave
// out.
#include "sun_align/plausibility_filter.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "plausibility_filter_seeded.hpp"
#include "sun_align/statistics.hpp"

namespace sun_align {
namespace {

// Median of the latest `count` values (all of them when there are fewer); 0 for none.
double median_of_latest(const std::vector<double>& values, std::size_t count) {
    if (values.empty()) return 0.0;
    const std::size_t take = std::min(count, values.size());
    return median(std::vector<double>(values.end() - static_cast<std::ptrdiff_t>(take), values.end()));
}

// The larger of two limits; a limit that is not a number stays one, so that nothing passes it
// (std::max would let the order of the arguments decide).
double larger_limit(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
    return std::max(a, b);
}

bool relative_radius_ok(double r, double ref_r, double radius_thresh) {
    return std::abs(r - ref_r) / ref_r <= radius_thresh;
}

double distance(double x0, double y0, double x1, double y1) { return std::hypot(x1 - x0, y1 - y0); }

Circle lerp(const Circle& a, const Circle& b, double t) {
    return {a.cx + t * (b.cx - a.cx), a.cy + t * (b.cy - a.cy), a.r + t * (b.r - a.r)};
}

}  // namespace

FilterResult filter_sequence(const std::vector<std::optional<Circle>>& detections, double radius_thresh,
                             double disp_factor, double disp_floor_frac, int history) {
    return detail::filter_sequence_seeded(detections, radius_thresh, disp_factor, disp_floor_frac, history,
                                          {});
}

namespace detail {

FilterResult filter_sequence_seeded(const std::vector<std::optional<Circle>>& detections,
                                    double radius_thresh, double disp_factor, double disp_floor_frac,
                                    int history, const std::vector<double>& seed_steps) {
    const std::size_t n = detections.size();
    const std::size_t latest = static_cast<std::size_t>(std::max(history, 1));
    FilterResult result;
    result.accepted.assign(n, false);

    std::vector<double> accepted_radii;
    std::vector<double> steps = seed_steps;
    Circle last_good_point;
    // The detection of the frame just before; a plain pair rather than an optional, which GCC's
    // uninitialised-use analysis cannot follow through the loop.
    Circle last_raw;
    bool has_last_raw = false;

    for (std::size_t i = 0; i < n; ++i) {
        if (!detections[i] || !usable(*detections[i])) {
            has_last_raw = false;
            continue;
        }
        const Circle& det = *detections[i];
        std::optional<double> step_dist;
        bool accept = accepted_radii.empty();

        if (!accept) {
            const double ref_r = median_of_latest(accepted_radii, latest);
            const bool radius_ok = relative_radius_ok(det.r, ref_r, radius_thresh);
            const double dist = distance(det.cx, det.cy, last_good_point.cx, last_good_point.cy);
            const double med_step = median_of_latest(steps, latest);
            const double disp_limit = move_limit(disp_factor, med_step, disp_floor_frac * ref_r);
            const bool disp_ok = dist <= disp_limit;
            if (disp_ok) step_dist = dist;
            accept = radius_ok && disp_ok;

            // The rescue compares with the frame just before, accepted or not, so that a lasting change
            // becomes the trend from its second frame on.
            if (!accept && has_last_raw) {
                const Circle& prev = last_raw;
                const double local_dist = distance(det.cx, det.cy, prev.cx, prev.cy);
                const bool local_radius_ok = relative_radius_ok(det.r, prev.r, radius_thresh);
                const bool local_disp_ok =
                    local_dist <= larger_limit(disp_floor_frac * prev.r, disp_floor_frac * det.r);
                if (local_radius_ok && local_disp_ok) {
                    accept = true;
                    step_dist = local_dist;
                }
            }
        }

        if (accept) {
            if (step_dist) steps.push_back(*step_dist);
            result.accepted[i] = true;
            accepted_radii.push_back(det.r);
            last_good_point = det;
        }
        last_raw = det;
        has_last_raw = true;
    }

    std::vector<std::size_t> good_idx;
    for (std::size_t i = 0; i < n; ++i) {
        if (result.accepted[i]) good_idx.push_back(i);
    }
    result.final_points.assign(n, std::nullopt);
    if (good_idx.empty()) return result;

    const std::size_t first_good = good_idx.front();
    const std::size_t last_good = good_idx.back();
    for (std::size_t i = 0; i < first_good; ++i) result.final_points[i] = *detections[first_good];
    for (std::size_t i = last_good; i < n; ++i) result.final_points[i] = *detections[last_good];
    for (std::size_t k = 0; k < good_idx.size(); ++k) {
        const std::size_t a = good_idx[k];
        result.final_points[a] = *detections[a];
        if (k + 1 == good_idx.size()) break;
        const std::size_t b = good_idx[k + 1];
        for (std::size_t i = a + 1; i < b; ++i) {
            const double t = static_cast<double>(i - a) / static_cast<double>(b - a);
            result.final_points[i] = lerp(*detections[a], *detections[b], t);
        }
    }
    return result;
}

}  // namespace detail

std::vector<bool> compute_skip_mask(const std::vector<bool>& accepted, int min_run_length) {
    const std::size_t n = accepted.size();
    std::vector<bool> skip(n, false);
    if (min_run_length <= 0) return skip;
    const auto least = static_cast<std::size_t>(min_run_length);
    std::size_t i = 0;
    while (i < n) {
        if (accepted[i]) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < n && !accepted[j]) ++j;
        if (j - i >= least)
            std::fill(skip.begin() + static_cast<std::ptrdiff_t>(i),
                      skip.begin() + static_cast<std::ptrdiff_t>(j), true);
        i = j;
    }
    return skip;
}

}  // namespace sun_align
