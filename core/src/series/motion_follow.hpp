// Judging and cleaning up a moving series relative to its motion trend.
#pragma once

#include <optional>
#include <vector>

#include "series/motion_model.hpp"
#include "sun_align/plausibility_filter.hpp"
#include "sun_align/types.hpp"

namespace sun_align::detail {

/// The plausibility filter's rules applied to the detections minus the trend of an active `model`, the
/// step history starting as `history` steps of the model's typical step. Accepted frames keep their own
/// detection; every other position is the filled one with the trend added back. Same shape of result as
/// filter_sequence. `vouched` as for filter_sequence_seeded.
FilterResult filter_following(const std::vector<std::optional<Circle>>& detections, const MotionModel& model,
                              double radius_thresh, double disp_factor, double disp_floor_frac, int history,
                              const std::vector<bool>& vouched = {});

/// The points (full coordinates) minus, or plus, the model's trend scaled by `factor`; radii unchanged.
std::vector<Circle> without_trend(const std::vector<Circle>& points, const MotionModel& model, double factor);
std::vector<Circle> with_trend(const std::vector<Circle>& points, const MotionModel& model, double factor);

}  // namespace sun_align::detail
