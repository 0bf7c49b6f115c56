// Plausibility filter: judging against the accepted trend, the local rescue, filling and leaving out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "series/plausibility_filter_seeded.hpp"
#include "sun_align_core.hpp"

namespace sun_align {
namespace {

using Detections = std::vector<std::optional<Circle>>;
constexpr std::nullopt_t kNone = std::nullopt;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Filled positions are one interpolation step away from exact decimal values.
constexpr double kFillTol = 1e-9;

std::vector<bool> flags(const std::string& pattern) {
    std::vector<bool> out;
    for (char c : pattern) out.push_back(c == '1');
    return out;
}

struct FilterCase {
    const char* name;
    Detections detections;
    std::vector<Circle> expected_points;  // every frame's position after filling
    std::string expected_accepted;        // '1' accepted, '0' not
    std::string expected_skip_1;          // compute_skip_mask with min_run_length 1
    std::string expected_skip_2;          // ... with 2
    double radius_thresh = 0.1;
    double disp_factor = 3.0;
    int history = 15;
};

// Frames along a line: cx = cx0 + dx * i, fixed cy and r; `absent` frames have no detection.
Detections line(int n, double cx0, double dx, double cy, double r, std::vector<int> absent = {}) {
    Detections d;
    for (int i = 0; i < n; ++i) d.push_back(Circle{cx0 + dx * i, cy, r});
    for (int i : absent) d[static_cast<std::size_t>(i)] = std::nullopt;
    return d;
}

std::vector<Circle> positions(int n, double cx0, double dx, double cy, double r) {
    std::vector<Circle> p;
    for (int i = 0; i < n; ++i) p.push_back({cx0 + dx * i, cy, r});
    return p;
}

std::vector<FilterCase> filter_cases() {
    std::vector<FilterCase> cases;
    cases.push_back(
        {"GapsAtBothEnds",
         {kNone, Circle{100, 100, 50}, Circle{100.5, 100, 50}, kNone, Circle{101.5, 100, 50}, kNone},
         {{100, 100, 50},
          {100, 100, 50},
          {100.5, 100, 50},
          {101, 100, 50},
          {101.5, 100, 50},
          {101.5, 100, 50}},
         "011010",
         "100101",
         "000000"});
    {
        Detections d = line(8, 200, 0, 150, 100);
        for (std::size_t i = 5; i < 8; ++i) d[i]->cx = 210;
        std::vector<Circle> p = positions(8, 200, 0, 150, 100);
        for (std::size_t i = 5; i < 8; ++i) p[i].cx = 210;
        p[5].cx = 205;
        cases.push_back(
            {"LastingShiftIsRescuedFromItsSecondFrame", d, p, "11111011", "00000100", "00000000"});
    }
    {
        Detections d = line(7, 200, 0, 150, 100);
        d[3]->r = 80;
        cases.push_back({"IsolatedWrongRadiusIsFilled", d, positions(7, 200, 0, 150, 100), "1110111",
                         "0001000", "0000000"});
    }
    {
        Detections d = line(10, 200, 0, 150, 100);
        for (std::size_t i = 4; i < 7; ++i) d[i]->r = 80;
        std::vector<Circle> p = positions(10, 200, 0, 150, 100);
        for (std::size_t i = 5; i < 7; ++i) p[i].r = 80;
        p[4].r = 90;
        cases.push_back(
            {"WrongSizeThatLastsBecomesTheTrend", d, p, "1111011111", "0000100000", "0000000000"});
    }
    {
        Detections d = line(9, 200, 0, 150, 0);
        for (std::size_t i = 0; i < 8; ++i) d[i]->r = 100.0 - 6.0 * static_cast<double>(i);
        d[8]->r = 52;
        std::vector<Circle> p;
        for (const auto& c : d) p.push_back(*c);
        p[8].r = 58;
        cases.push_back(
            {"SteadySizeChangeIsFollowedByTheRescue", d, p, "111111110", "000000001", "000000000"});
    }
    {
        Detections d = line(6, 200, 0, 150, 100);
        d[0] = Circle{300, 200, 50};
        std::vector<Circle> p = positions(6, 200, 0, 150, 100);
        p[0] = {300, 200, 50};
        p[1] = {250, 175, 75};
        cases.push_back({"MisdetectedFirstFrameIsKept", d, p, "101111", "010000", "000000"});
    }
    cases.push_back({"BodyTakenBackAfterGap", line(16, 100, 1, 150, 100, {10, 11, 12, 13}),
                     positions(16, 100, 1, 150, 100), "1111111111000001", "0000000000111110",
                     "0000000000111110"});
    {
        // With a history of one the next limit shows the rescued step: 1 gives 3, the gap's 6 would give 18.
        Detections d = line(17, 100, 1, 150, 100, {10, 11, 12, 13});
        d[16]->cx = 118.5;
        std::vector<Circle> p = positions(17, 100, 1, 150, 100);
        p[16].cx = 115;
        cases.push_back({"RescueRecordsLocalStepNotGap", d, p, "11111111110000010", "00000000001111101",
                         "00000000001111100", 0.1, 3.0, 1});
    }
    cases.push_back({"MotionFromStartBeyondFloorIsRejected", line(5, 100, 3, 150, 100),
                     positions(5, 100, 0, 150, 100), "10000", "01111", "01111"});
    {
        Detections d = line(8, 100, 1.5, 150, 100);
        d[5]->cx = 110;
        d[6]->cx = 115;
        d[7]->cx = 116.5;
        std::vector<Circle> p;
        for (const auto& c : d) p.push_back(*c);
        p[6].cx = 113.25;
        cases.push_back({"MoveLimitFollowsMedianStep", d, p, "11111101", "00000010", "00000000"});
    }
    cases.push_back({"RadiusAtLimitPasses",
                     {Circle{0, 0, 100}, Circle{0, 0, 110}},
                     {{0, 0, 100}, {0, 0, 110}},
                     "11",
                     "00",
                     "00"});
    cases.push_back({"RadiusOverLimitFails",
                     {Circle{0, 0, 100}, Circle{0, 0, 110.5}},
                     {{0, 0, 100}, {0, 0, 100}},
                     "10",
                     "01",
                     "00"});
    cases.push_back({"MoveAtFloorPasses",
                     {Circle{0, 0, 100}, Circle{2, 0, 100}},
                     {{0, 0, 100}, {2, 0, 100}},
                     "11",
                     "00",
                     "00"});
    cases.push_back({"MoveOverFloorFails",
                     {Circle{0, 0, 100}, Circle{2.001, 0, 100}},
                     {{0, 0, 100}, {0, 0, 100}},
                     "10",
                     "01",
                     "00"});
    cases.push_back({"SingleDetectionFillsEveryFrame",
                     {kNone, kNone, Circle{10, 20, 30}, kNone},
                     {{10, 20, 30}, {10, 20, 30}, {10, 20, 30}, {10, 20, 30}},
                     "0010",
                     "1101",
                     "1100"});
    {
        // Frames 0-9 r 100, 10-19 r 109, moving 1 px a frame; frame 20 r 119.5 moves 2.5, beyond the
        // rescue's 2.39. Its radius passes against the latest fifteen (median 109), not all twenty (104.5).
        Detections d = line(21, 100, 1, 150, 100);
        for (std::size_t i = 10; i < 21; ++i) d[i]->r = 109;
        d[20] = Circle{121.5, 150, 119.5};
        std::vector<Circle> p;
        for (const auto& c : d) p.push_back(*c);
        cases.push_back({"ReferenceRadiusUsesLatestHistory", d, p, std::string(21, '1'), std::string(21, '0'),
                         std::string(21, '0')});
        p[20] = p[19];
        cases.push_back({"ReferenceRadiusUsesLongerHistory", d, p, std::string(20, '1') + "0",
                         std::string(20, '0') + "1", std::string(21, '0'), 0.1, 3.0, 20});
    }
    cases.push_back({"UnusableDetectionCountsAsNone",
                     {Circle{kNaN, 10, 100}, Circle{10, 10, 100}, Circle{10, 10, 0}, Circle{10, kInf, 100},
                      Circle{10, 10, -5}, Circle{10.5, 10, 100}},
                     {{10, 10, 100},
                      {10, 10, 100},
                      {10.125, 10, 100},
                      {10.25, 10, 100},
                      {10.375, 10, 100},
                      {10.5, 10, 100}},
                     "010001",
                     "101110",
                     "001110"});
    cases.push_back({"NaNRadiusThresholdRejectsAllButFirst", line(4, 10, 0, 10, 100),
                     positions(4, 10, 0, 10, 100), "1000", "0111", "0111", kNaN});
    cases.push_back({"InfiniteRadiusThresholdAcceptsAnySize",
                     {Circle{10, 10, 100}, Circle{10, 10, 300}, Circle{10, 10, 20}},
                     {{10, 10, 100}, {10, 10, 300}, {10, 10, 20}},
                     "111",
                     "000",
                     "000",
                     kInf});
    {
        // An infinite factor lifts the move limit once a move is recorded, not before.
        Detections d = line(4, 100, 1, 150, 100);
        d[2]->cx = 151;
        d[3]->cx = 500;
        std::vector<Circle> p;
        for (const auto& c : d) p.push_back(*c);
        cases.push_back({"InfiniteFactorNeedsARecordedMove", d, p, "1111", "0000", "0000", 0.1, kInf});
        // Recorded moves of zero leave the floor too (infinity times zero is no limit); no rescue here.
        cases.push_back({"InfiniteFactorWithZeroStepsKeepsFloor",
                         {Circle{100, 150, 100}, Circle{100, 150, 100}, kNone, Circle{101, 150, 100}},
                         {{100, 150, 100}, {100, 150, 100}, {100.5, 150, 100}, {101, 150, 100}},
                         "1101",
                         "0010",
                         "0000",
                         0.1,
                         kInf});
        Detections first_move = line(2, 100, 50, 150, 100);
        cases.push_back({"InfiniteFactorKeepsFloorBeforeFirstMove", first_move,
                         positions(2, 100, 0, 150, 100), "10", "01", "00", 0.1, kInf});
    }
    cases.push_back({"NoDetectionGivesNoPosition", {kNone, kNone}, {}, "00", "11", "11"});
    cases.push_back({"EmptySeries", {}, {}, "", "", ""});
    return cases;
}

TEST(FilterSequence, WorkedSeriesGiveExpectedFlagsPositionsAndSkips) {
    for (const FilterCase& c : filter_cases()) {
        SCOPED_TRACE(c.name);
        const FilterResult res =
            filter_sequence(c.detections, c.radius_thresh, c.disp_factor, 0.02, c.history);
        ASSERT_EQ(res.final_points.size(), c.detections.size());
        EXPECT_EQ(res.accepted, flags(c.expected_accepted));
        EXPECT_EQ(compute_skip_mask(res.accepted, 1), flags(c.expected_skip_1));
        EXPECT_EQ(compute_skip_mask(res.accepted, 2), flags(c.expected_skip_2));
        for (std::size_t i = 0; i < res.final_points.size(); ++i) {
            SCOPED_TRACE(i);
            if (c.expected_points.empty()) {
                EXPECT_FALSE(res.final_points[i].has_value());
                continue;
            }
            ASSERT_TRUE(res.final_points[i].has_value());
            EXPECT_NEAR(res.final_points[i]->cx, c.expected_points[i].cx, kFillTol);
            EXPECT_NEAR(res.final_points[i]->cy, c.expected_points[i].cy, kFillTol);
            EXPECT_NEAR(res.final_points[i]->r, c.expected_points[i].r, kFillTol);
        }
    }
}

TEST(ComputeSkipMask, RunLengthDecidesIncludingRunsAtBothEnds) {
    const std::vector<bool> accepted = flags("1010010");
    const struct {
        int min_run_length;
        const char* expected;
    } cases[] = {{1, "0101101"}, {2, "0001100"}, {3, "0000000"}, {0, "0000000"}, {-4, "0000000"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.min_run_length);
        EXPECT_EQ(compute_skip_mask(accepted, c.min_run_length), flags(c.expected));
    }
    EXPECT_EQ(compute_skip_mask(flags("0011000"), 2), flags("1100111"));
    EXPECT_TRUE(compute_skip_mask({}, 1).empty());
}

// A slow drift with small noise and a few single frames thrown far off: the filter must take every
// clean frame as it is and none of the thrown ones.
TEST(FilterSequence, InjectedJumpsAreRejectedAndAcceptedFramesKeepTheirDetection) {
    constexpr int kFrames = 400;
    constexpr double kRadius = 200.0;
    constexpr double kMoveLimit = 0.02 * kRadius;  // floor; the median step (~0.85) times 3 stays below it
    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        std::normal_distribution<double> noise(0.0, 0.1);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        Detections d;
        for (int i = 0; i < kFrames; ++i) {
            d.push_back(Circle{500 + 0.8 * i + noise(rng), 300 + 0.3 * i + noise(rng), kRadius + noise(rng)});
        }
        std::vector<bool> jumped(kFrames, false);
        for (int i = 5; i < kFrames; i += 20 + static_cast<int>(unit(rng) * 20)) {
            const double angle = unit(rng) * 2.0 * 3.141592653589793;
            const double size = kMoveLimit * (2.0 + 10.0 * unit(rng));
            d[static_cast<std::size_t>(i)]->cx += size * std::cos(angle);
            d[static_cast<std::size_t>(i)]->cy += size * std::sin(angle);
            jumped[static_cast<std::size_t>(i)] = true;
        }
        const FilterResult res = filter_sequence(d);
        ASSERT_EQ(res.final_points.size(), d.size());
        for (int i = 0; i < kFrames; ++i) {
            SCOPED_TRACE(i);
            const auto k = static_cast<std::size_t>(i);
            EXPECT_EQ(res.accepted[k], !jumped[k]);
            if (res.accepted[k]) {
                EXPECT_EQ(res.final_points[k]->cx, d[k]->cx);
                EXPECT_EQ(res.final_points[k]->cy, d[k]->cy);
                EXPECT_EQ(res.final_points[k]->r, d[k]->r);
            }
        }
    }
}

}  // namespace
}  // namespace sun_align

