// Plausibility filter: judges each detection against the accepted trend, fills the rest, picks what to leave
// out.
#include "sun_align/plausibility_filter.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "series/plausibility_filter_seeded.hpp"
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

// The filter's settings as one judge of a frame needs them.
struct Rules {
    double radius_thresh;
    double disp_factor;
    double disp_floor_frac;
    std::size_t latest;  ///< how many of the latest radii and steps the medians look at
};

struct Verdict {
    bool accept = false;
    std::optional<double> step;  ///< the move that an accepted frame adds to the step history
    bool radius_ok = true;
};

// A frame against the accepted trend: its radius against the latest accepted ones, its move from the last
// accepted frame against the move limit of the latest steps.
Verdict against_trend(const Circle& det, const Circle& last_good, const std::vector<double>& accepted_radii,
                      const std::vector<double>& steps, const Rules& rules) {
    const double ref_r = median_of_latest(accepted_radii, rules.latest);
    const bool radius_ok = relative_radius_ok(det.r, ref_r, rules.radius_thresh);
    const double dist = distance(det.cx, det.cy, last_good.cx, last_good.cy);
    const double med_step = median_of_latest(steps, rules.latest);
    const double disp_limit = move_limit(rules.disp_factor, med_step, rules.disp_floor_frac * ref_r);
    const bool disp_ok = dist <= disp_limit;
    return {radius_ok && disp_ok, disp_ok ? std::optional<double>(dist) : std::nullopt, radius_ok};
}

// The rescue: the frame against the one just before, accepted or not, so that a lasting change becomes
// the trend from its second frame on. The move when the two agree.
std::optional<double> rescued_step(const Circle& det, const Circle& prev, const Rules& rules) {
    const double local_dist = distance(det.cx, det.cy, prev.cx, prev.cy);
    const bool local_radius_ok = relative_radius_ok(det.r, prev.r, rules.radius_thresh);
    const bool local_disp_ok =
        local_dist <= larger_limit(rules.disp_floor_frac * prev.r, rules.disp_floor_frac * det.r);
    if (local_radius_ok && local_disp_ok) return local_dist;
    return std::nullopt;
}

// Frames the move limit alone turned away, taken in when the next frame is accepted and agrees with
// them: the rescue lets a lasting change in from its second frame, and its first shows the same place.
// From the back, so that the first of several such frames follows the ones after it.
void keep_step_starts(const std::vector<std::optional<Circle>>& detections,
                      const std::vector<bool>& moved_only, std::vector<bool>& accepted, const Rules& rules) {
    for (std::size_t i = detections.size(); i-- > 1;) {
        const std::size_t first = i - 1;
        if (!moved_only[first] || !accepted[i]) continue;
        if (rescued_step(*detections[i], *detections[first], rules)) accepted[first] = true;
    }
}

// Every frame's position: an accepted frame's own, linear between accepted frames, the nearest accepted
// one's before the first and after the last. All empty when none was accepted.
std::vector<std::optional<Circle>> filled_points(const std::vector<std::optional<Circle>>& detections,
                                                 const std::vector<bool>& accepted) {
    const std::size_t n = detections.size();
    std::vector<std::optional<Circle>> points(n, std::nullopt);
    std::vector<std::size_t> good_idx;
    for (std::size_t i = 0; i < n; ++i) {
        if (accepted[i]) good_idx.push_back(i);
    }
    if (good_idx.empty()) return points;

    const std::size_t first_good = good_idx.front();
    const std::size_t last_good = good_idx.back();
    for (std::size_t i = 0; i < first_good; ++i) points[i] = *detections[first_good];
    for (std::size_t i = last_good; i < n; ++i) points[i] = *detections[last_good];
    for (std::size_t k = 0; k < good_idx.size(); ++k) {
        const std::size_t a = good_idx[k];
        points[a] = *detections[a];
        if (k + 1 == good_idx.size()) break;
        const std::size_t b = good_idx[k + 1];
        for (std::size_t i = a + 1; i < b; ++i) {
            const double t = static_cast<double>(i - a) / static_cast<double>(b - a);
            points[i] = lerp(*detections[a], *detections[b], t);
        }
    }
    return points;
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
                                    int history, const std::vector<double>& seed_steps, StepStart step_start,
                                    const std::vector<bool>& vouched) {
    const std::size_t n = detections.size();
    const Rules rules{radius_thresh, disp_factor, disp_floor_frac,
                      static_cast<std::size_t>(std::max(history, 1))};
    FilterResult result;
    result.accepted.assign(n, false);

    std::vector<double> accepted_radii;
    std::vector<double> steps = seed_steps;
    std::vector<bool> moved_only(n, false);  // turned away by the move limit, the radius fitting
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
        Verdict verdict{true, std::nullopt};  // the first usable frame starts the trend
        bool by_its_own_word = false;
        if (!accepted_radii.empty()) {
            verdict = against_trend(det, last_good_point, accepted_radii, steps, rules);
            moved_only[i] = !verdict.accept && verdict.radius_ok;
            if (!verdict.accept && has_last_raw) {
                if (const auto step = rescued_step(det, last_raw, rules)) verdict = {true, step};
            }
            // The move limit stands in for a detection's soundness; a frame that shows its soundness
            // itself does not need it. The frames after it are still judged against the trend it jumped
            // away from: a gust of wind passes, and a knock that stays is taken in by the rescue.
            if (!verdict.accept && moved_only[i] && i < vouched.size() && vouched[i]) {
                verdict = {true, std::nullopt};
                by_its_own_word = true;
            }
        }
        if (verdict.accept) {
            if (verdict.step) steps.push_back(*verdict.step);
            result.accepted[i] = true;
            accepted_radii.push_back(det.r);
            if (!by_its_own_word) last_good_point = det;
        }
        if (verdict.accept) moved_only[i] = false;
        last_raw = det;
        has_last_raw = true;
    }
    if (step_start == StepStart::kept) keep_step_starts(detections, moved_only, result.accepted, rules);
    result.final_points = filled_points(detections, result.accepted);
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
