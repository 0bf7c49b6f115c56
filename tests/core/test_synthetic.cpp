// The synthetic series generator: its truth must match what it draws, and a seed must fix every pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "sun_align_core.hpp"
#include "synthetic.hpp"
#include "temp_dir.hpp"

namespace sun_align::synth {
namespace {

// Sum of all three channels of one pixel.
double channel_sum(const cv::Mat& img, int x, int y) {
    const cv::Vec3b p = img.at<cv::Vec3b>(y, x);
    return double(p[0]) + p[1] + p[2];
}

// Per pixel, the disc's own light: the channel sum above that of the bare sky.
cv::Mat disc_light(const cv::Mat& img) {
    const double sky =
        channel_sum(render_frame({.width = 1, .height = 1, .r = 0.0, .noise_sigma = 0.0}), 0, 0);
    cv::Mat light(img.size(), CV_64F);
    for (int y = 0; y < img.rows; ++y) {
        for (int x = 0; x < img.cols; ++x) light.at<double>(y, x) = channel_sum(img, x, y) - sky;
    }
    return light;
}

TEST(Synthetic, FullDiscCentroidMatchesTruth) {
    // Analytic edge coverage stands in for exact pixel areas; its error at the limb averages out to
    // well below a hundredth of a pixel for a disc of this size.
    constexpr double kCentroidTolPx = 0.005;
    const cv::Point2d centres[] = {{80.0, 60.0}, {80.3, 59.75}, {71.61, 63.12}, {90.5, 50.5}};
    for (const auto& c : centres) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        FrameRecipe recipe{.cx = c.x, .cy = c.y, .r = 33.0, .noise_sigma = 0.0};
        const cv::Mat light = disc_light(render_frame(recipe));
        const cv::Moments m = cv::moments(light);
        EXPECT_NEAR(m.m10 / m.m00, c.x, kCentroidTolPx);
        EXPECT_NEAR(m.m01 / m.m00, c.y, kCentroidTolPx);
    }
}

TEST(Synthetic, CrescentShowsRequestedLitFraction) {
    // Without limb darkening every disc pixel carries the coverage times one full sun level.
    constexpr double kAreaTol = 0.002;  // edge pixels of two overlapping limbs are approximated
    for (double lit : {1.0, 0.7, 0.3, 0.1}) {
        SCOPED_TRACE(lit);
        FrameRecipe recipe{.width = 200,
                           .height = 200,
                           .cx = 100.2,
                           .cy = 99.6,
                           .r = 60.0,
                           .lit_fraction = lit,
                           .occluder_angle_deg = 130.0,
                           .limb_darkening = 0.0,
                           .noise_sigma = 0.0};
        const cv::Mat light = disc_light(render_frame(recipe));
        // The light of one fully covered pixel, from a disc far larger than its frame.
        const double level = disc_light(render_frame({.width = 1,
                                                      .height = 1,
                                                      .cx = 0.0,
                                                      .cy = 0.0,
                                                      .r = 50.0,
                                                      .limb_darkening = 0.0,
                                                      .noise_sigma = 0.0}))
                                 .at<double>(0, 0);
        const double area = cv::sum(light)[0] / level;
        EXPECT_NEAR(area / (std::numbers::pi * 60.0 * 60.0), lit, kAreaTol);
    }
}

TEST(Synthetic, SameSeedGivesSamePixels) {
    const FrameRecipe recipe{.lit_fraction = 0.6, .cloud = true, .branch = true, .seed = 7};
    const cv::Mat a = render_frame(recipe);
    const cv::Mat b = render_frame(recipe);
    EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
    FrameRecipe other = recipe;
    other.seed = 8;
    EXPECT_GT(cv::norm(a, render_frame(other), cv::NORM_INF), 0.0);
}

TEST(Synthetic, SeriesWritesFramesAndTruth) {
    TempDir dir;
    SeriesRecipe recipe = tiny_series();
    recipe.n_frames = 3;
    recipe.cloud_frames = {1};
    const auto truths = write_series(dir.path(), recipe);
    ASSERT_EQ(truths.size(), 3u);
    EXPECT_EQ(truths[0].file, "frame_0001.png");
    const auto read = read_truth(dir / "truth.csv");
    ASSERT_EQ(read.size(), truths.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].file, truths[i].file);
        EXPECT_EQ(read[i].cx, truths[i].cx);  // shortest round-trip text reads back exactly
        EXPECT_EQ(read[i].cy, truths[i].cy);
        EXPECT_EQ(read[i].cloud, i == 1);
        const cv::Mat img = cv::imread((dir / read[i].file).string(), cv::IMREAD_COLOR);
        ASSERT_FALSE(img.empty());
        EXPECT_EQ(cv::norm(img, render_frame(frame_recipe_for(recipe, truths[i])), cv::NORM_INF),
                  0.0);  // PNG is lossless
    }
}

}  // namespace
}  // namespace sun_align::synth
