// How still the body stands in a series of aligned frames: statistics of the found centres.
#pragma once

#include <cstddef>
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

namespace sun_align::verify {

/// Median, 95th percentile (linear between ranks) and maximum of a set of distances, in pixels.
struct DistanceStats {
    double median = 0.0;
    double p95 = 0.0;
    double max = 0.0;
};

/// Empty for an empty input.
std::optional<DistanceStats> distance_stats(std::vector<double> distances);

struct ResidualMotion {
    std::size_t n_centres = 0;
    cv::Point2d median_centre;                    ///< per-axis median of the centres
    std::optional<DistanceStats> from_median;     ///< distance of every centre from median_centre
    std::optional<DistanceStats> frame_to_frame;  ///< distance between consecutive centres
};

/// Statistics of the centres in series order. Empty statistics when there are too few centres.
ResidualMotion residual_motion(const std::vector<cv::Point2d>& centres);

}  // namespace sun_align::verify
