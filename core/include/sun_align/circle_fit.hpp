// Circle fitting to the hull points of a bright region (reduced coordinates in, same coordinates out).
#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <vector>

#include "sun_align/types.hpp"

namespace sun_align {

/// Algebraic least-squares circle (Kasa 1976): minimum-norm SVD solution of A s = b. Checks nothing.
Circle fit_circle_lsq(const std::vector<cv::Point2d>& pts);

/// Trimmed fit: repeats fit_circle_lsq, keeping max(8, trunc(N * keep_frac)) best points each time.
/// Empty when no fit was made (fewer than 8 points, or iterations < 1).
std::optional<Circle> robust_circle_fit(const std::vector<cv::Point2d>& pts, int iterations = 6,
                                        double keep_frac = 0.7);

/// Centre at a fixed radius by Gauss-Newton on the geometric residuals, with trimming (floor 5).
/// Returns the refined centre; never fails.
cv::Point2d refine_center_fixed_radius(const std::vector<cv::Point2d>& pts, double cx0, double cy0,
                                       double r_fixed, int outer_iterations = 6, double keep_frac = 0.7,
                                       int gn_iterations = 6);

}  // namespace sun_align
