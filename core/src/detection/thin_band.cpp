// The lit share of a reduced frame's bright region.
#include "detection/thin_band.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "sun_align/statistics.hpp"

namespace sun_align::detail {

double extent(const HullResult& hull) {
    double widest_sq = 0.0;
    for (std::size_t i = 0; i < hull.points.size(); ++i) {
        for (std::size_t j = i + 1; j < hull.points.size(); ++j) {
            const cv::Point2d d = hull.points[i] - hull.points[j];
            widest_sq = std::max(widest_sq, d.dot(d));
        }
    }
    return std::sqrt(widest_sq);
}

double lit_share(const HullResult& hull) {
    const double widest = extent(hull);
    if (!(widest > 0.0) || !(hull.area > 0.0)) return 0.0;
    return hull.area / (std::numbers::pi * widest * widest / 4.0);
}

bool is_thin_crescent(const HullResult& hull, const Circle& circle) {
    const double share = lit_share(hull);
    if (!(share > 0.0)) return false;
    return share < THIN_CRESCENT_SHARE ||
           (hull.band_width > 0.0 && hull.band_width < THIN_BAND_WIDTH * circle.r);
}

namespace {

constexpr std::size_t min_limbs = 3;
// A thin crescent's limb tells the radius to a fraction of a percent, the reduced outline of an ordinary
// body to a few percent; a piece of a band misses it by a third and more.
constexpr double radius_tolerance = 0.1;
// A piece short enough to look like a body of its own lights more than a band does, but spans far less
// than the body's diameter; a body, even one cut by cloud, spans nearly all of it.
constexpr double piece_extent = 0.8;

}  // namespace

std::vector<std::size_t> cut_bands(const std::vector<std::optional<Circle>>& reduced,
                                   const std::vector<std::optional<HullResult>>& hulls,
                                   const std::vector<std::optional<LimbFit>>& limbs, int reduce_factor) {
    std::vector<double> radii;
    for (const auto& limb : limbs) {
        if (limb) radii.push_back(limb->circle.r);
    }
    std::vector<std::size_t> out;
    if (radii.size() < min_limbs) return out;
    const double body_r = median(radii);
    for (std::size_t i = 0; i < reduced.size() && i < hulls.size(); ++i) {
        if (!reduced[i] || !hulls[i] || (i < limbs.size() && limbs[i])) continue;
        const double r = reduced[i]->r * reduce_factor;
        if (!(std::abs(r - body_r) > radius_tolerance * body_r)) continue;
        const bool piece = lit_share(*hulls[i]) < BAND_SHARE ||
                           extent(*hulls[i]) * reduce_factor < piece_extent * 2.0 * body_r;
        if (piece) out.push_back(i);
    }
    return out;
}

}  // namespace sun_align::detail