namespace sun_align {
namespace {

// A tracked sun of radius 50 (move floor 1 px, far above three times its 0.1 px scatter) that the camera
// throws 3 px aside: the table holds what each rule accepts.
struct StepCase {
    const char* name;
    std::vector<std::optional<double>> x;  // per frame: the centre's x, or no detection
    std::vector<double> r;                 // per frame radius where it differs from 50; empty: all 50
    const char* rejected_rule;             // accepted frames, '1'/'0', with StepStart::rejected
    const char* kept_rule;                 // ... with StepStart::kept
};

Detections step_series(const StepCase& c) {
    Detections d;
    for (std::size_t i = 0; i < c.x.size(); ++i) {
        if (!c.x[i]) {
            d.push_back(std::nullopt);
            continue;
        }
        const double jitter = i % 2 == 0 ? 0.05 : -0.05;
        d.push_back(Circle{*c.x[i] + jitter, 100.0 - jitter, c.r.empty() ? 50.0 : c.r[i]});
    }
    return d;
}

TEST(FilterStepStart, AKnockThatStaysKeepsItsFirstFrameAndNothingElseChanges) {
    const std::optional<double> none;
    const StepCase cases[] = {
        {"knock that stays", {100, 100, 100, 100, 100, 103, 103, 103, 103}, {}, "111110111", "111111111"},
        {"knock on the last frame", {100, 100, 100, 100, 100, 100, 103}, {}, "1111110", "1111110"},
        {"single frame thrown off",
         {100, 100, 100, 100, 100, 103, 100, 100, 100},
         {},
         "111110111",
         "111110111"},
        // Each frame sits where the camera was: the rescue takes the second of each pair, the rule the first.
        {"two frames thrown off, then back",
         {100, 100, 100, 100, 100, 103, 103, 100, 100},
         {},
         "111110101",
         "111111111"},
        {"step whose next frame shows nothing",
         {100, 100, 100, 100, 100, 103, none, 103, 103},
         {},
         "111110001",
         "111110011"},
        {"step that changes the size",
         {100, 100, 100, 100, 100, 103, 103, 103},
         {50, 50, 50, 50, 50, 60, 60, 60},
         "11111011",
         "11111011"},
        {"two frames that disagree after the step",
         {100, 100, 100, 100, 100, 103, 106, 106, 106},
         {},
         "111110011",
         "111110111"},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Detections d = step_series(c);
        for (const auto rule : {detail::StepStart::rejected, detail::StepStart::kept}) {
            const bool kept = rule == detail::StepStart::kept;
            SCOPED_TRACE(kept ? "kept" : "rejected");
            const FilterResult res = detail::filter_sequence_seeded(d, 0.1, 3.0, 0.02, 15, {}, rule);
            EXPECT_EQ(res.accepted, flags(kept ? c.kept_rule : c.rejected_rule));
            ASSERT_EQ(res.final_points.size(), d.size());
            for (std::size_t i = 0; i < d.size(); ++i) {
                if (!res.accepted[i]) continue;
                SCOPED_TRACE(i);
                EXPECT_EQ(res.final_points[i]->cx, d[i]->cx);  // a kept frame stands where it was found
                EXPECT_EQ(res.final_points[i]->cy, d[i]->cy);
            }
        }
    }
}

TEST(FilterStepStart, TheRejectingRuleIsThePlainFilter) {
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 0.4);
    Detections d;
    for (int i = 0; i < 200; ++i)
        d.push_back(Circle{300 + noise(rng), 200 + 3 * noise(rng), 50 + noise(rng)});
    const FilterResult plain = filter_sequence(d);
    const FilterResult seeded = detail::filter_sequence_seeded(d, 0.1, 3.0, 0.02, 15, {});
    EXPECT_EQ(seeded.accepted, plain.accepted);
    EXPECT_NE(std::count(plain.accepted.begin(), plain.accepted.end(), false), 0);
}

// A camera shaken in gusts throws single frames further than the move limit (r = 100, nothing moves, so
// the limit is its floor of 2 px). A frame whose detection vouches for itself is judged by its radius alone.
TEST(FilterVouched, ASoundFrameNeedsNoMoveLimitButKeepsItsRadiusTest) {
    struct Case {
        const char* name;
        std::vector<double> xs;
        std::vector<double> radii;  ///< empty: 100 throughout
        const char* vouched;
        const char* accepted;
    };
    const std::vector<Case> cases = {
        {"gust frames, vouched", {100, 100, 100, 103, 100, 100, 97, 100}, {}, "00010010", "11111111"},
        {"gust frames, not vouched", {100, 100, 100, 103, 100, 100, 97, 100}, {}, "00000000", "11101101"},
        {"every frame vouched", {100, 100, 100, 103, 100, 100, 97, 100}, {}, "11111111", "11111111"},
        {"vouched, but the wrong size",
         {100, 100, 100, 103, 100, 100, 97, 100},
         {100, 100, 100, 120, 100, 100, 100, 100},
         "00010010",
         "11101111"},
        // No flags at all is the filter as it was.
        {"no flags", {100, 100, 100, 103, 100, 100, 97, 100}, {}, "", "11101101"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Detections d;
        for (std::size_t i = 0; i < c.xs.size(); ++i)
            d.push_back(Circle{c.xs[i], 150.0, c.radii.empty() ? 100.0 : c.radii[i]});
        const FilterResult res = detail::filter_sequence_seeded(
            d, 0.1, 3.0, 0.02, 15, {}, detail::StepStart::rejected, flags(c.vouched));
        EXPECT_EQ(res.accepted, flags(c.accepted));
        for (std::size_t i = 0; i < d.size(); ++i) {
            if (res.accepted[i]) {
                EXPECT_EQ(res.final_points[i]->cx, d[i]->cx);
            }
        }
    }
}

// A knocked camera's vouched frame moves the trend to the new place but does not teach the filter that
// frames jump that far: the frame after it, 10 px on and not vouched, still meets the least limit.
TEST(FilterVouched, AVouchedKnockAddsNoStep) {
    const Detections d = {Circle{100, 150, 100}, Circle{125, 150, 100}, Circle{135, 150, 100},
                          Circle{135.5, 150, 100}};
    const FilterResult res =
        detail::filter_sequence_seeded(d, 0.1, 3.0, 0.02, 15, {}, detail::StepStart::rejected, flags("0100"));
    // Frame 2 is rejected (10 px > 2 px, and 10 px from frame 1 too); frame 3 is rescued against it.
    EXPECT_EQ(res.accepted, flags("1101"));
}

}  // namespace
}  // namespace sun_align
