// Trajectory clean-up: bridges short excursions from the windowed median path and smooths the path.
#include "sun_align/trajectory.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "sun_align/errors.hpp"
#include "sun_align/numeric.hpp"
#include "sun_align/statistics.hpp"
#include "sun_align/text_format.hpp"

namespace sun_align {
namespace {

Circle lerp(const Circle& a, const Circle& b, double t) {
    return {a.cx + t * (b.cx - a.cx), a.cy + t * (b.cy - a.cy), a.r + t * (b.r - a.r)};
}

// Marks every point farther than `tol` from the medians of cx and cy over its window, all from the input.
std::vector<bool> excursion_marks(const std::vector<Circle>& points, std::size_t half, double tol) {
    const std::size_t n = points.size();
    std::vector<bool> marks(n, false);
    std::vector<double> xs;
    std::vector<double> ys;
    for (std::size_t i = 0; i < n; ++i) {
        // Cut short at the ends, not shifted, so the window is off-centre there.
        const std::size_t lo = i > half ? i - half : 0;
        const std::size_t hi = std::min(n - 1, i + half);
        xs.clear();
        ys.clear();
        for (std::size_t k = lo; k <= hi; ++k) {
            xs.push_back(points[k].cx);
            ys.push_back(points[k].cy);
        }
        const double dist = std::hypot(points[i].cx - median(xs), points[i].cy - median(ys));
        marks[i] = dist > tol;
    }
    return marks;
}

// 3 sigma rounded half to even, at most (n - 1) / 2, at least 1. Compared before rounding so that a huge
// sigma never reaches the integer conversion.
std::size_t half_width(double sigma_frames, std::size_t n) {
    const std::size_t cap = (n - 1) / 2;
    const double three_sigma = 3.0 * sigma_frames;
    const std::size_t rounded = three_sigma >= static_cast<double>(cap)
                                    ? cap
                                    : static_cast<std::size_t>(round_half_even(three_sigma));
    return std::max<std::size_t>(std::min(rounded, cap), 1);
}

}  // namespace

std::vector<Circle> suppress_excursions(const std::vector<Circle>& points, int window, double tolerance_frac,
                                        std::optional<double> ref_r) {
    const std::size_t n = points.size();
    if (n < 5) return points;
    // Windows below 1 act as 1: every window holds only its own point.
    const std::size_t half = std::min(static_cast<std::size_t>(std::max(window, 1) / 2), n - 1);
    double reference = 0.0;
    if (ref_r) {
        reference = *ref_r;
    } else {
        std::vector<double> radii;
        radii.reserve(n);
        for (const Circle& p : points) radii.push_back(p.r);
        reference = median(std::move(radii));
    }
    const std::vector<bool> marks = excursion_marks(points, half, tolerance_frac * reference);

    std::vector<Circle> result = points;
    std::size_t i = 0;
    while (i < n) {
        if (!marks[i]) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < n && marks[j]) ++j;
        const std::size_t hi_idx = j < n ? j : n - 1;
        for (std::size_t k = i; k < j; ++k) {
            if (i == 0) {
                result[k] = points[hi_idx];
            } else if (j == n) {
                result[k] = points[i - 1];
            } else {
                const double t = static_cast<double>(k - (i - 1)) / static_cast<double>(hi_idx - (i - 1));
                result[k] = lerp(points[i - 1], points[hi_idx], t);
            }
        }
        i = j;
    }
    return result;
}

std::vector<Circle> smooth_trajectory(const std::vector<Circle>& points, double sigma_frames) {
    const std::size_t n = points.size();
    if (sigma_frames <= 0.0 || n < 3) return points;
    if (!std::isfinite(sigma_frames)) {
        throw Error(
            "Glättung: Sigma muss eine endliche Zahl sein (erhalten: " + format_shortest(sigma_frames) + ")");
    }
    const std::size_t half = half_width(sigma_frames, n);
    const auto radius = static_cast<long long>(half);

    std::vector<double> weights;
    weights.reserve(2 * half + 1);
    double sum = 0.0;
    for (long long x = -radius; x <= radius; ++x) {
        // (x / sigma)^2 rather than x^2 / sigma^2: a tiny sigma then gives 0 and 1, not 0 / 0.
        const double z = static_cast<double>(x) / sigma_frames;
        weights.push_back(std::exp(-0.5 * z * z));
        sum += weights.back();
    }
    for (double& w : weights) w /= sum;

    // Reading index i + x clamped to the series is the series extended by copies of its end points.
    const auto last = static_cast<long long>(n) - 1;
    std::vector<Circle> result(n);
    for (long long i = 0; i <= last; ++i) {
        Circle s{0.0, 0.0, 0.0};
        for (long long x = -radius; x <= radius; ++x) {
            const Circle& p = points[static_cast<std::size_t>(std::clamp(i + x, 0LL, last))];
            const double w = weights[static_cast<std::size_t>(x + radius)];
            s.cx += w * p.cx;
            s.cy += w * p.cy;
            s.r += w * p.r;
        }
        result[static_cast<std::size_t>(i)] = s;
    }
    return result;
}

}  // namespace sun_align
