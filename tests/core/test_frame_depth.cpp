// Frames the way photographers have them: 16-bit and floating-point samples, grey, alpha, palettes, CMYK,
// progressive JPEG and multi-page TIFF. Each is detected and aligned correctly, keeping its precision
// where the output format can hold it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "frame_fixtures.hpp"
#include "pipeline_harness.hpp"
#include "sun_align_core.hpp"
#include "synthetic.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using namespace frame_fixtures;

namespace {

const cv::Size FRAME_SIZE(140, 105);
constexpr double TRUE_CX = 63.3;
constexpr double TRUE_CY = 55.6;
constexpr double TRUE_R = 30.0;

cv::Mat read_unchanged(const fs::path& path) { return cv::imdecode(read_bytes(path), cv::IMREAD_UNCHANGED); }

struct OddFile {
    const char* label;
    const char* ext;
    std::function<Bytes(const cv::Mat& unit)> make;  ///< from the disc with samples 0..1
    int out_type;                                    ///< the aligned output, as OpenCV reads it unchanged
};

cv::Mat grey8(const cv::Mat& unit) { return disc_grey(unit, 255.0, CV_8U); }

Bytes multi_page_tiff(const cv::Mat& unit, const fs::path& scratch) {
    // The second page has its disc elsewhere: only the first may be used.
    const cv::Mat other = disc_colour(disc_unit(FRAME_SIZE, 30.0, 30.0, 20.0), 255.0, CV_8U);
    EXPECT_TRUE(
        cv::imwritemulti(scratch.string(), std::vector<cv::Mat>{disc_colour(unit, 255.0, CV_8U), other}));
    return read_bytes(scratch);
}

}  // namespace

