// The moon's motion relative to the sun: moon centre minus sun centre as a smooth function of time.
#pragma once

#include <array>
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

namespace sun_align::eclipse {

/// One frame's measured offset of the moon's centre from the sun's, in pixels, at time `t`.
struct OffsetSample {
    double t = 0.0;
    double dx = 0.0;
    double dy = 0.0;
    double weight = 1.0;  ///< inverse variance of the offset, up to a common factor
};

/// A polynomial in (t - t0) / scale per axis: a straight line, and a small quadratic term where the
/// samples carry one.
struct RelativeMotion {
    double t0 = 0.0;
    double scale = 1.0;
    std::array<double, 3> x{};
    std::array<double, 3> y{};
    int degree = 1;
    int n_used = 0;  ///< samples that carry the fit (the rest fell out as outliers)
    cv::Point2d at(double t) const;
    /// pixels per unit of t at time t
    double speed(double t) const;
};

/// Robust weighted fit (Tukey weights on the two-dimensional residual). The times may be irregular and
/// unordered. Empty with fewer than three samples at distinct times.
std::optional<RelativeMotion> fit_relative_motion(const std::vector<OffsetSample>& samples);

}  // namespace sun_align::eclipse
