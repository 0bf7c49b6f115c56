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

}  // namespace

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
