// Circle fitting: algebraic fit, trimmed fit, centre at a fixed radius.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "sun_align_core.hpp"

namespace {

using sun_align::Circle;
using Points = std::vector<cv::Point2d>;

// Exact input points leave only the rounding of the solves.
constexpr double rounding_tol = 1e-9;

Points arc(double cx, double cy, double r, double from_deg, double to_deg, int n) {
    Points pts;
    for (int i = 0; i < n; ++i) {
        const double t = (from_deg + (to_deg - from_deg) * i / (n - 1)) * std::numbers::pi / 180.0;
        pts.emplace_back(cx + r * std::cos(t), cy + r * std::sin(t));
    }
    return pts;
}

// A crescent's hull: 60 points over a 120 degree arc of radius 100 around (0, 0), and 20 points that
// divide the chord between the arc's ends into 21 equal parts.
Points arc_with_chord() {
    Points pts = arc(0.0, 0.0, 100.0, -60.0, 60.0, 60);
    const cv::Point2d a = pts.front();
    const cv::Point2d b = pts.back();
    for (int i = 1; i <= 20; ++i) pts.push_back(a + (b - a) * (i / 21.0));
    return pts;
}

void expect_circle(const Circle& c, double cx, double cy, double r, double tol) {
    EXPECT_NEAR(c.cx, cx, tol);
    EXPECT_NEAR(c.cy, cy, tol);
    EXPECT_NEAR(c.r, r, tol);
}

TEST(FitCircleLsq, PointsOnCircleGiveThatCircle) {
    const Points pts = arc(312.25, -47.5, 81.0, 0.0, 350.0, 36);
    expect_circle(sun_align::fit_circle_lsq(pts), 312.25, -47.5, 81.0, rounding_tol);
    const auto robust = sun_align::robust_circle_fit(pts);
    ASSERT_TRUE(robust.has_value());
    expect_circle(*robust, 312.25, -47.5, 81.0, rounding_tol);
}

TEST(FitCircleLsq, CollinearPointsGiveNumbersWithoutFailing) {
    // Rank-deficient system: the minimum-norm solution still exists.
    const Points pts = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
    const Circle c = sun_align::fit_circle_lsq(pts);
    EXPECT_TRUE(std::isfinite(c.cx));
    EXPECT_TRUE(std::isfinite(c.cy));
}

TEST(RobustCircleFit, ArcWithChordRecoversArcCircleInAnyOrder) {
    Points pts = arc_with_chord();
    const Circle first = sun_align::fit_circle_lsq(pts);
    EXPECT_NEAR(std::hypot(first.cx, first.cy), 42.0, 1.0);  // the chord pulls the plain fit far off
    EXPECT_NEAR(first.r, 65.0, 1.0);

    std::mt19937 rng(7);
    for (int order = 0; order < 4; ++order) {
        SCOPED_TRACE(order);
        const auto fit = sun_align::robust_circle_fit(pts);
        ASSERT_TRUE(fit.has_value());
        expect_circle(*fit, 0.0, 0.0, 100.0, rounding_tol);
        if (order == 0) {
            std::reverse(pts.begin(), pts.end());
        } else {
            std::shuffle(pts.begin(), pts.end(), rng);
        }
    }
}

TEST(RobustCircleFit, TooFewPointsOrNoIterationsGiveAbsent) {
    const Points eight = arc(0, 0, 10, 0, 315, 8);
    EXPECT_FALSE(sun_align::robust_circle_fit(Points(eight.begin(), eight.begin() + 7)).has_value());
    EXPECT_FALSE(sun_align::robust_circle_fit(eight, 0).has_value());
    EXPECT_FALSE(sun_align::robust_circle_fit({}).has_value());
}

TEST(RobustCircleFit, EightPointsGiveOneFit) {
    // Not on one circle, so a second fit on fewer points would differ from the first.
    Points pts = arc(0, 0, 10, 0, 315, 8);
    pts[3].x += 1.5;
    const auto fit = sun_align::robust_circle_fit(pts);
    ASSERT_TRUE(fit.has_value());
    const Circle single = sun_align::fit_circle_lsq(pts);
    EXPECT_EQ(fit->cx, single.cx);
    EXPECT_EQ(fit->cy, single.cy);
    EXPECT_EQ(fit->r, single.r);
}

// The n best points of `pts` for circle `c`.
Points best_points(const Points& pts, const Circle& c, std::size_t n) {
    Points sorted = pts;
    std::sort(sorted.begin(), sorted.end(), [&](const cv::Point2d& a, const cv::Point2d& b) {
        return std::abs(std::hypot(a.x - c.cx, a.y - c.cy) - c.r) <
               std::abs(std::hypot(b.x - c.cx, b.y - c.cy) - c.r);
    });
    sorted.resize(n);
    return sorted;
}

TEST(RobustCircleFit, NinetyPointsKeepSixtyTwoAfterFirstTrim) {
    // 90 * 0.7 is 62.99999999999999 in doubles.
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0.0, 2.0);
    Points pts = arc(50, 60, 40, 0, 356, 90);
    for (auto& p : pts) p += cv::Point2d(noise(rng), noise(rng));

