// One output format for a whole run: the names it gives and the precision each format keeps.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>
#include <vector>

#include "formats/fits_file.hpp"
#include "sun_align_core.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace sun_align {
namespace {

// Checks the names a run plans and the files it writes. plan_output_paths is called alone on
// made-up paths, for extensions and numbering; a real run then writes 16-bit frames as PNG, JPEG
// and FITS, and each file is decoded again to check its depth and the position of the body. Format
// words are tested in both directions between the two.
TEST(OutputFormat, EachFormatPutsItsExtensionInPlaceOfTheLastOne) {
    struct Case {
        const char* source;
        OutputFormat format;
        bool numbers_only;
        const char* output;
    };
    // A chosen format replaces an ordinary image's extension but is added behind the full name of
    // a raw file or of a frame inside a container, so IMG_1.CR2 becomes 1_IMG_1.CR2.png. Under
    // `same` a SER frame goes back into a recording, and its name stays film.ser#1 even with
    // numbers_only.
    const std::vector<Case> cases = {
        {"a.jpg", OutputFormat::same, false, "1_a.jpg"},
        {"a.jpg", OutputFormat::png, false, "1_a.png"},
        {"a.JPG", OutputFormat::tiff, false, "1_a.tif"},
        {"a.tif", OutputFormat::jpeg, false, "1_a.jpg"},
        {"a.png", OutputFormat::fits, false, "1_a.fits"},
        {"IMG_1.CR2", OutputFormat::same, false, "1_IMG_1.CR2.tif"},
        {"IMG_1.CR2", OutputFormat::png, false, "1_IMG_1.CR2.png"},
        {"film.ser#07", OutputFormat::same, false, "film.ser#1"},
        {"film.ser#07", OutputFormat::tiff, false, "1_film.ser#07.tif"},
        {"film.ser#07", OutputFormat::jpeg, false, "1_film.ser#07.jpg"},
        {"clip.MOV#0042", OutputFormat::same, false, "1_clip.MOV#0042.png"},
        {"clip.mp4#7", OutputFormat::tiff, false, "1_clip.mp4#7.tif"},
        {"cube.fit#2", OutputFormat::same, false, "1_cube.fit#2.fit"},
        {"cube.fit#2", OutputFormat::tiff, false, "1_cube.fit#2.tif"},
        {"no_extension", OutputFormat::png, false, "1_no_extension.png"},
        {"a.jpg", OutputFormat::png, true, "1.png"},
        {"film.ser#07", OutputFormat::same, true, "film.ser#1"},
        {"film.ser#07", OutputFormat::png, true, "1.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " as " + std::string(output_format_text(c.format)));
        // Each plan holds one file, so the output number is 1. The 07 of film.ser#07 is the
        // frame's number in the source and does not carry over to film.ser#1.
        const auto plan =
            plan_output_paths({fs::path("in") / c.source}, {false}, "out", true, c.numbers_only, c.format);
        EXPECT_EQ(plan.out_paths[0], fs::path("out") / c.output);
    }
}

// A recording's frames go back into one recording each, numbered without the gaps the run leaves; the other
// frames keep their names and their numbers among all outputs.
TEST(OutputFormat, RecordingFramesAreNumberedInTheirOwnRecording) {
    const std::vector<fs::path> files = {"in/a.ser#01", "in/a.ser#02", "in/a.ser#03",  "in/b.SER#1",
                                         "in/sun.jpg",  "in/a.ser#04", "in/clip.mp4#1"};
    const std::vector<bool> skip = {false, true, false, false, false, false, false};
    const auto plan = plan_output_paths(files, skip, "out", true, false, OutputFormat::same);
    // Counted over all outputs, the written files are a.ser#01, a.ser#03, b.SER#1, sun.jpg,
    // a.ser#04 and clip.mp4#1, which makes sun.jpg number 4 and the clip number 6. Inside a.ser
    // the frames 01, 03 and 04 become 1, 2 and 3, and b.SER starts again at 1.
    const std::vector<std::optional<fs::path>> expected = {
        fs::path("out/a.ser#1"),         std::nullopt,
        fs::path("out/a.ser#2"),         fs::path("out/b.SER#1"),
        fs::path("out/4_sun.jpg"),       fs::path("out/a.ser#3"),
        fs::path("out/6_clip.mp4#1.png")};
    EXPECT_EQ(plan.out_paths, expected);
}

TEST(OutputFormat, WordsReadBackAndNothingElseIsAFormat) {
    for (const auto format :
         {OutputFormat::same, OutputFormat::tiff, OutputFormat::png, OutputFormat::jpeg, OutputFormat::fits})
        EXPECT_EQ(output_format_of(output_format_text(format)), format);
    // Near misses are refused as well, such as a trailing blank or the long spellings of two
    // formats.
    for (const char* other : {"", "tiff", "JPG", "jpeg", "same ", "fit"})
        EXPECT_FALSE(output_format_of(other));
}

// 16-bit frames written in every format: each keeps what it can hold, and the body stands still in all.
TEST(OutputFormat, RunWritesEveryFrameInTheChosenFormatWithItsPrecision) {
    TempDir tmp;
    fs::create_directories(tmp / "in");
    constexpr int kFrames = 4;
    for (int k = 0; k < kFrames; ++k) {
        cv::Mat f(96, 128, CV_32F);
        for (int y = 0; y < f.rows; ++y)
            for (int x = 0; x < f.cols; ++x) {
                // Signed distance from the edge of a disc of radius 24 whose centre moves 2 px
                // right and 1 px up per frame.
                const double d = std::hypot(x - (50.0 + 2.0 * k), y - (45.0 - 1.0 * k)) - 24.0;
                // A soft edge from about 51500 inside to 1500 outside, with 26500 on the edge
                // itself. The peak stays below 65535, so the conversion to 16 bits clips nothing.
                f.at<float>(y, x) = static_cast<float>(1500.0 + 50000.0 / (1.0 + std::exp(d / 0.8)));
            }
        cv::Mat sixteen;
        f.convertTo(sixteen, CV_16U);
        ASSERT_TRUE(cv::imwrite((tmp / "in" / ("f" + std::to_string(k) + ".tif")).string(), sixteen));
    }
    struct Case {
        OutputFormat format;
        const char* extension;
        int depth;
    };
    for (const Case c : {Case{OutputFormat::png, ".png", CV_16U}, Case{OutputFormat::jpeg, ".jpg", CV_8U},
                         Case{OutputFormat::fits, ".fits", CV_16U}}) {
        SCOPED_TRACE(c.extension);
        PipelineOptions o;
        o.input_dir = tmp / "in";
        o.output_dir = tmp / ("out" + std::string(c.extension));
        o.workers = 2;
        o.target = "auto";
        o.output_format = c.format;
        const PipelineSummary s = run_pipeline(o);
        ASSERT_EQ(s.n_ok, kFrames);
        std::vector<cv::Point2d> centres;
        for (int k = 0; k < kFrames; ++k) {
            // Outputs count from 1 and sources from 0: f0.tif becomes 1_f0 with the new extension.
            const fs::path out =
                o.output_dir / (std::to_string(k + 1) + "_f" + std::to_string(k) + c.extension);
            cv::Mat picture;
            if (c.format == OutputFormat::fits) {
                const auto fits = detail::FitsFile::open(out);
                // FITS has no unsigned 16-bit type. Such values are stored signed, with 32768 as
                // the offset to add when reading.
                EXPECT_EQ(fits.keyword("BZERO"), "32768");
                EXPECT_TRUE(fits.keyword("LUMDX").has_value());
                picture = fits.read_frame(0);
            } else {
                picture = cv::imread(out.string(), cv::IMREAD_UNCHANGED);
            }
            ASSERT_FALSE(picture.empty()) << out;
            EXPECT_EQ(picture.depth(), c.depth);
            cv::Mat grey = picture;
            if (grey.channels() == 3) cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
            cv::Mat mask;
            // 25000 is near the middle of the edge, between 1500 and 51500. For 8 bits 100 is
            // about the same level, as 25000 / 257 is roughly 97.
            cv::threshold(grey, mask, c.depth == CV_8U ? 100 : 25000, 1, cv::THRESH_BINARY);
            // Every set pixel counts as one, so m00 is the area and the quotients below are the
            // centroid.
            const cv::Moments m = cv::moments(mask, true);
            centres.emplace_back(m.m10 / m.m00, m.m01 / m.m00);
        }
        for (const auto& p : centres) {
            // Without alignment the last frame would lie 6 px in x and 3 px in y from the first.
            EXPECT_NEAR(p.x, centres[0].x, 0.2);
            EXPECT_NEAR(p.y, centres[0].y, 0.2);
        }
    }
}

}  // namespace
}  // namespace sun_align
