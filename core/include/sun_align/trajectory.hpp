// Trajectory clean-up: bridging short excursions and temporal smoothing of the centre path.
#pragma once

#include <optional>
#include <vector>

#include "sun_align/types.hpp"

namespace sun_align {

/// Marks points farther than tolerance_frac * ref_r from the median of their window and bridges
/// each run of marks between the unmarked points around it. Fewer than 5 points: unchanged.
std::vector<Circle> suppress_excursions(const std::vector<Circle>& points, int window = 21,
                                        double tolerance_frac = 0.02,
                                        std::optional<double> ref_r = std::nullopt);

/// Gaussian-weighted moving average of cx, cy and r, the series extended by its end points.
/// sigma_frames <= 0 or fewer than 3 points: unchanged. Throws sun_align::Error for a sigma that is
/// not finite.
std::vector<Circle> smooth_trajectory(const std::vector<Circle>& points, double sigma_frames = 2.5);

}  // namespace sun_align
