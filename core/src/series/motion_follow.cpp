// A moving series judged and cleaned up relative to its motion trend.
#include "series/motion_follow.hpp"

#include <algorithm>
#include <cstddef>

#include "series/plausibility_filter_seeded.hpp"

namespace sun_align::detail {
namespace {

std::vector<Circle> shifted(const std::vector<Circle>& points, const MotionModel& model, double factor) {
    std::vector<Circle> out = points;
    for (std::size_t i = 0; i < out.size() && i < model.trend.size(); ++i) {
        out[i].cx += factor * model.trend[i].cx;
        out[i].cy += factor * model.trend[i].cy;
    }
    return out;
}

}  // namespace

FilterResult filter_following(const std::vector<std::optional<Circle>>& detections, const MotionModel& model,
                              double radius_thresh, double disp_factor, double disp_floor_frac, int history,
                              const std::vector<bool>& vouched) {
    const std::size_t n = detections.size();
    std::vector<std::optional<Circle>> relative(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (detections[i]) {
            const Circle& d = *detections[i];
            relative[i] = Circle{d.cx - model.trend[i].cx, d.cy - model.trend[i].cy, d.r};
        }
    }
    // A full history of the typical step: one seed step would be outvoted by the first two real ones, which
    // may by chance be small, and the limit would then shrink below the scatter of the series.
    const std::vector<double> seed(static_cast<std::size_t>(std::max(history, 1)), model.typical_step);
    FilterResult result = filter_sequence_seeded(relative, radius_thresh, disp_factor, disp_floor_frac,
                                                 history, seed, StepStart::rejected, vouched);
    for (std::size_t i = 0; i < n; ++i) {
        auto& p = result.final_points[i];
        if (!p) continue;
        if (result.accepted[i]) {
            p = *detections[i];  // exactly the frame's own detection, no rounding through the trend
        } else {
            p->cx += model.trend[i].cx;
            p->cy += model.trend[i].cy;
        }
    }
    return result;
}

std::vector<Circle> without_trend(const std::vector<Circle>& points, const MotionModel& model,
                                  double factor) {
    return shifted(points, model, -factor);
}

std::vector<Circle> with_trend(const std::vector<Circle>& points, const MotionModel& model, double factor) {
    return shifted(points, model, factor);
}

}  // namespace sun_align::detail
