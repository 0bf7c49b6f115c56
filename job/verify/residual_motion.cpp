// Statistics of the residual motion of aligned frames.
#include "residual_motion.hpp"

#include <algorithm>
#include <cmath>

#include "sun_align/statistics.hpp"

namespace sun_align::verify {

std::optional<DistanceStats> distance_stats(std::vector<double> distances) {
    if (distances.empty()) return std::nullopt;
    std::sort(distances.begin(), distances.end());
    // The percentile is interpolated between two sorted neighbours: for 11 distances the rank is
    // 9.5, so p95 lies halfway between the values at index 9 and 10. For a single distance hi is
    // held at 0 and all three figures are that distance.
    const double rank = 0.95 * static_cast<double>(distances.size() - 1);
    const auto lo = static_cast<std::size_t>(std::floor(rank));
    const std::size_t hi = std::min(lo + 1, distances.size() - 1);
    const double p95 = distances[lo] + (rank - static_cast<double>(lo)) * (distances[hi] - distances[lo]);
    return DistanceStats{median(distances), p95, distances.back()};
}

// Measures the spread around the median centre and the jumps from each centre to the next. The
// jumps depend on the order, so centres must come in series order; a single centre has no jump,
// which leaves frame_to_frame empty.
ResidualMotion residual_motion(const std::vector<cv::Point2d>& centres) {
    ResidualMotion m;
    m.n_centres = centres.size();
    if (centres.empty()) return m;
    std::vector<double> xs;
    std::vector<double> ys;
    for (const auto& c : centres) {
        xs.push_back(c.x);
        ys.push_back(c.y);
    }
    // Taken for each axis on its own, so the point need not be one of the centres, and a few stray
    // frames hardly move it.
    m.median_centre = {median(xs), median(ys)};
    std::vector<double> from_median;
    std::vector<double> steps;
    for (std::size_t i = 0; i < centres.size(); ++i) {
        from_median.push_back(std::hypot(centres[i].x - m.median_centre.x, centres[i].y - m.median_centre.y));
        if (i > 0)
            steps.push_back(std::hypot(centres[i].x - centres[i - 1].x, centres[i].y - centres[i - 1].y));
    }
    m.from_median = distance_stats(from_median);
    m.frame_to_frame = distance_stats(steps);
    return m;
}

}  // namespace sun_align::verify
