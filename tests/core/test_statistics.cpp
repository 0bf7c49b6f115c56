// The shared robust statistics (medians, move limits, which circle counts) and the reduced-to-full rule.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "sun_align/coordinates.hpp"
#include "sun_align_core.hpp"

namespace sun_align {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The two medians treat an empty list differently: this one throws Error, while upper_median
// returns NaN.
TEST(Statistics, MedianOfOddAndEvenCounts) {
    EXPECT_DOUBLE_EQ(median({3.0, 1.0, 2.0}), 2.0);
    // Sorted, the middle pair is the third and fourth values, both 100, so the two 80s do not pull
    // the result down.
    EXPECT_DOUBLE_EQ(median({100, 100, 100, 100, 80, 80}), 100.0);
    EXPECT_DOUBLE_EQ(median({50, 100}), 75.0);
    EXPECT_THROW(median({}), Error);
}

TEST(Statistics, UpperMedianTakesASampleAndIsNaNWhenEmpty) {
    struct Case {
        std::vector<double> in;
        double out;
    };
    // With n values in ascending order the expected result sits at index n / 2: 1, 2, 3, 4 gives
    // index 2, which is 3.0.
    const Case cases[] = {{{3.0, 1.0, 2.0}, 2.0},
                          {{50.0, 100.0}, 100.0},  // the upper of the two, not their mean
                          {{4.0, 1.0, 3.0, 2.0}, 3.0},
                          {{-1.0}, -1.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        // Exact comparison holds because the result is one of the inputs, with no averaging to
        // round it.
        EXPECT_EQ(upper_median(c.in), c.out);
    }
    // NaN compares unequal even to itself, so an equality check could not pass here.
    EXPECT_TRUE(std::isnan(upper_median({})));
}

TEST(Statistics, UsableNeedsFiniteValuesAndAPositiveRadius) {
    struct Case {
        Circle c;
        bool usable;
    };
    // Each rejected row spoils one value of an otherwise good circle. Infinity needs its own rows
    // because an infinite radius would pass a plain r > 0 test.
    const Case cases[] = {{{1.0, 2.0, 3.0}, true},  {{1.0, 2.0, 0.0}, false}, {{1.0, 2.0, -3.0}, false},
                          {{nan, 2.0, 3.0}, false}, {{1.0, inf, 3.0}, false}, {{1.0, 2.0, nan}, false},
                          {{1.0, 2.0, inf}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.c.cx << ", " << c.c.cy << ", " << c.c.r);
        EXPECT_EQ(usable(c.c), c.usable);
    }
}

// The filter's limit keeps a NaN so that nothing passes it; the motion model's stays finite. The two agree
// wherever every value is an ordinary number.
TEST(Statistics, MoveLimitsDifferOnlyWhereAValueIsNotANumber) {
    struct Case {
        const char* name;
        double factor, step, floor;
        double limit;         // move_limit
        double finite_limit;  // finite_move_limit
    };
    // The ordinary rows follow max(factor * step, floor): 3 * 2 = 6 beats 1, while 3 * 0.1 = 0.3
    // loses to it. A zero step must yield the floor even with an infinite factor, although inf * 0
    // is NaN in floating point. Where the product is not finite, finite_move_limit falls back to
    // the floor; where the floor is NaN, it keeps the product, 6.
    const Case cases[] = {
        {"step wins", 3.0, 2.0, 1.0, 6.0, 6.0},
        {"floor wins", 3.0, 0.1, 1.0, 1.0, 1.0},
        {"zero step leaves the floor", inf, 0.0, 1.0, 1.0, 1.0},
        {"infinite factor", inf, 2.0, 1.0, inf, 1.0},
        {"NaN factor", nan, 2.0, 1.0, nan, 1.0},
        {"NaN step", 3.0, nan, 1.0, nan, 1.0},
        {"NaN floor", 3.0, 2.0, nan, nan, 6.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double limit = move_limit(c.factor, c.step, c.floor);
        const double finite_limit = finite_move_limit(c.factor, c.step, c.floor);
        if (std::isnan(c.limit)) {
            EXPECT_TRUE(std::isnan(limit)) << limit;
        } else {
            // Equality also accepts the infinite limit, where a tolerance check would compute inf
            // - inf and get NaN.
            EXPECT_EQ(limit, c.limit);
        }
        EXPECT_EQ(finite_limit, c.finite_limit);
    }
}

TEST(Coordinates, ReducedToFullUnderBothGrids) {
    struct Case {
        int f;
        ReducedGrid grid;
        Circle full;
    };
    const Circle reduced{10.25, 20.5, 7.0};
    // Both grids multiply the radius by f, but pixel_centres also shifts the centre by (f - 1) /
    // 2. For f = 4, cx is 4 * 10.25 + 1.5 = 42.5; for f = 1 the shift is zero and the grids agree.
    const Case cases[] = {
        {1, ReducedGrid::scaled, {10.25, 20.5, 7.0}},
        {1, ReducedGrid::pixel_centres, {10.25, 20.5, 7.0}},
        {2, ReducedGrid::scaled, {20.5, 41.0, 14.0}},
        {2, ReducedGrid::pixel_centres, {21.0, 41.5, 14.0}},
        {4, ReducedGrid::scaled, {41.0, 82.0, 28.0}},
        {4, ReducedGrid::pixel_centres, {42.5, 83.5, 28.0}},
        {8, ReducedGrid::pixel_centres, {85.5, 167.5, 56.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "f=" << c.f << " pixel_centres=" << (c.grid == ReducedGrid::pixel_centres));
        const Circle full = reduced_to_full(reduced, c.f, c.grid);
        // The inputs and factors are exact in binary, so no tolerance is needed.
        EXPECT_EQ(full.cx, c.full.cx);
        EXPECT_EQ(full.cy, c.full.cy);
        EXPECT_EQ(full.r, c.full.r);
        if (c.grid == ReducedGrid::scaled) {
            // full_to_reduced is given no grid, so the round trip is checked for scaled alone,
            // which has no shift to undo.
            const Circle back = full_to_reduced(full, c.f);
            EXPECT_EQ(back.cx, reduced.cx);
            EXPECT_EQ(back.cy, reduced.cy);
            EXPECT_EQ(back.r, reduced.r);
        }
    }
}

}  // namespace
}  // namespace sun_align
