// The outline of the largest bright region of a binary mask: both the reduced-frame chain and the
// full-resolution second look fit their circle to it.
#pragma once

#include <cstddef>
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

namespace sun_align::detail {

/// The convex hull of the largest outer region of `mask` (8-bit, non-zero is inside; the first of equal
/// areas wins). Empty when the mask has no region, when the largest is smaller than `min_area` pixels or
/// its hull has fewer than `min_points` corners.
std::optional<std::vector<cv::Point2d>> largest_region_hull(const cv::Mat& mask, double min_area,
                                                            std::size_t min_points);

}  // namespace sun_align::detail
