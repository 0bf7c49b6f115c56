// A series' common radius for the frames that show only a short arc of the limb.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include "sun_align/precise_limb.hpp"
#include "sun_align/statistics.hpp"

namespace sun_align {
namespace {

constexpr std::size_t min_frames = 3;
// A limb found on more than half its circle spans more than a half turn: its centre is fixed in every
// direction, not only along the arc's axis as on a short arc.
constexpr double long_arc_coverage = 0.5;
// How far a sound limb's radius and residual may stray from the series' long arcs, in their robust
// spreads: beyond what chance and changing seeing give, far within what a cloud, a halo or the corona
// taken for the limb gives (whole percents of the radius, edges scattered over pixels).
constexpr double vouch_spreads = 4.0;
// The radius' band is never narrower than this share of it: the apparent radius itself changes by about
// a thousandth within a day, and focus and seeing move the steepest point of the limb by as much.
constexpr double radius_band_floor = 0.001;
// A residual twice that of the series' long arcs is still an honest limb (seeing widens the fall and
// scatters its edges); a limb cut by cloud or glare scatters them far more.
constexpr double residual_factor = 2.0;

double robust_spread(const std::vector<double>& values, double centre) {
    std::vector<double> dev;
    for (const double v : values) dev.push_back(std::abs(v - centre));
    return MAD_TO_SIGMA * median(dev);
}

}  // namespace

std::vector<bool> self_vouching_fits(const std::vector<std::optional<LimbFit>>& fits) {
    std::vector<bool> out(fits.size(), false);
    std::vector<double> radii, residuals;
    for (const auto& f : fits) {
        if (f && f->coverage >= long_arc_coverage) {
            radii.push_back(f->circle.r);
            residuals.push_back(f->sigma_px);
        }
    }
    if (radii.size() < min_frames) return out;
    const double ref_r = median(radii);
    const double ref_sigma = median(residuals);
    const double spread_r = robust_spread(radii, ref_r);
    const double r_band = std::max(vouch_spreads * spread_r, radius_band_floor * ref_r);
    const double sigma_limit = std::max(residual_factor * ref_sigma,
                                        ref_sigma + vouch_spreads * robust_spread(residuals, ref_sigma));
    for (std::size_t i = 0; i < fits.size(); ++i) {
        const auto& f = fits[i];
        if (!f || !(f->sigma_px <= sigma_limit)) continue;
        // A shorter arc fixes its centre along its axis only as well as its own radius: it vouches when
        // that radius is known as well as the series knows its own, and agrees with it.
        const bool long_arc = f->coverage >= long_arc_coverage;
        if (!long_arc && !(vouch_spreads * f->sigma_r <= r_band)) continue;
        const double band = long_arc ? r_band : r_band + vouch_spreads * f->sigma_r;
        out[i] = std::abs(f->circle.r - ref_r) <= band;
    }
    return out;
}

// The radius a frame's free fit finds scatters by its own error sigma_r and by what truly changes from
// frame to frame (seeing widens the limb, focus drifts). The second part is the variance of the radii of
// the better-determined frames beyond their own errors (the method of moments of a random-effects model);
// together with the error of the median itself it is how well the series knows any one frame's radius.
// Each short arc is then fitted with that knowledge as a prior on its radius: a frame whose own radius is
// far less certain ends up at the common radius, one that is far more certain keeps its own.
std::vector<std::optional<Circle>> fit_short_arcs_at_common_radius(
    const std::vector<std::optional<LimbFit>>& fits, ShortArcRule rule) {
    std::vector<std::optional<Circle>> out(fits.size());
    std::vector<const LimbFit*> found;
    for (std::size_t i = 0; i < fits.size(); ++i) {
        if (fits[i]) {
            out[i] = fits[i]->circle;
            found.push_back(&*fits[i]);
        }
    }
    if (found.size() < min_frames || rule == ShortArcRule::own_radius) return out;

    std::sort(found.begin(), found.end(),
              [](const LimbFit* a, const LimbFit* b) { return a->sigma_r < b->sigma_r; });
    const std::size_t n_best = std::max(min_frames, (found.size() + 1) / 2);
    std::vector<double> radii, own_var;
    for (std::size_t k = 0; k < n_best; ++k) {
        radii.push_back(found[k]->circle.r);
        own_var.push_back(found[k]->sigma_r * found[k]->sigma_r);
    }
    const double common_r = median(radii);
    std::vector<double> dev;
    for (const double r : radii) dev.push_back(std::abs(r - common_r));
    const double spread = MAD_TO_SIGMA * median(dev);
    const double between_var = std::max(0.0, spread * spread - median(own_var));
    const double median_var = std::numbers::pi / 2.0 * spread * spread / static_cast<double>(radii.size());
    const double prior_sd = std::sqrt(between_var + median_var);

    for (std::size_t i = 0; i < fits.size(); ++i) {
        if (!fits[i] || fits[i]->edges.empty()) continue;
        // Negligible pull: leave the free fit as it is.
        if (rule == ShortArcRule::weighted && prior_sd > 0.0 && fits[i]->sigma_r < 0.1 * prior_sd) continue;
        const double sd = rule == ShortArcRule::common_radius ? 0.0 : prior_sd;
        if (const auto refit = fit_limb_edges(fits[i]->edges, fits[i]->circle, common_r, sd)) {
            out[i] = refit->circle;
        }
    }
    return out;
}

}  // namespace sun_align
