// The time left of a run's stage, as the driver's bar and the window show it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "sun_align/time_left.hpp"

namespace {

using sun_align::pace_after;
using sun_align::seconds_left;
using sun_align::StagePace;

struct LeftCase {
    const char* what;
    int first_done;
    double start_s;
    int done;
    int total;
    double now_s;
    std::optional<double> left;
};

class TimeLeft : public ::testing::TestWithParam<LeftCase> {};

TEST_P(TimeLeft, FollowsTheRateSinceTheStagesFirstReport) {
    const LeftCase& c = GetParam();
    const StagePace pace{"detect", c.first_done, c.start_s};
    const auto left = seconds_left(pace, c.done, c.total, c.now_s);
    ASSERT_EQ(left.has_value(), c.left.has_value()) << c.what;
    if (left) {
        EXPECT_DOUBLE_EQ(*left, *c.left) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimeLeft,
    ::testing::Values(
        // 10 results in 5 s after the first: 0.5 s each, 89 to go.
        LeftCase{"steady", 1, 100.0, 11, 100, 105.0, 44.5},
        // The wait for the first result is not charged: it came at 100 s, the stage began long before.
        LeftCase{"first result excluded", 5, 100.0, 6, 10, 101.0, 4.0},
        LeftCase{"no result beyond the first", 3, 100.0, 3, 10, 150.0, std::nullopt},
        LeftCase{"too short to judge", 0, 100.0, 2, 10, 100.1, std::nullopt},
        LeftCase{"complete", 0, 100.0, 10, 10, 120.0, std::nullopt},
        LeftCase{"clock went backwards", 0, 100.0, 2, 10, 99.0, std::nullopt}));

TEST(StagePace, ANewStageStartsANewMeasurementTheSameStageKeepsIt) {
    StagePace pace = pace_after({}, "detect", 1, 10.0);
    EXPECT_EQ(pace.stage, "detect");
    EXPECT_EQ(pace.first_done, 1);
    EXPECT_DOUBLE_EQ(pace.start_s, 10.0);
    pace = pace_after(pace, "detect", 7, 14.0);
    EXPECT_EQ(pace.first_done, 1);
    EXPECT_DOUBLE_EQ(pace.start_s, 10.0);
    pace = pace_after(pace, "align", 1, 20.0);
    EXPECT_EQ(pace.stage, "align");
    EXPECT_EQ(pace.first_done, 1);
    EXPECT_DOUBLE_EQ(pace.start_s, 20.0);
    // The align stage's rate, not the detection's: 2 results in 2 s, 8 to go.
    EXPECT_DOUBLE_EQ(*seconds_left(pace, 3, 11, 22.0), 8.0);
}

}  // namespace
