// Following the body's motion: judged on made-up detection series whose faults are known frame by frame.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "series/motion_follow.hpp"
#include "series/motion_model.hpp"
#include "sun_align_core.hpp"

namespace sun_align {
namespace {

using Detections = std::vector<std::optional<Circle>>;

// A series of n detections of radius r: drift of `step` (share of r per frame) along a direction that turns
// by `turn_deg` over the series, uniform shake of +-`shake` (share of r) on each axis, seeded.
Detections drifting(int n, double r, double step, double turn_deg, double shake, unsigned seed) {
    std::mt19937 rng(seed);
    const auto uniform = [&](double a) {
        return a * (2.0 * static_cast<double>(rng()) / 4294967296.0 - 1.0);
    };
    Detections d;
    double x = 500.0;
    double y = 400.0;
    for (int i = 0; i < n; ++i) {
        d.push_back(Circle{x + uniform(shake * r), y + uniform(shake * r), r});
        const double a = (20.0 + turn_deg * i / std::max(1, n - 1)) * std::numbers::pi / 180.0;
        x += step * r * std::cos(a);
        y += step * r * std::sin(a);
    }
    return d;
}

void move(Detections& d, int frame, double dx, double dy) {
    d[static_cast<std::size_t>(frame)]->cx += dx;
    d[static_cast<std::size_t>(frame)]->cy += dy;
}

struct Case {
    std::string name;
    Detections detections;
    std::vector<int> rejected;  // every other frame with a detection must be accepted
    bool active = true;
};

std::vector<Case> cases() {
    const double r = 100.0;  // the floor is 2 px
    std::vector<Case> out;
    out.push_back({"still tracked mount with scatter", drifting(20, r, 0.0, 0.0, 0.003, 1), {}, false});
    out.push_back({"drift of a quarter of the floor stays with the plain filter",
                   drifting(20, r, 0.005, 0.0, 0.0, 2),
                   {},
                   false});
    out.push_back({"drift of half the floor with scatter", drifting(20, r, 0.01, 0.0, 0.004, 3), {}, true});
    out.push_back({"0.9 of the floor with 0.6 % scatter", drifting(16, r, 0.018, 0.0, 0.006, 4), {}, true});
    out.push_back({"3 % straight", drifting(20, r, 0.03, 0.0, 0.0, 5), {}, true});
    out.push_back({"10 % curved with 4 % shake", drifting(20, r, 0.10, 40.0, 0.04, 6), {}, true});
    out.push_back({"100 % curved with 4 % shake", drifting(20, r, 1.0, 40.0, 0.04, 7), {}, true});
    out.push_back({"40 % curved, short", drifting(6, r, 0.4, 30.0, 0.01, 8), {}, true});
    {
        Case c{"cloud over three frames", drifting(24, r, 0.10, 20.0, 0.01, 9), {10, 11, 12}};
        move(c.detections, 10, 9.0, -4.0);
        move(c.detections, 11, -6.0, -8.0);
        move(c.detections, 12, 5.0, 7.0);
        out.push_back(c);
    }
    {
        Case c{"one cloud and a branch with shake", drifting(24, r, 0.40, 10.0, 0.04, 10), {6, 15}};
        move(c.detections, 6, 25.0, 0.0);
        move(c.detections, 15, 0.0, -30.0);
        out.push_back(c);
    }
    {
        Case c{
            "horizon rising over the last frames", drifting(24, r, 0.03, 0.0, 0.005, 11), {20, 21, 22, 23}};
        for (int i = 20; i < 24; ++i) {
            move(c.detections, i, 0.0, -5.0 * (i - 19));  // more than the move limit of 2 px plus scatter
            c.detections[static_cast<std::size_t>(i)]->r -= 4.0 * (i - 19);
        }
        out.push_back(c);
    }
    {
        // The camera is knocked: its first frame is rejected, the new position followed from the next on.
        Case c{"bump", drifting(24, r, 0.10, 15.0, 0.01, 12), {9}};
        for (int i = 9; i < 24; ++i) move(c.detections, i, 30.0, -20.0);
        out.push_back(c);
    }
    {
        Case c{"bump with shake", drifting(24, r, 0.40, 15.0, 0.04, 13), {9}};
        for (int i = 9; i < 24; ++i) move(c.detections, i, -35.0, 25.0);
        out.push_back(c);
    }
    {
        Case c{"broken files between good frames", drifting(20, r, 0.10, 20.0, 0.02, 14), {}};
        for (const int i : {3, 4, 8, 12, 13, 14}) c.detections[static_cast<std::size_t>(i)].reset();
        out.push_back(c);
    }
    return out;
}

TEST(MotionModel, JudgesEveryFrameRelativeToTheTrend) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const detail::MotionModel model = detail::estimate_motion(c.detections, 3.0, 0.02);
        ASSERT_EQ(model.active, c.active);
        if (!model.active) continue;
        ASSERT_EQ(model.trend.size(), c.detections.size());
        const FilterResult result = detail::filter_following(c.detections, model, 0.1, 3.0, 0.02, 15);
        for (std::size_t i = 0; i < c.detections.size(); ++i) {
            const bool want_rejected = !c.detections[i] || std::find(c.rejected.begin(), c.rejected.end(),
                                                                     static_cast<int>(i)) != c.rejected.end();
            EXPECT_EQ(result.accepted[i], !want_rejected) << "frame " << i;
            ASSERT_TRUE(result.final_points[i].has_value());
            if (result.accepted[i]) {  // exactly its own detection
                EXPECT_EQ(result.final_points[i]->cx, c.detections[i]->cx);
                EXPECT_EQ(result.final_points[i]->cy, c.detections[i]->cy);
            }
        }
    }
}

