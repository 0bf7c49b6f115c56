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

// A frame tells its limb darkening from this many rays; fewer are too few against the noise.
constexpr int min_darkening_rays = 16;
// The inward move of the steepest fall of a blurred limb whose brightness rises as the square root of the
// depth: 2^(-1/4) Gamma(3/4) times darkening times sigma^1.5 (first order in the blur).
constexpr double blur_shift_factor = 1.0304;

// How far each frame's blur has moved its limb inwards. The darkening is the body's, the same in every
// frame, and read best where the lit side is widest: the median over the frames that could read it.
// A series without darkening (a lunar limb, a body without it) moves nothing.
std::vector<double> inward_shifts(const std::vector<const LimbFit*>& fits) {
    std::vector<double> darkening;
    for (const LimbFit* f : fits) {
        if (f->darkening_rays >= min_darkening_rays) darkening.push_back(f->darkening);
    }
    std::vector<double> out(fits.size(), 0.0);
    if (darkening.empty()) return out;
    const double k = std::max(0.0, median(darkening));
    std::vector<double> known;
    const auto shows_its_blur = [](const LimbFit* f) { return f->edge_sigma > 0.0; };
    for (std::size_t i = 0; i < fits.size(); ++i) {
        if (shows_its_blur(fits[i])) {
            out[i] = blur_shift_factor * k * std::pow(fits[i]->edge_sigma, 1.5);
            known.push_back(out[i]);
        }
    }
    // A frame whose band does not show its blur is taken to be blurred as the series is.
    const double typical = known.empty() ? 0.0 : median(known);
    for (std::size_t i = 0; i < fits.size(); ++i) {
        if (!shows_its_blur(fits[i])) out[i] = typical;
    }
    return out;
}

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
    const std::vector<std::optional<LimbFit>>& fits, ShortArcRule rule, SeeingRule seeing) {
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
    // The seeing changes from frame to frame and with it where the limb is measured: the common radius is
    // that of the limb without blur, and each frame is fitted at it less its own blur's move.
    std::vector<const LimbFit*> in_order;
    for (const auto& f : fits) {
        if (f) in_order.push_back(&*f);
    }
    const std::vector<double> shifts = seeing == SeeingRule::moves_limb
                                           ? inward_shifts(in_order)
                                           : std::vector<double>(in_order.size(), 0.0);
    const auto shift_of = [&](const LimbFit* f) {
        return shifts[static_cast<std::size_t>(std::find(in_order.begin(), in_order.end(), f) -
                                               in_order.begin())];
    };
    const std::size_t n_best = std::max(min_frames, (found.size() + 1) / 2);
    std::vector<double> radii, own_var;
    for (std::size_t k = 0; k < n_best; ++k) {
        radii.push_back(found[k]->circle.r + shift_of(found[k]));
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
        if (const auto refit =
                fit_limb_edges(fits[i]->edges, fits[i]->circle, common_r - shift_of(&*fits[i]), sd)) {
            out[i] = refit->circle;
        }
    }
    return out;
}

}  // namespace sun_align
