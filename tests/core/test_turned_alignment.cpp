// Turning the frames: the sign of the warp, the check that reads a turn off the disc, and whole runs on a
// tripod series whose body turns with the sky.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>
#include <vector>

#include "pipeline_harness.hpp"
#include "residual_rotation.hpp"
#include "sky_series.hpp"
#include "sun_align_core.hpp"
#include "synthetic.hpp"
#include "temp_dir.hpp"
#include "textured_disc.hpp"

namespace fs = std::filesystem;

namespace sun_align {
namespace {

using testing_support::read_bytes;
using testing_support::run_recorded;
using testing_support::RunRecord;

constexpr double DEG = std::numbers::pi / 180.0;

/// Centroid of the dark pixels inside the disc of radius `r` about `centre`.
cv::Point2d dark_spot(const cv::Mat& grey, cv::Point2d centre, double r) {
    double sx = 0.0, sy = 0.0, n = 0.0;
    for (int y = 0; y < grey.rows; ++y) {
        for (int x = 0; x < grey.cols; ++x) {
            if (std::hypot(x - centre.x, y - centre.y) > r || grey.at<uchar>(y, x) > 100) continue;
            sx += x;
            sy += y;
            n += 1.0;
        }
    }
    return n > 0 ? cv::Point2d(sx / n, sy / n) : cv::Point2d(-1, -1);
}

// A positive angle turns counter-clockwise as seen on screen, about the body's centre, which lands on the
// target: a mark right of the centre goes up for +90 degrees.
TEST(AlignOneTurn, TurnsCounterClockwiseAboutTheBody) {
    TempDir tmp;
    const cv::Point2d body(84.0, 118.0);
    cv::Mat src(200, 240, CV_8UC3, cv::Scalar::all(0));
    cv::circle(src, cv::Point(84, 118), 60, cv::Scalar::all(200), cv::FILLED);
    cv::circle(src, cv::Point(84 + 40, 118), 6, cv::Scalar::all(0), cv::FILLED);
    const fs::path in = tmp.path() / "in.png";
    cv::imwrite(in.string(), src);
    const cv::Point2d target(120.0, 100.0);  // the canvas's middle
    for (const double angle : {90.0, -90.0, 180.0, 30.0, -135.0}) {
        SCOPED_TRACE(angle);
        const fs::path out = tmp.path() / "out.png";
        align_one(in, out, body.x, body.y, 1.0, std::nullopt, std::nullopt, 95, CancelFlag{}, false,
                  std::nullopt, angle);
        const cv::Mat grey = cv::imread(out.string(), cv::IMREAD_GRAYSCALE);
        const cv::Point2d spot = dark_spot(grey, target, 55.0);
        EXPECT_NEAR(spot.x, target.x + 40.0 * std::cos(angle * DEG), 0.3);
        EXPECT_NEAR(spot.y, target.y - 40.0 * std::sin(angle * DEG), 0.3);
    }
}

struct TiledWarpCase {
    const char* name;
    int type;
    cv::Size source;
    cv::Size output;
    double turn_deg;
    double scale;
    int interpolation;
};

class TiledWarp : public ::testing::TestWithParam<TiledWarpCase> {};

/// Smooth features with a hard-edged disc: a tile placed a pixel wrong, or left out, stands out.
cv::Mat textured_source(cv::Size size, int type) {
    cv::Mat noise(size, CV_32F);
    cv::randu(noise, 0.0, 1.0);
    cv::GaussianBlur(noise, noise, cv::Size(), 3.0);
    cv::normalize(noise, noise, 20.0, 200.0, cv::NORM_MINMAX);
    cv::circle(noise, cv::Point(size.width / 2, size.height / 2), size.height / 3, cv::Scalar(240), 2);
    const int channels = CV_MAT_CN(type);
    cv::Mat grey;
    noise.convertTo(grey, CV_MAKETYPE(CV_MAT_DEPTH(type), 1), CV_MAT_DEPTH(type) == CV_16U ? 256.0 : 1.0);
    std::vector<cv::Mat> planes(static_cast<std::size_t>(channels), grey);
    for (int c = 1; c < channels; ++c) planes[static_cast<std::size_t>(c)] = grey * (1.0 - 0.2 * c);
    cv::Mat out;
    cv::merge(planes, out);
    return out;
}

/// The largest difference between neighbouring samples, across and down.
double steepest_step(const cv::Mat& image) {
    cv::Mat across;
    cv::Mat down;
    cv::absdiff(image.colRange(1, image.cols), image.colRange(0, image.cols - 1), across);
    cv::absdiff(image.rowRange(1, image.rows), image.rowRange(0, image.rows - 1), down);
    double a = 0.0;
    double d = 0.0;
    cv::minMaxLoc(across.reshape(1), nullptr, &a);
    cv::minMaxLoc(down.reshape(1), nullptr, &d);
    return std::max(a, d);
}

// The tiled turn gives the frame one warp over the whole output would give: the same kernel, border and
// size, every tile in its place, the edge tiles included, up to the rounding of the sample positions.
TEST_P(TiledWarp, MatchesOneWarpOverTheWholeFrame) {
    const TiledWarpCase& c = GetParam();
    const cv::Mat src = textured_source(c.source, c.type);
    const cv::Matx23d m = turned_warp(c.source.width * 0.45, c.source.height * 0.55, c.scale, c.turn_deg,
                                      c.output.width / 2.0, c.output.height / 2.0);
    cv::Mat whole;
    cv::warpAffine(src, whole, m, c.output, c.interpolation, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    cv::Mat tiled;
    warp_turned(src, tiled, m, c.output, c.interpolation);
    ASSERT_EQ(tiled.size(), c.output);
    ASSERT_EQ(tiled.type(), src.type());
    cv::Mat difference;
    cv::absdiff(tiled, whole, difference);
    double worst = 0.0;
    cv::minMaxLoc(difference.reshape(1), nullptr, &worst);
    // A sample position rounded the other way moves by one step of the kernel's table, 1/32 pixel; a tile
    // out of place moves a whole pixel, by the steepest edge between two neighbours.
    const double steepest = steepest_step(src);
    const double step = CV_MAT_DEPTH(c.type) == CV_16U ? 256.0 : 1.0;
    EXPECT_LE(worst, steepest / 8.0 + step) << "steepest " << steepest;
    EXPECT_LT(cv::mean(difference.reshape(1))[0], 0.02 * step);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TiledWarp,
    ::testing::Values(
        TiledWarpCase{"Colour", CV_8UC3, {517, 389}, {517, 389}, 23.0, 1.0, cv::INTER_LINEAR},
        TiledWarpCase{"ColourBackwards", CV_8UC3, {517, 389}, {517, 389}, -141.5, 1.0, cv::INTER_LINEAR},
        TiledWarpCase{"QuarterTurn", CV_8UC3, {300, 256}, {256, 300}, 90.0, 1.0, cv::INTER_LINEAR},
        TiledWarpCase{"CropWindow", CV_8UC3, {517, 389}, {201, 201}, 7.0, 1.0, cv::INTER_LINEAR},
        TiledWarpCase{"OutputLargerThanFrame", CV_8UC1, {150, 130}, {400, 333}, 35.0, 1.0, cv::INTER_LINEAR},
        TiledWarpCase{"DeepScaledLanczos", CV_16UC3, {333, 270}, {333, 270}, -12.0, 1.07, cv::INTER_LANCZOS4},
        TiledWarpCase{"DeepGreyShrunk", CV_16UC1, {400, 300}, {400, 300}, 61.0, 0.8, cv::INTER_LANCZOS4}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

struct TurnCase {
    const char* name;
    double turn_deg;
    bool maria;
    cv::Point2d centre;
};

class DiscTurn : public ::testing::TestWithParam<TurnCase> {};

// The check reads a turn of the body's own features to hundredths of a degree, wherever the disc sits.
TEST_P(DiscTurn, ReadsTheTurnOfTheFeatures) {
    const TurnCase& c = GetParam();
    synth::TexturedDisc disc;
    disc.maria = c.maria;
    const cv::Mat reference = synth::render_textured_disc(disc);
    disc.turn_deg = c.turn_deg;
    disc.centre = c.centre;
    cv::Mat turned = synth::render_textured_disc(disc);
    cv::GaussianBlur(turned, turned, cv::Size(), 0.8);
    const auto measured = verify::disc_turn_deg(reference, cv::Point2d(200, 200), turned, c.centre, disc.r);
    ASSERT_TRUE(measured);
    EXPECT_NEAR(*measured, c.turn_deg, 0.02);
}

INSTANTIATE_TEST_SUITE_P(Cases, DiscTurn,
                         ::testing::Values(TurnCase{"still", 0.0, false, {200.0, 200.0}},
                                           TurnCase{"tenth", 0.13, false, {201.3, 198.6}},
                                           TurnCase{"clockwise", -2.5, false, {200.0, 200.0}},
                                           TurnCase{"large", 47.25, false, {190.5, 207.25}},
                                           TurnCase{"moon", -17.4, true, {200.0, 200.0}}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(DiscTurn, PlainDiscHasNoTurnToRead) {
    const cv::Mat a = synth::make_disc_frame(cv::Size(400, 400), cv::Point2d(200, 200), 150.0, 1);
    const cv::Mat b = synth::make_disc_frame(cv::Size(400, 400), cv::Point2d(200, 200), 150.0, 2);
    EXPECT_FALSE(verify::disc_turn_deg(a, cv::Point2d(200, 200), b, cv::Point2d(200, 200), 150.0));
}

// Per frame, the signed turn against the first frame with a disc; nothing where there is no disc to
// read or it shows no features, and those frames do not move the reference.
TEST(ResidualRotation, SignedTurnOfEachFrameAgainstTheFirst) {
    TempDir tmp;
    struct Frame {
        std::optional<double> turn_deg;  ///< empty: a plain disc without features
        cv::Point2d centre;
        bool disc_found;
    };
    const Frame frames[] = {{std::nullopt, {200, 200}, false}, {0.0, {200, 200}, true},
                            {1.5, {196.5, 203.25}, true},      {std::nullopt, {200, 200}, true},
                            {-2.25, {204, 198}, true},         {0.4, {200, 200}, false}};
    std::vector<fs::path> files;
    std::vector<std::optional<cv::Point3d>> discs;
    for (std::size_t i = 0; i < std::size(frames); ++i) {
        const Frame& f = frames[i];
        synth::TexturedDisc disc;
        disc.centre = f.centre;
        disc.turn_deg = f.turn_deg.value_or(0.0);
        const cv::Mat image = f.turn_deg ? synth::render_textured_disc(disc)
                                         : synth::make_disc_frame(disc.size, f.centre, disc.r);
        files.push_back(tmp.path() / ("f" + std::to_string(i) + ".png"));
        cv::imwrite(files.back().string(), image);
        discs.push_back(f.disc_found ? std::optional<cv::Point3d>(cv::Point3d(f.centre.x, f.centre.y, disc.r))
                                     : std::nullopt);
    }
    const verify::ResidualRotation r = verify::residual_rotation(files, discs);
    ASSERT_EQ(r.per_frame.size(), std::size(frames));
    EXPECT_FALSE(r.per_frame[0]);  // no disc found
    ASSERT_TRUE(r.per_frame[1]);
    EXPECT_EQ(*r.per_frame[1], 0.0);  // the reference
    ASSERT_TRUE(r.per_frame[2]);
    EXPECT_NEAR(*r.per_frame[2], 1.5, 0.02);
    EXPECT_FALSE(r.per_frame[3]);  // featureless
    ASSERT_TRUE(r.per_frame[4]);
    EXPECT_NEAR(*r.per_frame[4], -2.25, 0.02);
    EXPECT_FALSE(r.per_frame[5]);
    EXPECT_EQ(r.n_measured, 2u);
    EXPECT_EQ(r.n_featureless, 1u);
    ASSERT_TRUE(r.from_first);
    EXPECT_NEAR(r.from_first->max, 2.25, 0.02);
}

struct SeriesRun {
    RunRecord record;
    std::vector<synth::SkyFrameTruth> truth;
    verify::ResidualRotation residual;
};

SeriesRun run_sky_series(const fs::path& root, rotation::Derotate mode, const synth::SkySeriesRecipe& recipe,
                         std::optional<rotation::Observer> location = std::nullopt,
                         std::optional<fs::path> csv_log = std::nullopt) {
    SeriesRun run;
    run.truth = synth::write_sky_series(root / "in", recipe);
    PipelineOptions o;
    o.input_dir = root / "in";
    o.output_dir = root / "out";
    o.workers = 2;
    o.derotate = mode;
    o.location = location;
    o.csv_log = csv_log;
    run.record = run_recorded(o);
    if (!run.record.summary) return run;
    const std::vector<std::optional<cv::Point3d>> discs(
        run.record.summary->written_outputs.size(),
        cv::Point3d(recipe.width / 2.0, recipe.height / 2.0, recipe.r));
    run.residual = verify::residual_rotation(run.record.summary->written_outputs, discs);
    return run;
}

synth::SkySeriesRecipe two_hours() {
    synth::SkySeriesRecipe recipe;
    recipe.n_frames = 9;
    recipe.interval = std::chrono::seconds(900);
    recipe.start = std::chrono::sys_days(std::chrono::year(2024) / 4 / 25) + std::chrono::hours(11);
    return recipe;
}

class DerotatedSeries : public ::testing::TestWithParam<rotation::Derotate> {};

// Celestial north held, or the sun's axis put up: both keep the written frames' orientation, since the
// sun's axis turns against the sky by only hundredths of a degree in two hours.
TEST_P(DerotatedSeries, TripodSeriesKeepsItsOrientation) {
    TempDir tmp;
    const SeriesRun run = run_sky_series(tmp.path(), GetParam(), two_hours());
    ASSERT_TRUE(run.record.summary) << run.record.error.value_or("");
    EXPECT_EQ(run.record.summary->n_ok, 9);
    ASSERT_TRUE(run.residual.from_first);
    EXPECT_EQ(run.residual.n_measured, 8u);
    EXPECT_LE(run.residual.from_first->p95, 0.05);
    if (GetParam() == rotation::Derotate::sky) {
        const double turned = run.truth.back().parallactic_deg - run.truth.front().parallactic_deg;
        const std::string line =
            "  Bildfeld-Drehung: 0.0\u00b0 \u2026 +" + format_fixed(turned, 1) + "\u00b0";
        EXPECT_TRUE(run.record.logged(line)) << line;
    } else {
        EXPECT_TRUE(run.record.logged("  Bildfeld-Drehung: "));
    }
    const std::string csv = read_bytes(tmp.path() / "out" / "rotation_log.csv");
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 10);
    EXPECT_EQ(read_bytes(tmp.path() / "out" / "alignment_log.csv").substr(0, 40),
              "index,source_file,output_file,raw_cx,raw");
}

INSTANTIATE_TEST_SUITE_P(Modes, DerotatedSeries,
                         ::testing::Values(rotation::Derotate::sky, rotation::Derotate::body),
                         [](const auto& case_info) {
                             return std::string(case_info.param == rotation::Derotate::sky ? "sky" : "body");
                         });

TEST(DerotatedRun, WithoutDerotationTheSeriesTurns) {
    TempDir tmp;
    const SeriesRun run = run_sky_series(tmp.path(), rotation::Derotate::off, two_hours());
    ASSERT_TRUE(run.record.summary) << run.record.error.value_or("");
    ASSERT_TRUE(run.residual.from_first);
    const double turned = std::abs(run.truth.back().parallactic_deg - run.truth.front().parallactic_deg);
    EXPECT_NEAR(run.residual.from_first->max, turned, 0.1);
    EXPECT_FALSE(fs::exists(tmp.path() / "out" / "rotation_log.csv"));
}

TEST(DerotatedRun, MissingPlaceStopsTheRunBeforeItStarts) {
    TempDir tmp;
    synth::SkySeriesRecipe recipe = two_hours();
    recipe.n_frames = 2;
    recipe.write_gps = false;
    const SeriesRun run = run_sky_series(tmp.path(), rotation::Derotate::sky, recipe);
    EXPECT_FALSE(run.record.summary);
    EXPECT_NE(run.record.error.value_or("").find("'sky_0001.jpg' nennt keinen Aufnahmeort"),
              std::string::npos)
        << run.record.error.value_or("");
    EXPECT_FALSE(fs::exists(tmp.path() / "out"));
    // The alignment log may not take the turn log's place.
    const SeriesRun clash = run_sky_series(tmp.path() / "clash", rotation::Derotate::sky, recipe,
                                           recipe.where, tmp.path() / "clash" / "out" / "rotation_log.csv");
    EXPECT_NE(clash.record.error.value_or("").find("würde das Drehungs-Protokoll dieses Laufs überschreiben"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(tmp.path() / "clash" / "out"));
    // The place given by hand serves frames without GPS.
    const SeriesRun placed =
        run_sky_series(tmp.path() / "placed", rotation::Derotate::sky, recipe, recipe.where);
    EXPECT_TRUE(placed.record.summary) << placed.record.error.value_or("");
}

}  // namespace
}  // namespace sun_align
