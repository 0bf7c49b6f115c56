// Placing the sun behind the moon from readings alone: the moon's radius taken whole, and frames without
// a moon placed on the sun's path by time, not by index.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "eclipse/sun_placement.hpp"

using namespace sun_align;
using namespace sun_align::eclipse;

namespace {

constexpr double moon_r = 126.0;
constexpr double speed = 0.06;  // px/s
const Circle sun{300.0, 200.0, 120.0};

cv::Point2d moon_centre(double t) { return {sun.cx + speed * t, sun.cy + 1.0 + 2.0e-5 * t}; }

// The moon's limb as a partial frame shows it: the arc in front of the sun, fitted at a radius that a short
// arc cannot tell from the true one.
LimbFit partial_moon(double t, double fitted_r) {
    const cv::Point2d m = moon_centre(t);
    std::vector<cv::Point2f> edges;
    for (int k = 0; k < 720; ++k) {
        const double a = k * std::numbers::pi / 360.0;
        const double x = m.x + moon_r * std::cos(a), y = m.y + moon_r * std::sin(a);
        if (std::hypot(x - sun.cx, y - sun.cy) < sun.r - 3.0)
            edges.emplace_back(static_cast<float>(x), static_cast<float>(y));
    }
    LimbFit fit;
    const auto biased = fit_limb_edges(edges, Circle{m.x, m.y, fitted_r}, fitted_r, 0.0);
    fit.circle = biased ? biased->circle : Circle{m.x, m.y, fitted_r};
    fit.sigma_px = 0.1;
    fit.sigma_r = 1.0;
    fit.n_edges = static_cast<int>(edges.size());
    fit.coverage = static_cast<double>(edges.size()) / 720.0;
    fit.edges = edges;
    return fit;
}

LimbFit whole_moon(double t) {
    const cv::Point2d m = moon_centre(t);
    LimbFit fit;
    fit.circle = {m.x, m.y, moon_r};
    fit.sigma_px = 0.1;
    fit.sigma_r = 0.01;
    fit.n_edges = 790;
    fit.coverage = 1.0;
    return fit;
}

SeriesReadings series(double partial_fitted_r) {
    SeriesReadings r;
    const auto add = [&](Phase p, double t, std::optional<LimbFit> moon) {
        r.phase.push_back(p);
        r.time.push_back(1.7e9 + t);
        r.sun.push_back(p == Phase::photosphere ? std::optional<Circle>(sun) : std::nullopt);
        r.moon.push_back(std::move(moon));
        r.sun_quality.push_back(std::nullopt);
    };
    for (double t = -400.0; t <= -120.0; t += 40.0)
        add(Phase::photosphere, t, partial_moon(t, partial_fitted_r));
    for (double t = -80.0; t <= 80.0; t += 20.0) add(Phase::dark_disc, t, whole_moon(t));
    for (double t = 120.0; t <= 400.0; t += 40.0)
        add(Phase::photosphere, t, partial_moon(t, partial_fitted_r));
    return r;
}

TEST(SunPlacement, TakesTheMoonsRadiusFromWholeMoonsNotFromArcsCutShort) {
    const SunPlacement placed = place_sun(series(moon_r - 3.0));
    ASSERT_TRUE(placed.motion.has_value());
    EXPECT_NEAR(placed.motion->speed(placed.motion->t0), std::hypot(speed, 2.0e-5), 0.002);
    int n_dark = 0;
    for (std::size_t i = 0; i < placed.sun.size(); ++i) {
        ASSERT_TRUE(placed.sun[i].has_value()) << i;
        EXPECT_NEAR(placed.sun[i]->cx, sun.cx, 0.1) << i;
        EXPECT_NEAR(placed.sun[i]->cy, sun.cy, 0.1) << i;
        EXPECT_NEAR(placed.sun[i]->r, sun.r, 1e-9) << i;
    }
    for (const auto p : series(moon_r).phase) n_dark += p == Phase::dark_disc;
    EXPECT_EQ(placed.n_by_moon, n_dark);
}

TEST(SunPlacement, PlacesAFrameWithoutAMoonOnThePathByTime) {
    SeriesReadings r;
    // A bracket: three frames a second apart, then a long wait; the cloudy frame is the second.
    const std::vector<double> t{0.0, 1.0, 2.0, 60.0};
    const std::vector<Circle> path{{100.0, 50.0, 120.0}, {}, {}, {160.0, 80.0, 120.0}};
    for (std::size_t i = 0; i < t.size(); ++i) {
        const bool seen = i == 0 || i == 3;
        r.phase.push_back(seen ? Phase::photosphere : Phase::dark_disc);
        r.time.push_back(t[i]);
        r.sun.push_back(seen ? std::optional<Circle>(path[i]) : std::nullopt);
        r.moon.push_back(std::nullopt);
        r.sun_quality.push_back(std::nullopt);
    }
    const SunPlacement placed = place_sun(r);
    EXPECT_FALSE(placed.index_as_time);
    EXPECT_EQ(placed.n_by_path, 2);
    ASSERT_TRUE(placed.sun[1] && placed.sun[2]);
    EXPECT_NEAR(placed.sun[1]->cx, 101.0, 1e-9);
    EXPECT_NEAR(placed.sun[1]->cy, 50.5, 1e-9);
    EXPECT_NEAR(placed.sun[2]->cx, 102.0, 1e-9);

    // Without a capture time on one frame, the index is the scale for all of them.
    r.time[3].reset();
    const SunPlacement by_index = place_sun(r);
    EXPECT_TRUE(by_index.index_as_time);
    ASSERT_TRUE(by_index.sun[1]);
    EXPECT_NEAR(by_index.sun[1]->cx, 120.0, 1e-9);
}

// Capture times that contradict the frames are caught and the frame order takes their place; a clock that is
// off by a constant is no contradiction. (Before, totality was placed on such times without a word: up to
// 162 px off.)
TEST(SunPlacement, CaptureTimesThatContradictTheFramesAreNotUsed) {
    using Kind = TimeConflict::Kind;
    struct Case {
        const char* what;
        std::function<void(std::vector<std::optional<double>>&)> tamper;
        std::optional<Kind> caught;
    };
    const auto each = [](auto f) {
        return [f](std::vector<std::optional<double>>& t) {
            for (std::size_t i = 0; i < t.size(); ++i) t[i] = f(i, *t[i]);
        };
    };
    const double base = 1.7e9;
    const Case cases[] = {
        {"as taken", [](auto&) {}, std::nullopt},
        {"clock a day and a minute off", each([](std::size_t, double v) { return v + 86460.0; }),
         std::nullopt},
        {"all within one second, sub-seconds kept",
         each([base](std::size_t i, double) { return base + 0.03 * static_cast<double>(i); }),
         Kind::too_fast},
        {"days apart",
         each([base](std::size_t i, double) { return base + 86400.0 * static_cast<double>(i); }),
         Kind::too_slow},
        {"reversed", [](auto& t) { std::reverse(t.begin(), t.end()); }, Kind::out_of_order},
        {"swapped in pairs",
         [](auto& t) {
             for (std::size_t i = 0; i + 1 < t.size(); i += 2) std::swap(t[i], t[i + 1]);
         },
         Kind::out_of_order},
        {"one frame in the year 9999", [](auto& t) { t[3] = 253402300799.0; }, Kind::out_of_order},
        // In order, but on another schedule: the partial phases squeezed before totality and stretched
        // after it, so that the moon's offset bends where it moves straight.
        {"in order, wrong schedule", each([base](std::size_t, double v) {
             const double u = v - base;
             return base + (u < 0.0 ? 0.25 * u : 2.5 * u);
         }),
         Kind::off_the_path},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SeriesReadings r = series(moon_r);
        c.tamper(r.time);
        const SunPlacement placed = place_sun(r);
        ASSERT_EQ(placed.time_conflict.has_value(), c.caught.has_value());
        EXPECT_EQ(placed.index_as_time, c.caught.has_value());
        if (c.caught) {
            EXPECT_EQ(placed.time_conflict->kind, *c.caught);
            EXPECT_FALSE(placed.time_conflict->frames.empty());
            continue;
        }
        for (std::size_t i = 0; i < placed.sun.size(); ++i) {
            ASSERT_TRUE(placed.sun[i].has_value()) << i;
            EXPECT_NEAR(placed.sun[i]->cx, sun.cx, 0.1) << i;
            EXPECT_NEAR(placed.sun[i]->cy, sun.cy, 0.1) << i;
        }
    }
}

}  // namespace