TEST(MotionModel, FilledFramesLieOnTheMotionNotOnTheLastGoodFrame) {
    // A cloud in frame 10 of a body moving 30 px per frame: its filled position is where the body was.
    Detections d = drifting(20, 100.0, 0.3, 0.0, 0.0, 21);
    const Circle truth = *d[10];
    move(d, 10, 0.0, 40.0);
    const detail::MotionModel model = detail::estimate_motion(d, 3.0, 0.02);
    ASSERT_TRUE(model.active);
    const FilterResult result = detail::filter_following(d, model, 0.1, 3.0, 0.02, 15);
    EXPECT_FALSE(result.accepted[10]);
    EXPECT_NEAR(result.final_points[10]->cx, truth.cx, 0.01);
    EXPECT_NEAR(result.final_points[10]->cy, truth.cy, 0.01);
    EXPECT_NEAR(model.frame_step, 30.0, 1e-9);
}

TEST(MotionModel, TooFewDetectionsOrNoneLeaveTheModelOff) {
    for (const Detections& d : {Detections{}, Detections{std::nullopt, std::nullopt},
                                Detections{std::nullopt, Circle{10, 20, 30}, std::nullopt},
                                Detections{Circle{10, 20, 30}, std::nullopt, Circle{40, 20, 30}}}) {
        EXPECT_FALSE(detail::estimate_motion(d, 3.0, 0.02).active);
    }
}

TEST(MotionModel, CleanUpAroundTheTrendKeepsTheEndsOfADriftingPath) {
    // 15 frames moving 12 px each. Smoothed as it is, with sigma 2.5 the ends are pulled inwards by about
    // a step; around the trend they stay put. Excursion suppression marks the ends of a plain drift too.
    Detections d = drifting(15, 100.0, 0.12, 0.0, 0.0, 31);
    std::vector<Circle> path;
    for (const auto& c : d) path.push_back(*c);
    const detail::MotionModel model = detail::estimate_motion(d, 3.0, 0.02);
    ASSERT_TRUE(model.active);
    const auto end_shift = [&](const std::vector<Circle>& cleaned) {
        return std::max(
            std::hypot(cleaned.front().cx - path.front().cx, cleaned.front().cy - path.front().cy),
            std::hypot(cleaned.back().cx - path.back().cx, cleaned.back().cy - path.back().cy));
    };
    EXPECT_GT(end_shift(smooth_trajectory(path, 2.5)), 0.9 * 12.0);  // sigma / sqrt(2 pi) steps
    EXPECT_LT(end_shift(detail::with_trend(smooth_trajectory(detail::without_trend(path, model, 1.0), 2.5),
                                           model, 1.0)),
              1e-6);
    EXPECT_GT(end_shift(suppress_excursions(path, 5, 0.02)), 5.0);
    EXPECT_LT(end_shift(detail::with_trend(
                  suppress_excursions(detail::without_trend(path, model, 1.0), 5, 0.02), model, 1.0)),
              1e-6);
    // In full coordinates the trend is scaled by the reduction factor.
    std::vector<Circle> full = path;
    for (Circle& c : full) {
        c.cx *= 4.0;
        c.cy *= 4.0;
    }
    const auto flat = detail::without_trend(full, model, 4.0);
    for (std::size_t i = 1; i < flat.size(); ++i) {
        EXPECT_NEAR(flat[i].cx, flat[0].cx, 1e-6);
        EXPECT_NEAR(flat[i].cy, flat[0].cy, 1e-6);
    }
}

}  // namespace
}  // namespace sun_align
