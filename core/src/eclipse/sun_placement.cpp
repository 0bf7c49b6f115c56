// Placing the sun behind the moon.
#include "eclipse/sun_placement.hpp"

#include <algorithm>
#include <cmath>

#include "sun_align/numeric.hpp"
#include "sun_align/precise_limb.hpp"

namespace sun_align::eclipse {
namespace {

std::vector<double> time_scale(const SeriesReadings& r, bool& index_as_time) {
    std::vector<double> t(r.phase.size());
    index_as_time = std::any_of(r.time.begin(), r.time.end(), [](const auto& v) { return !v; });
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = index_as_time ? static_cast<double>(i) : *r.time[i];
    return t;
}

// A short arc shows its centre poorly across the arc: the weight falls with the arc's share squared.
double offset_weight(const LimbFit& moon) {
    const double sigma = std::max(0.05, moon.sigma_px);
    return static_cast<double>(moon.n_edges) * moon.coverage * moon.coverage / (sigma * sigma);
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

}  // namespace

SunPlacement place_sun(const SeriesReadings& r) {
    SunPlacement out;
    const std::size_t n = r.phase.size();
    out.times = time_scale(r, out.index_as_time);
    out.sun.assign(n, std::nullopt);

    // The moon's arcs in partial frames at the series' common moon radius; the moon's apparent size does
    // not change within an eclipse. Totality frames keep their own radius: saturation moves their edge.
    std::vector<std::optional<LimbFit>> partial_moons(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (r.phase[i] == Phase::photosphere && r.sun[i] && r.moon[i]) partial_moons[i] = r.moon[i];
    }
    const auto moon_circles = fit_short_arcs_at_common_radius(partial_moons, ShortArcRule::weighted);

    std::vector<OffsetSample> samples;
    std::vector<double> sun_radii;
    for (std::size_t i = 0; i < n; ++i) {
        if (r.phase[i] != Phase::photosphere || !r.sun[i]) continue;
        out.sun[i] = r.sun[i];
        sun_radii.push_back(r.sun[i]->r);
        if (!moon_circles[i]) continue;
        samples.push_back(OffsetSample{out.times[i], moon_circles[i]->cx - r.sun[i]->cx,
                                       moon_circles[i]->cy - r.sun[i]->cy, offset_weight(*r.moon[i])});
    }
    out.motion = fit_relative_motion(samples);
    if (sun_radii.empty()) return out;
    const double sun_r = median(sun_radii);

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
