// Trajectory clean-up: bridging short excursions and temporal smoothing of the centre path.
#pragma once

#include <optional>
#include <vector>

#include "sun_align/types.hpp"

namespace sun_align {

/// Marks points farther than tolerance_frac * ref_r (default: the median radius) from the medians of cx
/// and cy over their window (cut short at the ends) and bridges each run of marks between the unmarked
/// points around it; runs at the ends take the nearest unmarked point. Fewer than 5 points: unchanged.
/// A `window` below 1 acts as 1 (each window holds its own point only). Never throws.
/// Costs one median of at most `window` values per point and coordinate.
std::vector<Circle> suppress_excursions(const std::vector<Circle>& points, int window = 21,
                                        double tolerance_frac = 0.02,
                                        std::optional<double> ref_r = std::nullopt);

/// Gaussian-weighted moving average of cx, cy and r, the series extended by its end points; half-width
/// 3 sigma rounded half to even, cut to (n - 1) / 2, at least 1, with weights of the given sigma.
/// sigma_frames <= 0 (-inf included) or fewer than 3 points: unchanged. Otherwise throws sun_align::Error
/// for a sigma that is not finite (NaN, +inf), which has no half-width.
std::vector<Circle> smooth_trajectory(const std::vector<Circle>& points, double sigma_frames = 2.5);

}  // namespace sun_align
