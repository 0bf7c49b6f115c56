// Trajectory clean-up: excursion bridging against windowed medians, and Gaussian smoothing.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

#include "sun_align_core.hpp"

namespace sun_align {
namespace {

// Bridged values are one interpolation step from exact decimals.
constexpr double kBridgeTol = 1e-9;
// Smoothed values are compared to six decimals.
constexpr double kSixDecimals = 5e-7;

// Builds a track that moves only in x. With the default radius of 50, the share of 0.02 used in
// the excursion test gives a tolerance of 0.02 * 50 = 1 pixel, which the excursion series are laid
// out around.
std::vector<Circle> along_x(const std::vector<double>& xs, double cy = 50.0, double r = 50.0) {
    std::vector<Circle> p;
    for (double x : xs) p.push_back({x, cy, r});
    return p;
}

// Compares centre and radius point by point; a `tol` of 0.0 demands equal values.
void expect_near(const std::vector<Circle>& actual, const std::vector<Circle>& expected, double tol) {
    // A size mismatch must end the helper here, or the loop would index past the shorter vector.
    // ASSERT leaves only this function, so the calling test carries on.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(actual[i].cx, expected[i].cx, tol);
        EXPECT_NEAR(actual[i].cy, expected[i].cy, tol);
        EXPECT_NEAR(actual[i].r, expected[i].r, tol);
    }
}

struct ExcursionCase {
    const char* name;
    std::vector<Circle> points;
    int window;
    // Radius the tolerance is a share of; when empty, the series' median radius serves instead.
    std::optional<double> ref_r;
    std::vector<Circle> expected;
};

// The window is centred on each point and cut at the ends of the series. In ToleranceIsStrict the
// first window is {100, 101, 102} with median 101, so 100 is off by exactly 1 and stays, while 108
// is 3 away from its median 105 and becomes 104, midway between 103 and 105. RadiusIsBridgedToo
// shows that the radius does not mark a point: radii of 50 stay although the median is 56.
std::vector<ExcursionCase> excursion_cases() {
    const auto short_trip = along_x({100, 100, 100, 100, 106, 108, 100, 100, 100});
    const auto flat9 = along_x(std::vector<double>(9, 100.0));
    // With window 21 each point sees the whole series, whose median is 104.5. Only 104 and 105 lie
    // within 1 pixel of it, so the runs on either side have one unmarked neighbour each and take
    // its value.
    const auto drift = along_x({100, 101, 102, 103, 104, 105, 106, 107, 108, 109});
    // Steps of 1.5 make the cut window matter: the first point sees {100, 101.5, 103} and is 1.5
    // from the median, whereas the second sees four points with median 102.25 and is only 0.75
    // away.
    const auto drift15 = along_x({100, 101.5, 103, 104.5, 106, 107.5, 109, 110.5});
    // The deviation of 1.5 lies between the tolerances for the two reference radii: 1 pixel for 50
    // and 2 pixels for 100.
    const auto off_by_1_5 = along_x({100, 100, 100, 101.5, 100, 100, 100});
    // The median centre is (5, 10), taken per coordinate, and no point is nearer to it than 5
    // pixels. With every point marked there is nothing to interpolate from.
    const std::vector<Circle> all_out = {{0, 0, 50}, {10, 0, 50}, {0, 10, 50}, {10, 10, 50}, {5, 20, 50}};
    return {
        {"FewerThanFivePointsUnchanged", along_x({0, 500, -300, 80}), 21, std::nullopt,
         along_x({0, 500, -300, 80})},
        {"ShortTripInShortSeriesIsBridged", short_trip, 21, std::nullopt, flat9},
        {"EvenWindowActsAsNextOdd", short_trip, 20, std::nullopt, flat9},
        {"WindowOfOneMarksNothing", short_trip, 1, std::nullopt, short_trip},
        {"WindowBelowOneActsAsOne", short_trip, 0, std::nullopt, short_trip},
        {"NegativeWindowActsAsOne", short_trip, -7, std::nullopt, short_trip},
        {"DriftRunsAtBothEndsTakeNearestUnmarked", drift, 21, std::nullopt,
         along_x({104, 104, 104, 104, 104, 105, 105, 105, 105, 105})},
        {"DriftWithWindowThreeUnchanged", drift, 3, std::nullopt, drift},
        {"DriftWithWindowFiveUnchanged", drift, 5, std::nullopt, drift},
        {"CutWindowsMarkTheEnds", drift15, 5, std::nullopt,
         along_x({101.5, 101.5, 103, 104.5, 106, 107.5, 109, 109})},
        {"ToleranceIsStrict", along_x({100, 101, 102, 103, 108, 105, 106, 107}), 5, std::nullopt,
         along_x({100, 101, 102, 103, 104, 105, 106, 107})},
        {"RadiusIsBridgedToo",
         {{100, 50, 50},
          {100, 50, 50},
          {100, 50, 50},
          {108, 50, 60},
          {100, 50, 56},
          {100, 50, 56},
          {100, 50, 56}},
         21,
         std::nullopt,
         {{100, 50, 50},
          {100, 50, 50},
          {100, 50, 50},
          {100, 50, 53},
          {100, 50, 56},
          {100, 50, 56},
          {100, 50, 56}}},
        {"GivenReferenceRadiusWidensTolerance", off_by_1_5, 21, 100.0, off_by_1_5},
        {"MedianRadiusAsReference", off_by_1_5, 21, std::nullopt, along_x(std::vector<double>(7, 100.0))},
        {"EveryPointMarkedTakesLastPoint", all_out, 21, std::nullopt,
         std::vector<Circle>(5, Circle{5, 20, 50})},
    };
}

TEST(SuppressExcursions, WorkedSeriesGiveExpectedResults) {
    for (const ExcursionCase& c : excursion_cases()) {
        SCOPED_TRACE(c.name);
        expect_near(suppress_excursions(c.points, c.window, 0.02, c.ref_r), c.expected, kBridgeTol);
    }
}

// Smoothing a unit impulse lays the kernel's weights out, so they can be read directly.
std::vector<double> impulse_response(std::size_t n, std::size_t at, double sigma) {
    // Everything but the impulse is zero, including the end points, so values repeated beyond the
    // ends add nothing to the weights read out. `at` must be below `n` and away from the ends.
    std::vector<Circle> p(n, Circle{0, 0, 0});
    p[at].cx = 1.0;
    std::vector<double> out;
    for (const Circle& c : smooth_trajectory(p, sigma)) out.push_back(c.cx);
    return out;
}

TEST(SmoothTrajectory, WeightsFollowCutHalfWidthAndGivenSigma) {
    const struct {
        const char* name;
        std::size_t n;
        std::size_t at;
        double sigma;
        std::vector<double> expected;
    } cases[] = {
        {"SigmaOneSixPointsCutToTwo", 6, 2, 1.0, {0.054489, 0.244201, 0.402620, 0.244201, 0.054489, 0.0}},
        {"ThreePointsHalfWidthOne", 3, 1, 2.5, {0.324329, 0.351342, 0.324329}},
        {"HugeSigmaGivesEqualWeights", 5, 2, 1e300, {0.2, 0.2, 0.2, 0.2, 0.2}},
        {"TinySigmaKeepsThePoint", 5, 2, 1e-300, {0, 0, 1, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto w = impulse_response(c.n, c.at, c.sigma);
        ASSERT_EQ(w.size(), c.expected.size());
        for (std::size_t i = 0; i < w.size(); ++i) EXPECT_NEAR(w[i], c.expected[i], kSixDecimals) << i;
    }
    // 3 * 2.5 = 7.5 rounds to 8, exactly the distance from the middle to either end, so a
    // half-width of 7 would leave both end values at zero.
    const auto w17 = impulse_response(17, 8, 2.5);
    EXPECT_NEAR(w17.front(), 0.000954, kSixDecimals);
    EXPECT_NEAR(w17.back(), 0.000954, kSixDecimals);
    EXPECT_NEAR(w17[8], 0.159676, kSixDecimals);
}

TEST(SmoothTrajectory, HalfWidthRoundsHalfToEvenAndIsCut) {
    const struct {
        double sigma;
        std::size_t n;
        long half_width;
    } cases[] = {{2.5, 41, 8}, {1.5, 41, 4},  {1.0, 41, 3}, {0.5, 41, 2}, {0.1, 41, 1},
                 {1.5, 10, 4}, {40.0, 10, 4}, {40.0, 4, 1}, {0.4, 3, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "sigma " << c.sigma << ", n " << c.n);
        // The middle, or the lower of two middles, leaves room for the widest permitted kernel on
        // both sides.
        const std::size_t at = (c.n - 1) / 2;
        const auto w = impulse_response(c.n, at, c.sigma);
        for (std::size_t i = 0; i < c.n; ++i) {
            // Both are made signed first, since an unsigned difference would wrap left of the
            // impulse.
            const long offset = static_cast<long>(i) - static_cast<long>(at);
            // Compared with zero and not a tolerance: for sigma 0.1 the weight at offset 1 is
            // about exp(-50), tiny but still positive.
            EXPECT_EQ(w[i] > 0.0, std::abs(offset) <= c.half_width) << i;
        }
    }
}

// Beyond the ends the end value is repeated. For {0, 1, 2, 3, 4} the first result is 0.244201 * 1
// + 0.054489 * 2 = 0.353179, as the repeated zeros add nothing.
TEST(SmoothTrajectory, WorkedSeriesToSixDecimals) {
    const struct {
        const char* name;
        std::vector<double> xs;
        double sigma;
        std::vector<double> expected;
    } cases[] = {
        {"Step", {0, 0, 0, 10, 10, 10}, 1.0, {0, 0.544887, 2.986900, 7.013100, 9.455113, 10}},
        {"EndsPulledInwards", {0, 1, 2, 3, 4}, 1.0, {0.353179, 1.054489, 2.0, 2.945511, 3.646821}},
        {"ConstantStays",
         {7.25, 7.25, 7.25, 7.25, 7.25, 7.25, 7.25},
         2.5,
         {7.25, 7.25, 7.25, 7.25, 7.25, 7.25, 7.25}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The constant cy and r must come through unchanged while cx is smoothed.
        const auto out = smooth_trajectory(along_x(c.xs, 40.0, 60.0), c.sigma);
        ASSERT_EQ(out.size(), c.expected.size());
        for (std::size_t i = 0; i < out.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_NEAR(out[i].cx, c.expected[i], kSixDecimals);
            EXPECT_NEAR(out[i].cy, 40.0, kBridgeTol);
            EXPECT_NEAR(out[i].r, 60.0, kBridgeTol);
        }
    }
}

// Negative infinity counts as not positive and returns the series as it is. Two points are also
// returned unchanged for an infinite sigma, which a longer series rejects with an error.
TEST(SmoothTrajectory, NoSmoothingForShortSeriesOrSigmaNotPositive) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const auto five = along_x({0, 9, 3, 7, 1});
    const auto two = along_x({0, 9});
    for (double sigma : {0.0, -1.0, -kInf}) {
        SCOPED_TRACE(sigma);
        expect_near(smooth_trajectory(five, sigma), five, 0.0);
    }
    expect_near(smooth_trajectory(two, 2.5), two, 0.0);
    expect_near(smooth_trajectory(two, kInf), two, 0.0);
}

TEST(SmoothTrajectory, SigmaNotFiniteThrowsWithMessage) {
    // Five points, because a series of two would be returned before sigma could raise the error.
    const auto five = along_x({0, 9, 3, 7, 1});
    const struct {
        double sigma;
        const char* message;
    } cases[] = {{std::numeric_limits<double>::infinity(),
                  "Glättung: Sigma muss eine endliche Zahl sein (erhalten: inf)"},
                 {std::numeric_limits<double>::quiet_NaN(),
                  "Glättung: Sigma muss eine endliche Zahl sein (erhalten: nan)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            (void)smooth_trajectory(five, c.sigma);
            // Records the failure without leaving the test, so the remaining case still runs.
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

}  // namespace
}  // namespace sun_align
