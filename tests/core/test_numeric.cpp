// Rounding and number formatting rules.
#include <gtest/gtest.h>

#include <limits>

#include "sun_align_core.hpp"

namespace sun_align {
namespace {

// Checks that ties round to the even neighbour, that values without an integer are refused, and
// how doubles and padded integers are written as text.
TEST(Numeric, RoundsHalfToEven) {
    struct Case {
        double in;
        long long out;
    };
    constexpr Case cases[] = {{2.5, 2}, {3.5, 4}, {-2.5, -2}, {-3.5, -4}, {0.49999, 0},  {1437.5, 1438},
                              {7.5, 8}, {0.3, 0}, {4.5, 4},   {-0.5, 0},  {1.0000001, 1}};
    for (auto c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(round_half_even(c.in), c.out);
    }
}

TEST(Numeric, RoundingRefusesValuesWithoutAnInteger) {
    EXPECT_THROW(round_half_even(std::numeric_limits<double>::quiet_NaN()), Error);
    EXPECT_THROW(round_half_even(std::numeric_limits<double>::infinity()), Error);
    // Finite, but far beyond the range of long long.
    EXPECT_THROW(round_half_even(1e300), Error);
}

TEST(TextFormat, ShortestRoundTripKeepsOneDecimal) {
    struct Case {
        double in;
        const char* out;
    };
    // 0.1 + 0.2 needs 17 digits to read back as the same double. Whole numbers gain ".0", the
    // exponent form and inf do not.
    const Case cases[] = {{3.0, "3.0"},    {2.5, "2.5"},
                          {0.1, "0.1"},    {5.0, "5.0"},
                          {-1.0, "-1.0"},  {0.1 + 0.2, "0.30000000000000004"},
                          {1e20, "1e+20"}, {std::numeric_limits<double>::infinity(), "inf"}};
    for (auto c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(format_shortest(c.in), c.out);
    }
}

TEST(TextFormat, FixedAndZeroPadded) {
    // 2.25 is exact in binary, so this is a true tie and goes to the even digit.
    EXPECT_EQ(format_fixed(2.25, 1), "2.2");
    EXPECT_EQ(format_fixed(12.3456, 2), "12.35");
    // The width is a minimum: 120 fills it and 5 in width 1 gains nothing.
    EXPECT_EQ(format_zero_padded(7, 3), "007");
    EXPECT_EQ(format_zero_padded(120, 3), "120");
    EXPECT_EQ(format_zero_padded(5, 1), "5");
}

}  // namespace
}  // namespace sun_align