TEST(OddFrames, EachIsDetectedAndAlignedKeepingWhatItsFormatHolds) {
    TempDir tmp;
    const fs::path scratch = tmp / "pages.tif";
    const OddFile cases[] = {
        {"CMYK JPEG", ".jpg",
         [](const cv::Mat& u) { return libjpeg_encode(disc_colour(u, 255.0, CV_8U), true); }, CV_8UC3},
        {"progressive JPEG", ".jpg",
         [](const cv::Mat& u) {
             return encode(".jpg", disc_colour(u, 255.0, CV_8U), {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
         },
         CV_8UC3},
        {"grey+alpha PNG", ".png", [](const cv::Mat& u) { return png_special(grey8(u), false); }, CV_8UC3},
        {"16-bit grey+alpha PNG", ".png",
         [](const cv::Mat& u) { return png_special(disc_grey(u, 65535.0, CV_16U), false); }, CV_16UC1},
        {"palette PNG", ".png", [](const cv::Mat& u) { return png_special(grey8(u), true); }, CV_8UC3},
        {"multi-page TIFF", ".tif", [&](const cv::Mat& u) { return multi_page_tiff(u, scratch); }, CV_8UC3},
        {"float TIFF 0..1, colour", ".tif",
         [](const cv::Mat& u) {
             return encode(".tif", disc_colour(u, 1.0, CV_32F), {cv::IMWRITE_TIFF_COMPRESSION, 5});
         },
         CV_32FC3},
        {"float TIFF 0..255, grey", ".tiff",
         [](const cv::Mat& u) { return encode(".tif", disc_grey(u, 255.0, CV_32F)); }, CV_32FC1},
        {"16-bit grey PNG", ".png",
         [](const cv::Mat& u) { return encode(".png", disc_grey(u, 65535.0, CV_16U)); }, CV_16UC1},
        {"16-bit grey TIFF", ".tif",
         [](const cv::Mat& u) { return encode(".tif", disc_grey(u, 65535.0, CV_16U)); }, CV_16UC1},
        {"16-bit colour PNG", ".png",
         [](const cv::Mat& u) { return encode(".png", disc_colour(u, 65535.0, CV_16U)); }, CV_16UC3},
        {"16-bit colour TIFF", ".tif",
         [](const cv::Mat& u) { return encode(".tif", disc_colour(u, 65535.0, CV_16U)); }, CV_16UC3},
    };
    const cv::Mat unit = disc_unit(FRAME_SIZE, TRUE_CX, TRUE_CY, TRUE_R);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path source = tmp / (std::string("frame") + c.ext);
        write_bytes(source, c.make(unit));
        for (const int factor : {1, 2}) {
            const auto detection = sun_align::detect_sun(source, factor);
            ASSERT_TRUE(detection.has_value()) << factor;
            // The detection's own accuracy on so small a frame, not the format's: a wrong decode is far off.
            EXPECT_NEAR(detection->cx * factor, TRUE_CX, 0.75 * factor) << factor;
            EXPECT_NEAR(detection->cy * factor, TRUE_CY, 0.75 * factor) << factor;
            EXPECT_NEAR(detection->r * factor, TRUE_R, 1.0 * factor) << factor;
        }
        const fs::path out = tmp / (std::string("out") + c.ext);
        sun_align::align_one(source, out, TRUE_CX, TRUE_CY, 1.0, std::nullopt, std::nullopt, 95);
        const cv::Mat written = read_unchanged(out);
        ASSERT_EQ(written.type(), c.out_type);
        ASSERT_EQ(written.size(), FRAME_SIZE);
        const cv::Point2d centre = centroid(written);
        EXPECT_NEAR(centre.x, FRAME_SIZE.width / 2.0, 0.1);
        EXPECT_NEAR(centre.y, FRAME_SIZE.height / 2.0, 0.1);
        // The colours of the disc survive: its red is brighter than its green, its green than its blue
        // (or all equal for a grey source), and the sky stays dark.
        const cv::Mat middle = written(cv::Rect(FRAME_SIZE.width / 2 - 2, FRAME_SIZE.height / 2 - 2, 5, 5));
        const cv::Scalar disc_level = cv::mean(middle);
        const cv::Scalar sky_level = cv::mean(written(cv::Rect(FRAME_SIZE.width - 12, 2, 10, 10)));
        double full = 255.0;
        if (written.depth() == CV_16U) full = 65535.0;
        if (written.depth() == CV_32F) full = c.out_type == CV_32FC3 ? 1.0 : 255.0;
        EXPECT_NEAR(disc_level[written.channels() == 3 ? 2 : 0] / full, 0.9, 0.03);
        EXPECT_LT(sky_level[0] / full, 0.1);
        if (written.channels() == 3 && std::string(c.label).find("grey") == std::string::npos &&
            std::string(c.label).find("palette") == std::string::npos) {
            EXPECT_GT(disc_level[2], disc_level[1] * 1.1);
            EXPECT_GT(disc_level[1], disc_level[0] * 1.1);
        }
    }
}

// A 16-bit frame shifted by a fraction of a pixel keeps its 16 bits and lands where it should: the
// centroid moves by the shift to within half of the 1/32-pixel grid on which OpenCV's warp places samples.
TEST(OddFrames, SixteenBitFrameShiftedBySubPixelAmountStaysSixteenBit) {
    TempDir tmp;
    const cv::Mat unit = disc_unit(FRAME_SIZE, TRUE_CX, TRUE_CY, TRUE_R);
    for (const bool grey : {true, false}) {
        for (const char* ext : {".png", ".tif"}) {
            SCOPED_TRACE(std::string(ext) + (grey ? " grey" : " colour"));
            const cv::Mat deep = grey ? disc_grey(unit, 65535.0, CV_16U) : disc_colour(unit, 65535.0, CV_16U);
            const fs::path source = tmp / (std::string("deep") + ext);
            const fs::path out = tmp / (std::string("aligned") + ext);
            write_bytes(source, encode(ext, deep));
            const cv::Point2d before = centroid(deep);
            const cv::Point2d target(before.x + 0.37, before.y - 0.21);
            sun_align::align_one(source, out, before.x, before.y, 1.0, target.x, target.y, 95);
            const cv::Mat written = read_unchanged(out);
            ASSERT_EQ(written.depth(), CV_16U);
            ASSERT_EQ(written.channels(), grey ? 1 : 3);
            const cv::Point2d after = centroid(written);
            EXPECT_NEAR(after.x, target.x, 1.0 / 64);
            EXPECT_NEAR(after.y, target.y, 1.0 / 64);
            // Interpolated levels fall between the 8-bit ones: the samples were not cut to 8 bits.
            cv::Mat remainder;
            cv::Mat first;
            cv::extractChannel(written, first, 0);
            first.convertTo(remainder, CV_32S);
            int between_levels = 0;
            for (int y = 0; y < remainder.rows; ++y)
                for (int x = 0; x < remainder.cols; ++x) between_levels += remainder.at<int>(y, x) % 257 != 0;
            EXPECT_GT(between_levels, remainder.total() / 2);
        }
    }
}

// The batch run end to end on 16-bit frames: detection on 8 bits, outputs with 16, aligned exactly as
// the same series in 8 bits is.
TEST(OddFrames, SixteenBitSeriesIsAlignedAsItsEightBitTwinAndWrittenWithSixteenBits) {
    TempDir tmp;
    sun_align::synth::SeriesRecipe recipe = sun_align::testing_support::small_series(8);
    recipe.extension = ".tif";
    for (const int bits : {8, 16}) {
        recipe.bit_depth = bits;
        const fs::path in = tmp / ("in" + std::to_string(bits));
        sun_align::synth::write_series(in, recipe);
        sun_align::PipelineOptions options;
        options.input_dir = in;
        options.output_dir = tmp / ("out" + std::to_string(bits));
        const auto summary = sun_align::run_pipeline(options);
        EXPECT_EQ(summary.n_fail, 0);
        EXPECT_GE(summary.n_ok, 6);
    }
    int compared = 0;
    for (const auto& entry : fs::directory_iterator(tmp / "out16")) {
        if (entry.path().extension() != ".tif") continue;
        const cv::Mat deep = read_unchanged(entry.path());
        ASSERT_EQ(deep.type(), CV_16UC3) << entry.path();
        const cv::Mat eight = read_unchanged(tmp / "out8" / entry.path().filename());
        ASSERT_EQ(eight.type(), CV_8UC3) << entry.path();
        cv::Mat deep_as_eight;
        deep.convertTo(deep_as_eight, CV_8U, 1.0 / 257);
        EXPECT_LE(cv::norm(deep_as_eight, eight, cv::NORM_INF), 1.0) << entry.path();
        ++compared;
    }
    EXPECT_GE(compared, 6);
}
