// Placing the sun behind the moon.
#include "eclipse/sun_placement.hpp"

#include <algorithm>
#include <cmath>

#include "sun_align/precise_limb.hpp"
#include "sun_align/statistics.hpp"

namespace sun_align::eclipse {
namespace {

std::vector<double> time_scale(const SeriesReadings& r, bool& index_as_time) {
    std::vector<double> t(r.phase.size());
    index_as_time = std::any_of(r.time.begin(), r.time.end(), [](const auto& v) { return !v; });
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = index_as_time ? static_cast<double>(i) : *r.time[i];
    return t;
}

// A short arc shows its centre poorly across the arc: its variance grows with the arc's share squared.
double centre_variance(const LimbFit& fit) {
    const double sigma = std::max(0.05, fit.sigma_px);
    const double cov = std::max(0.01, fit.coverage);
    return sigma * sigma / (std::max(1, fit.n_edges) * cov * cov);
}

// The offset's weight: both limbs' centres carry their errors into it.
double offset_weight(const LimbFit& moon, const std::optional<LimbFit>& sun) {
    return 1.0 / (centre_variance(moon) + (sun ? centre_variance(*sun) : 0.0));
}

// The sun's centre at time t on the straight path between the nearest placed frames before and after.
std::optional<Circle> on_path(const std::vector<std::optional<Circle>>& sun, const std::vector<double>& t,
                              const std::vector<bool>& known, std::size_t i) {
    std::optional<std::size_t> before, after;
    for (std::size_t j = 0; j < sun.size(); ++j) {
        if (j == i || !known[j] || !sun[j]) continue;
        if (t[j] <= t[i] && (!before || t[j] >= t[*before])) before = j;
        if (t[j] >= t[i] && (!after || t[j] <= t[*after])) after = j;
    }
    if (before && after && t[*after] > t[*before]) {
        const double f = (t[i] - t[*before]) / (t[*after] - t[*before]);
        const Circle& a = *sun[*before];
        const Circle& b = *sun[*after];
        return Circle{a.cx + f * (b.cx - a.cx), a.cy + f * (b.cy - a.cy), a.r + f * (b.r - a.r)};
    }
    if (before) return sun[*before];
    if (after) return sun[*after];
    return std::nullopt;
}

constexpr double whole_moon_coverage = 0.5;
constexpr std::size_t min_whole_moons = 3;

// The moon's arcs in partial frames at the moon's radius; its apparent size does not change within an
// eclipse. It is best seen whole, in the dark-disc frames; a partial frame's arc, cut short by a thin
// crescent, shows it poorly. Without enough whole moons, the partial frames' common radius.
std::vector<double> whole_moon_radii(const SeriesReadings& r) {
    std::vector<double> whole;
    for (std::size_t i = 0; i < r.phase.size(); ++i) {
        if (r.phase[i] == Phase::dark_disc && r.moon[i] && r.moon[i]->coverage >= whole_moon_coverage)
            whole.push_back(r.moon[i]->circle.r);
    }
    return whole;
}

std::vector<std::optional<Circle>> partial_moon_circles(const SeriesReadings& r,
                                                        const std::vector<std::optional<LimbFit>>& partial) {
    const std::vector<double> whole = whole_moon_radii(r);
    if (whole.size() < min_whole_moons)
        return fit_short_arcs_at_common_radius(partial, ShortArcRule::weighted);
    const double moon_r = median(whole);
    std::vector<double> dev;
    for (const double v : whole) dev.push_back(std::abs(v - moon_r));
    // Saturated brackets shrink the moon a little; their spread is how well its radius is known.
    const double sd = std::max(0.05, MAD_TO_SIGMA * median(dev));
    std::vector<std::optional<Circle>> out(partial.size());
    for (std::size_t i = 0; i < partial.size(); ++i) {
        if (!partial[i]) continue;
        out[i] = partial[i]->circle;
        if (partial[i]->edges.empty()) continue;
        if (const auto refit = fit_limb_edges(partial[i]->edges, partial[i]->circle, moon_r, sd))
            out[i] = refit->circle;
    }
    return out;
}

}  // namespace

SunPlacement place_sun(const SeriesReadings& r) {
    SunPlacement out;
    const std::size_t n = r.phase.size();
    out.times = time_scale(r, out.index_as_time);
    out.sun.assign(n, std::nullopt);

    std::vector<std::optional<LimbFit>> partial_moons(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (r.phase[i] == Phase::photosphere && r.sun[i] && r.moon[i]) partial_moons[i] = r.moon[i];
    }
    const auto moon_circles = partial_moon_circles(r, partial_moons);

    std::vector<OffsetSample> samples;
    std::vector<std::size_t> sample_frames;
    std::vector<double> sun_radii;
    for (std::size_t i = 0; i < n; ++i) {
        if (r.phase[i] != Phase::photosphere || !r.sun[i]) continue;
        out.sun[i] = r.sun[i];
        sun_radii.push_back(r.sun[i]->r);
        if (!moon_circles[i]) continue;
        samples.push_back(OffsetSample{
            out.times[i], moon_circles[i]->cx - r.sun[i]->cx, moon_circles[i]->cy - r.sun[i]->cy,
            offset_weight(*r.moon[i], i < r.sun_quality.size() ? r.sun_quality[i] : std::nullopt)});
        sample_frames.push_back(i);
    }
    out.motion = fit_relative_motion(samples);
    if (sun_radii.empty()) return out;
    const double sun_r = median(sun_radii);
    if (!out.index_as_time && out.motion) {
        out.time_conflict = check_capture_times(out.times, samples, sample_frames, *out.motion, sun_r);
        if (out.time_conflict) {
            // The frames' order is all that is left to go by; the log says why.
            out.index_as_time = true;
            for (std::size_t i = 0; i < n; ++i) out.times[i] = static_cast<double>(i);
            for (std::size_t k = 0; k < samples.size(); ++k) samples[k].t = out.times[sample_frames[k]];
            out.motion = fit_relative_motion(samples);
        }
    }
    out.sun_r = sun_r;
    if (const auto whole = whole_moon_radii(r); whole.size() >= min_whole_moons) {
        out.moon_r = median(whole);
    } else {
        std::vector<double> radii;
        for (const auto& c : moon_circles) {
            if (c) radii.push_back(c->r);
        }
        if (!radii.empty()) out.moon_r = median(radii);
    }

    std::vector<bool> known(n, false);
    for (std::size_t i = 0; i < n; ++i) known[i] = out.sun[i].has_value();
    std::vector<std::size_t> unplaced;
    for (std::size_t i = 0; i < n; ++i) {
        if (r.phase[i] != Phase::dark_disc) continue;
        if (out.motion && r.moon[i]) {
            const cv::Point2d off = out.motion->at(out.times[i]);
            out.sun[i] = Circle{r.moon[i]->circle.cx - off.x, r.moon[i]->circle.cy - off.y, sun_r};
            known[i] = true;
            ++out.n_by_moon;
        } else {
            unplaced.push_back(i);
        }
    }
    for (const std::size_t i : unplaced) {
        if (auto c = on_path(out.sun, out.times, known, i)) {
            out.sun[i] = Circle{c->cx, c->cy, sun_r};
            ++out.n_by_path;
        }
    }
    return out;
}

}  // namespace sun_align::eclipse
