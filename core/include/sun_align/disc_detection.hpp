// Disc detection in one frame: bright region, its convex hull, the trimmed circle fit, the overlay.
#pragma once

#include <filesystem>
#include <opencv2/core.hpp>
#include <optional>

#include "sun_align/image_io.hpp"
#include "sun_align/types.hpp"

namespace sun_align {

/// The convex hull of the largest bright region of an already decoded (reduced) frame.
/// Empty when no region qualifies (no contour, area < 50, hull < 8 points).
std::optional<HullResult> extract_hull_points_from_image(const cv::Mat& small);

/// The free detection of an already decoded (reduced) frame: the hull of its largest bright region and
/// the circle fitted to it, both in the frame's coordinates. Empty when no region qualifies, the fit
/// fails, or its radius is not above zero (a NaN radius included).
struct DiscFit {
    HullResult hull;
    Circle circle;
};
std::optional<DiscFit> detect_disc(const cv::Mat& small);

/// Decodes `path` at 1/reduce_factor size and returns the hull of its largest bright region,
/// in reduced coordinates. Empty when the file does not decode or no region qualifies.
/// Throws as imread_unicode when the file cannot be read (Cancelled when `cancel` is set while the frame
/// decodes), and sun_align::Error for a factor other than 1, 2, 4 or 8.
std::optional<HullResult> extract_hull_points(const std::filesystem::path& path, int reduce_factor = 2);
std::optional<HullResult> extract_hull_points(const std::filesystem::path& path, int reduce_factor,
                                              const CancelFlag& cancel);

/// The free detection of one frame, in reduced coordinates. Empty as extract_hull_points, or when
/// the fit fails or gives a radius <= 0. Throws as extract_hull_points.
std::optional<DiscDetection> detect_sun(const std::filesystem::path& path, int reduce_factor = 2);

/// A copy of `small` with the circle (green, or red for a detection the run did not accept) and the red
/// cross drawn at the rounded (half to even) centre.
cv::Mat draw_overlay(const cv::Mat& small, double cx, double cy, double r, bool rejected = false);

/// The reduced frame with its detection drawn on it; a plain copy without a detection; empty when
/// the file does not decode. Throws as extract_hull_points.
std::optional<cv::Mat> detect_debug_image(const std::filesystem::path& path, int reduce_factor = 2);

}  // namespace sun_align
