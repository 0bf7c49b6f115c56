// A crescent too thin for a limb fit, placed by its shape: rendered independently of the fit's model (a
// sharp crescent drawn eight times finer, blurred and reduced, with noise), it must be found where it is.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>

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
        // The moon covers the sun: no light to fit.
        CrescentCase{"no_crescent", {200.0, 150.0}, {0.0, 0.0}, 126.0, 1.0, {1.0, 1.0}, false}),
    [](const auto& param_info) { return param_info.param.name; });

}  // namespace