    const auto fit = sun_align::robust_circle_fit(pts, 2, 0.7);
    ASSERT_TRUE(fit.has_value());
    const Circle first = sun_align::fit_circle_lsq(pts);
    const Circle on62 = sun_align::fit_circle_lsq(best_points(pts, first, 62));
    const Circle on63 = sun_align::fit_circle_lsq(best_points(pts, first, 63));
    ASSERT_GT(std::abs(on62.cx - on63.cx), 1e-6);  // the fixture tells the two counts apart
    expect_circle(*fit, on62.cx, on62.cy, on62.r, rounding_tol);
}

TEST(RefineCenterFixedRadius, FewerThanFivePointsReturnStartUnchanged) {
    const Points pts = arc(0, 0, 50, 0, 90, 4);
    const cv::Point2d c = sun_align::refine_center_fixed_radius(pts, 3.25, -1.5, 50.0);
    EXPECT_EQ(c.x, 3.25);
    EXPECT_EQ(c.y, -1.5);
}

TEST(RefineCenterFixedRadius, ShortArcWithKnownRadiusFindsCentre) {
    const double r = 120.0;
    const Points pts = arc(500.0, 400.0, r, -40.0, 40.0, 21);  // every 4 degrees
    const cv::Point2d c = sun_align::refine_center_fixed_radius(pts, 503.0, 403.0, r);
    EXPECT_NEAR(c.x, 500.0, rounding_tol);
    EXPECT_NEAR(c.y, 400.0, rounding_tol);
}

TEST(RefineCenterFixedRadius, StartOnAPointStaysFinite) {
    Points pts = arc(0.0, 0.0, 30.0, -40.0, 40.0, 21);
    const cv::Point2d start = pts[10];
    const cv::Point2d c = sun_align::refine_center_fixed_radius(pts, start.x, start.y, 30.0);
    EXPECT_TRUE(std::isfinite(c.x));
    EXPECT_TRUE(std::isfinite(c.y));
}

TEST(RefineCenterFixedRadius, SingularSystemTakesNoStepAndReturnsStart) {
    // All points on the horizontal line through the start: J^T J has a zero row.
    const Points pts = {{-20, 5}, {-10, 5}, {7, 5}, {15, 5}, {30, 5}};
    const cv::Point2d c = sun_align::refine_center_fixed_radius(pts, 1.0, 5.0, 12.0);
    EXPECT_EQ(c.x, 1.0);
    EXPECT_EQ(c.y, 5.0);
}

TEST(RefineCenterFixedRadius, TrimmingDropsOutliersOfACrescent) {
    Points pts = arc_with_chord();
    const cv::Point2d c = sun_align::refine_center_fixed_radius(pts, 5.0, -4.0, 100.0);
    // The chord points lie up to 50 inside the circle; after the trims only arc points remain.
    EXPECT_NEAR(c.x, 0.0, rounding_tol);
    EXPECT_NEAR(c.y, 0.0, rounding_tol);
}

TEST(CircleFitting, InputPointsAreNotChanged) {
    const Points pts = arc_with_chord();
    const Points copy = pts;
    (void)sun_align::robust_circle_fit(pts);
    (void)sun_align::refine_center_fixed_radius(pts, 1, 1, 100);
    EXPECT_EQ(pts, copy);
}

}  // namespace
