// The synthetic series generator: its truth must match what it draws, and a seed must fix every pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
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

// Centroid of the disc's own light.
cv::Point2d light_centroid(const cv::Mat& img) {
    const cv::Mat light = disc_light(img);
    double sum = 0.0, sx = 0.0, sy = 0.0;
    for (int y = 0; y < light.rows; ++y) {
        for (int x = 0; x < light.cols; ++x) {
            const double v = std::max(0.0, light.at<double>(y, x));
            sum += v;
            sx += v * x;
            sy += v * y;
        }
    }
    return {sx / sum, sy / sum};
}

TEST(Synthetic, SeeingAndExposureKeepTheCentreAndChangeTheLight) {
    const FrameRecipe plain{
        .width = 200, .height = 160, .cx = 97.3, .cy = 81.6, .r = 50.0, .noise_sigma = 0.0};
    FrameRecipe seen = plain;
    seen.seeing_sigma = 1.5;
    const cv::Mat a = render_frame(plain);
    const cv::Mat b = render_frame(seen);
    EXPECT_GT(cv::norm(a, b, cv::NORM_INF), 5.0);  // the limb is visibly softer
    const cv::Point2d ca = light_centroid(a);
    const cv::Point2d cb = light_centroid(b);
    EXPECT_NEAR(cb.x, ca.x, 0.02);
    EXPECT_NEAR(cb.y, ca.y, 0.02);
    // Exposure scales every level: the disc's centre is 0.8 times as bright above a darker sky.
    FrameRecipe dim = plain;
    dim.exposure_gain = 0.8;
    const double centre_plain = channel_sum(a, 97, 82);
    EXPECT_NEAR(channel_sum(render_frame(dim), 97, 82), 0.8 * centre_plain, 3.0);
}

TEST(Synthetic, HarderSkyIsAdditiveAndTrue) {
    SeriesRecipe base = tiny_series();
    base.n_frames = 10;
    base.jitter_px = 0.8;
    SeriesRecipe hard = base;
    hard.seeing_sigma_min = 0.3;
    hard.seeing_sigma_max = 1.5;
    hard.exposure_gain_min = 0.8;
    hard.exposure_gain_max = 1.2;
    hard.extension = ".jpg";
    hard.jpeg_quality_min = 85;
    hard.jpeg_quality_max = 95;
    hard.horizon_frames = 3;
    hard.broken_frames = {4};
    const auto plain_truth = plan_series(base);
    const auto hard_truth = plan_series(hard);
    ASSERT_EQ(hard_truth.size(), 10u);
    for (std::size_t i = 0; i < hard_truth.size(); ++i) {
        const FrameTruth& t = hard_truth[i];
        EXPECT_EQ(t.cx, plain_truth[i].cx);  // the older fields draw what they drew before
        EXPECT_EQ(t.cy, plain_truth[i].cy);
        EXPECT_GE(t.seeing_sigma, 0.3);
        EXPECT_LE(t.seeing_sigma, 1.5);
        EXPECT_GE(t.exposure_gain, 0.8);
        EXPECT_LE(t.exposure_gain, 1.2);
        EXPECT_GE(t.jpeg_quality, 85);
        EXPECT_LE(t.jpeg_quality, 95);
        EXPECT_EQ(t.horizon, i >= 7);
        EXPECT_EQ(t.broken, i == 4);
        EXPECT_EQ(plain_truth[i].jpeg_quality, 95);
        EXPECT_EQ(plain_truth[i].seeing_sigma, 0.0);
    }
    // The ground rises over the body; in the last frame it covers horizon_cover of the diameter.
    EXPECT_GT(hard_truth[7].horizon_y - hard_truth[7].cy, hard_truth[8].horizon_y - hard_truth[8].cy);
    EXPECT_GT(hard_truth[8].horizon_y - hard_truth[8].cy, hard_truth[9].horizon_y - hard_truth[9].cy);
    EXPECT_NEAR(hard_truth[9].horizon_y, hard_truth[9].cy + base.r - 2.0 * base.r * 0.7, 1e-9);

    // A bent path and a lasting bump move the truth exactly as asked.
    SeriesRecipe bent = base;
    bent.jitter_px = 0.0;
    bent.accel_x = 0.4;
    bent.bump_frame = 6;
    bent.bump_dy = -9.0;
    const auto bent_truth = plan_series(bent);
    for (std::size_t i = 0; i < bent_truth.size(); ++i) {
        const double k = static_cast<double>(i);
        EXPECT_NEAR(bent_truth[i].cx, base.start_cx + base.velocity_x * k + 0.2 * k * k, 1e-9);
        EXPECT_NEAR(bent_truth[i].cy, base.start_cy + base.velocity_y * k - (i >= 6 ? 9.0 : 0.0), 1e-9);
    }

    TempDir dir;
    write_series(dir.path(), hard);
    const auto read = read_truth(dir / "truth.csv");
    ASSERT_EQ(read.size(), hard_truth.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].seeing_sigma, hard_truth[i].seeing_sigma);
        EXPECT_EQ(read[i].exposure_gain, hard_truth[i].exposure_gain);
        EXPECT_EQ(read[i].jpeg_quality, hard_truth[i].jpeg_quality);
        EXPECT_EQ(read[i].horizon, hard_truth[i].horizon);
        EXPECT_EQ(read[i].horizon_y, hard_truth[i].horizon_y);
        EXPECT_EQ(read[i].broken, hard_truth[i].broken);
        const cv::Mat img = cv::imread((dir / read[i].file).string(), cv::IMREAD_COLOR);
        EXPECT_EQ(img.empty(), read[i].broken);
    }
}

TEST(Synthetic, ReadsTruthWithTheFirstEightColumnsOnly) {
    TempDir dir;
    {
        std::ofstream out(dir / "truth.csv", std::ios::binary);
        out << "index,file,cx,cy,r,lit_fraction,cloud,branch\n0,frame_0001.png,60.5,55.25,30.0,1.0,1,0\n";
    }
    const auto read = read_truth(dir / "truth.csv");
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].cx, 60.5);
    EXPECT_TRUE(read[0].cloud);
    EXPECT_EQ(read[0].exposure_gain, 1.0);
    EXPECT_FALSE(read[0].broken);
}

}  // namespace
}  // namespace sun_align::synth
