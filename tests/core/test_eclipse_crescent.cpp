// A crescent too thin for a limb fit, placed by its shape: rendered independently of the fit's model (a
// sharp crescent drawn eight times finer, blurred and reduced, with noise), it must be found where it is.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "eclipse/thin_crescent.hpp"

using namespace sun_align;
using eclipse::CrescentShape;

namespace {

constexpr int kFine = 8;

// The fine pixel whose centre is nearest to the frame's coordinate v (pixel centres at whole numbers),
// and back: fine pixel k of coarse pixel j spans j - 0.5 + k / kFine to j - 0.5 + (k + 1) / kFine.
int fine_index(double v) { return static_cast<int>(std::lround(kFine * (v + 0.5) - 0.5)); }
double frame_coordinate(int k) { return (k + 0.5) / kFine - 0.5; }

// A 400 x 300 frame: sky at 12, the sun's disc at `sun` less the moon's, lit at 12 + `level`, blurred by
// the seeing (`sigma` px) and with JPEG-like noise.
cv::Mat crescent_frame(cv::Point2d sun, const CrescentShape& s, double level, double sigma, unsigned seed) {
    cv::Mat fine(300 * kFine, 400 * kFine, CV_32F, cv::Scalar(0));
    const auto at = [](double v) { return fine_index(v); };
    const auto length = [](double v) { return static_cast<int>(std::lround(v * kFine)); };
    cv::circle(fine, {at(sun.x), at(sun.y)}, length(s.sun_r), cv::Scalar(1.0), cv::FILLED, cv::LINE_8);
    cv::circle(fine, {at(sun.x + s.moon_offset.x), at(sun.y + s.moon_offset.y)}, length(s.moon_r),
               cv::Scalar(0.0), cv::FILLED, cv::LINE_8);
    cv::Mat small;
    cv::resize(fine, small, cv::Size(400, 300), 0, 0, cv::INTER_AREA);
    cv::GaussianBlur(small, small, cv::Size(0, 0), sigma);
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 1.5f);
    cv::Mat out(small.size(), CV_8UC1);
    for (int y = 0; y < small.rows; ++y) {
        for (int x = 0; x < small.cols; ++x) {
            const double v = 12.0 + level * small.at<float>(y, x) + noise(rng);
            out.at<unsigned char>(y, x) = cv::saturate_cast<unsigned char>(v);
        }
    }
    return out;
}

struct CrescentCase {
    std::string name;
    cv::Point2d sun;          ///< true centre
    cv::Point2d moon_offset;  ///< moon less sun
    double moon_r;
    double sigma;             ///< the seeing's blur
    cv::Point2d guess_shift;  ///< where the search starts, from the true centre
    bool found;
};

void PrintTo(const CrescentCase& c, std::ostream* os) { *os << c.name; }

class ThinCrescent : public ::testing::TestWithParam<CrescentCase> {};

TEST_P(ThinCrescent, IsPlacedByItsShape) {
    const CrescentCase& c = GetParam();
    const CrescentShape shape{120.0, c.moon_r, c.moon_offset};
    const cv::Mat frame = crescent_frame(c.sun, shape, 60.0, c.sigma, 3);
    const auto fit = eclipse::fit_thin_crescent(frame, c.sun + c.guess_shift, shape, 6.0);
    ASSERT_EQ(fit.has_value(), c.found);
    if (!fit) return;
    // Where the drawn disc truly stands, to an eighth of a pixel of c.sun.
    const cv::Point2d drawn(frame_coordinate(fine_index(c.sun.x)), frame_coordinate(fine_index(c.sun.y)));
    EXPECT_LT(cv::norm(*fit - drawn), 0.25) << fit->x << ", " << fit->y;
}

INSTANTIATE_TEST_SUITE_P(
    Bands, ThinCrescent,
    ::testing::Values(
        // Moon 5 % larger, 7.4 px off: a band 1.4 px wide at its widest, hardly above the seeing.
        CrescentCase{"band_1_4_px_knocked_4_px", {200.3, 150.6}, {-7.4, 0.0}, 126.0, 1.2, {4.0, -1.5}, true},
        CrescentCase{"band_3_px_diagonal", {201.7, 148.2}, {-6.4, 6.4}, 126.0, 1.0, {-3.0, 3.0}, true},
        CrescentCase{"band_5_px_wide_seeing", {199.5, 151.5}, {0.0, -11.0}, 126.0, 2.0, {0.0, 5.0}, true},
        CrescentCase{
            "band_3_px_moon_8_pc_larger", {200.0, 150.0}, {12.6, 0.0}, 129.6, 1.3, {-2.0, 0.0}, true},
        // 7 px at its widest under the worst seeing: its horns blur into the moon's limb over a third of
        // the arc, and a limb fit is pulled along the band; the shape is not.
        CrescentCase{"band_7_px_horns_blurred", {200.2, 150.4}, {-13.0, 0.0}, 126.0, 1.5, {2.0, -3.0}, true},
        // The moon covers the sun: no light to fit.
        CrescentCase{"no_crescent", {200.0, 150.0}, {0.0, 0.0}, 126.0, 1.0, {1.0, 1.0}, false}),
    [](const auto& param_info) { return param_info.param.name; });

