// The body's motion across a series: a robust trend of the centre over the frame index, so that a body
// drifting across the frame of a fixed camera can be judged like one standing still on a tracking mount.
#pragma once

#include <optional>
#include <vector>

#include "sun_align/types.hpp"

namespace sun_align::detail {

/// A centre on the trend, in the coordinates of the detections it was estimated from.
struct TrendPoint {
    double cx = 0.0;
    double cy = 0.0;
};

/// What a series' detections say about the body's motion. Only an active model carries a trend.
struct MotionModel {
    bool active = false;
    double frame_step = 0.0;        ///< median distance between consecutive detections, per frame
    double typical_step = 0.0;      ///< median step of the detections around the trend
    std::vector<TrendPoint> trend;  ///< one per frame, frames without a detection included
};

/// Up to this share of the move floor (disp_floor_frac times the median radius) the median step per frame
/// counts as standing still: a tracked mount's series keeps the filter's own rules, untouched. A steady
/// drift of half the floor, which the plain filter already starts to lose frames of once it scatters, is
/// followed.
inline constexpr double STILL_SHARE_OF_FLOOR = 0.4;

/// Estimates the motion from the usable detections (present, finite, r > 0). The trend follows the
/// velocity as a running median of the per-frame steps, so that a slow curve is followed while clouds,
/// a horizon, a branch or a run of bad frames, each only a few steps among many, are not; a lasting shift
/// (a bumped camera) is found as a break after which at least a few frames agree on a new level, and the
/// trend jumps there, by half the shift on the break's own frame. Inactive when fewer than three frames
/// have a usable detection or the median step per frame is at most STILL_SHARE_OF_FLOOR of the floor.
/// Linear in the number of frames for the fixed windows used. Never throws.
MotionModel estimate_motion(const std::vector<std::optional<Circle>>& detections, double disp_factor,
                            double disp_floor_frac);

}  // namespace sun_align::detail
