// The outline of the largest bright region of a binary mask: both the reduced-frame chain and the
// full-resolution second look fit their circle to it.
#pragma once

#include <cstddef>
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

namespace sun_align::detail {

/// The largest outer region of a mask: its convex hull and the area its outline encloses.
struct Region {
    std::vector<cv::Point2d> hull;
    double area = 0.0;  ///< pixels, of the outline through the boundary pixels' centres
    std::vector<cv::Point> outline;
};

/// The diameter of the widest circle inside `outline` (pixels of a mask's region, as findContours gives).
double widest_inside(const std::vector<cv::Point>& outline);

/// The largest outer region of `mask` (8-bit, non-zero is inside; the first of equal areas wins). Empty
/// when the mask has no region, when the largest is smaller than `min_area` pixels or its hull has fewer
/// than `min_points` corners.
std::optional<Region> largest_region(const cv::Mat& mask, double min_area, std::size_t min_points);

}  // namespace sun_align::detail