// The frame right after the filter went back on, with the camera knocked 31 px by it: a band 0.9 px wide at
// its widest and dim, the moon beside the sun across the knock's direction. Searched from the beads before
// the knock, the crescent's model finds a false place where its band crosses the true one.
const cv::Point2d kSun{200.4, 150.7};
const CrescentShape kShape{120.0, 126.0, {-6.9, 0.0}};
const cv::Point2d kBeforeTheKnock{0.0, -31.4};  ///< from the true centre

cv::Mat knocked_frame() { return crescent_frame(kSun, kShape, 30.0, 1.3, 2); }

// What the fixture is for: a search from across the knock alone is misled.
TEST(ThinCrescentAcrossAKnock, MisleadsASearchFromTheOtherSideAlone) {
    const auto fit = eclipse::fit_thin_crescent(knocked_frame(), kSun + kBeforeTheKnock, kShape, 6.0);
    ASSERT_TRUE(fit.has_value());
    EXPECT_GT(cv::norm(*fit - kSun), 20.0) << fit->x << ", " << fit->y;
}

struct StartsCase {
    std::string name;
    std::vector<cv::Point2d> starts;  ///< from the true centre
    bool found;
};

void PrintTo(const StartsCase& c, std::ostream* os) { *os << c.name; }

class ThinCrescentFromBothSides : public ::testing::TestWithParam<StartsCase> {};

TEST_P(ThinCrescentFromBothSides, IsFoundWhereItIs) {
    const StartsCase& c = GetParam();
    std::vector<cv::Point2d> starts;
    for (const auto& s : c.starts) starts.push_back(kSun + s);
    const auto fit = eclipse::fit_thin_crescent_among(knocked_frame(), starts, kShape, 6.0);
    ASSERT_EQ(fit.has_value(), c.found) << (fit ? fit->x : 0.0) << ", " << (fit ? fit->y : 0.0);
    if (!fit) return;
    // A band under a pixel wide and dim: its place is known less well than the wider ones'.
    const cv::Point2d drawn(frame_coordinate(fine_index(kSun.x)), frame_coordinate(fine_index(kSun.y)));
    EXPECT_LT(cv::norm(*fit - drawn), 0.3) << fit->x << ", " << fit->y;
}

INSTANTIATE_TEST_SUITE_P(
    Starts, ThinCrescentFromBothSides,
    ::testing::Values(StartsCase{"before_the_knock_first", {kBeforeTheKnock, {0.0, 1.9}}, true},
                      StartsCase{"after_the_knock_first", {{0.0, 1.9}, kBeforeTheKnock}, true},
                      // No knock: both sides within the search find the same crescent.
                      StartsCase{"both_sides_near", {{2.5, -2.0}, {-1.5, 3.0}}, true},
                      // A detected band's own limb fit, pulled 5.2 px along the band, is no start the search
                      // can leave; the frames around it are.
                      StartsCase{"own_fit_pulled_off", {{0.5, 5.2}, {-0.8, -1.5}, {1.2, 2.0}}, true},
                      StartsCase{"no_start", {}, false}),
    [](const auto& param_info) { return param_info.param.name; });

// Two crescents that fit equally well leave the frame's place open; either one alone is found.
TEST(ThinCrescentFromBothSides, LeavesAFrameOpenThatShowsBothPlaces) {
    const cv::Point2d other = kSun + cv::Point2d{0.0, -30.0};
    cv::Mat both;
    cv::max(knocked_frame(), crescent_frame(other, kShape, 30.0, 1.3, 102), both);
    EXPECT_FALSE(eclipse::fit_thin_crescent_among(both, {kSun, other}, kShape, 6.0).has_value());
    EXPECT_TRUE(eclipse::fit_thin_crescent_among(both, {kSun}, kShape, 6.0).has_value());
    EXPECT_TRUE(eclipse::fit_thin_crescent_among(both, {other}, kShape, 6.0).has_value());
}

}  // namespace
