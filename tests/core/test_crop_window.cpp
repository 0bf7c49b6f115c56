// Cropping to the body: every output of a run has one even size, with the body's centre in its middle,
// whatever the frames' sizes, the target and the scaling.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "limb_fit.hpp"
#include "sun_align_core.hpp"
#include "synthetic.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace sun_align {
namespace {

TEST(CropWindow, SideIsEvenAndTargetInTheMiddle) {
    struct Case {
        double diameters;
        double radius;
        int side;
    };
    // 1.5 × 2 × 100 = 300; 1.5 × 2 × 100.4 = 301.2 rounds to 302 (half 150.6 -> 151); tiny windows stay 2.
    for (const Case c :
         {Case{1.5, 100.0, 300}, Case{1.5, 100.4, 302}, Case{1.0, 33.25, 66}, Case{1.0, 0.4, 2}}) {
        const auto w = crop_window(c.diameters, c.radius, 1000);
        ASSERT_TRUE(w);
        EXPECT_EQ(w->size, cv::Size(c.side, c.side)) << c.diameters << " x " << c.radius;
        EXPECT_EQ(w->target_cx, c.side / 2.0);
        EXPECT_EQ(w->target_cy, c.side / 2.0);
    }
    EXPECT_FALSE(crop_window(std::nullopt, 100.0, 1000));
    // Below one diameter the window would cut the body itself (1e-9 wrote frames of 2 x 2 pixels).
    for (const double bad : {0.0, -1.0, 1e-9, 0.999, std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        EXPECT_THROW(crop_window(bad, 100.0, 1000), Error) << bad;
        EXPECT_THROW(check_crop_diameters(bad), Error) << bad;
    }
    EXPECT_NO_THROW(check_crop_diameters(std::nullopt));
    EXPECT_NO_THROW(check_crop_diameters(1e300));
    EXPECT_THROW(crop_window(1.5, 0.0, 1000), Error);
}

// The window is bounded by what it can show and by what a frame may hold: twice the frame's longest side
// takes in the whole frame wherever the body is, and no window exceeds the pixel cap (16384²). Beyond
// either, the run is refused with a message that a person can read.
TEST(CropWindow, SideIsBoundedByTheFrameAndThePixelCap) {
    struct Case {
        double diameters;
        double radius;
        std::optional<int> longest_side;
        int side;             // 0: refused
        const char* message;  // part of the refusal
    };
    const Case cases[] = {
        {1.5, 100.0, 1000, 300, ""},
        {10.0, 100.0, 1000, 2000, ""},  // exactly twice the longest side
        {10.01, 100.0, 1000, 0, "2002 Pixel Kantenlänge, möglich sind höchstens 2000 Pixel (das Doppelte"},
        {137.0, 238.6, 6000, 0,
         "137.0 Durchmesser ergeben 65376 Pixel Kantenlänge, möglich sind höchstens 12000 Pixel"},
        {40.0, 200.0, 12000, 16000, ""},
        {41.0, 200.0, 12000, 0, "16400 Pixel Kantenlänge, möglich sind höchstens 16384 Pixel."},
        {41.0, 200.0, std::nullopt, 0, "möglich sind höchstens 16384 Pixel."},
        {1e300, 100.0, 6000, 0, "1e+300 Durchmesser ergeben über eine Milliarde Pixel"},
        {1e8, 100.0, 6000, 0, "ergeben über eine Milliarde Pixel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.diameters << " x " << c.radius);
        if (c.side > 0) {
            const auto w = crop_window(c.diameters, c.radius, c.longest_side);
            ASSERT_TRUE(w);
            EXPECT_EQ(w->size, cv::Size(c.side, c.side));
            continue;
        }
        try {
            (void)crop_window(c.diameters, c.radius, c.longest_side);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find(c.message), std::string::npos) << text;
            EXPECT_NE(text.find("Bitte weniger Durchmesser wählen."), std::string::npos) << text;
            EXPECT_LT(text.size(), 220u) << text;
        }
    }
}

struct RunCase {
    bool normalize_scale;
    const char* target;
    bool mixed_sizes;
};

class CroppedRun : public ::testing::TestWithParam<RunCase> {};

// Six full discs that drift slowly and grow (as the filter accepts), on request in frames of two sizes.
std::vector<cv::Point3d> write_frames(const fs::path& dir, bool mixed_sizes) {
    fs::create_directories(dir);
    std::vector<cv::Point3d> truth;
    for (int i = 0; i < 6; ++i) {
        const bool big = mixed_sizes && i % 2 == 1;
        const cv::Size size = big ? cv::Size(260, 190) : cv::Size(200, 150);
        const cv::Point3d c(70.0 + 0.33 * i, 60.0 + 0.17 * i, 30.0 + 0.25 * i);
        synth::write_image(dir / fmt::format("f_{:02d}.png", i),
                           synth::make_disc_frame(size, {c.x, c.y}, c.z, 7));
        truth.push_back(c);
    }
    return truth;
}

TEST_P(CroppedRun, EveryOutputHasOneSizeWithTheBodyInItsMiddle) {
    const RunCase rc = GetParam();
    TempDir tmp;
    const auto truth = write_frames(tmp / "in", rc.mixed_sizes);

    PipelineOptions o;
    o.input_dir = tmp / "in";
    o.output_dir = tmp / "out";
    o.workers = 2;
    o.normalize_scale = rc.normalize_scale;
    o.target = rc.target;
    o.crop_diameters = 1.5;
    std::vector<std::string> log;
    o.log_cb = [&](const std::string& line) { log.push_back(line); };
    const PipelineSummary s = run_pipeline(o);
    ASSERT_EQ(s.n_ok, 6);
    ASSERT_EQ(s.written_outputs.size(), 6u);

    // The window follows the median of the detected radii (about 31 px): 1.5 diameters, even.
    std::vector<double> radii;
    for (const auto& t : truth) radii.push_back(t.z);
    std::sort(radii.begin(), radii.end());
    const double ref_r = 0.5 * (radii[2] + radii[3]);
    const int side =
        s.written_outputs.empty() ? 0 : imread_unicode(s.written_outputs[0], cv::IMREAD_COLOR)->cols;
    EXPECT_EQ(side % 2, 0);
    EXPECT_NEAR(side, 3.0 * ref_r, 2.0);
    EXPECT_NE(std::find(log.begin(), log.end(),
                        fmt::format("  Ausschnitt um das Objekt: {0} x {0} Pixel (1.5 Durchmesser)", side)),
              log.end());

    for (std::size_t k = 0; k < s.written_outputs.size(); ++k) {
        const auto image = imread_unicode(s.written_outputs[k], cv::IMREAD_COLOR);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), cv::Size(side, side)) << k;
        const double half = side / 2.0;
        const auto fit = verify::fit_limb(*image, half, half, truth[k].z);
        ASSERT_TRUE(fit) << k;
        EXPECT_NEAR(fit->cx, half, 0.2) << k;
        EXPECT_NEAR(fit->cy, half, 0.2) << k;
        // Scaling brings every body to the common radius; without it each keeps its own.
        EXPECT_NEAR(fit->r, rc.normalize_scale ? ref_r : truth[k].z, 0.3) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(ScaleTargetSizes, CroppedRun,
                         ::testing::Values(RunCase{false, "canvas", false}, RunCase{true, "canvas", false},
                                           RunCase{false, "auto", true}, RunCase{true, "auto", true},
                                           RunCase{true, "canvas", true}),
                         [](const auto& case_info) {
                             return fmt::format(
                                 "{}_{}_{}", case_info.param.normalize_scale ? "scaled" : "unscaled",
                                 case_info.param.target, case_info.param.mixed_sizes ? "mixed" : "same");
                         });

// A window far larger than the frames is refused once the body's size is known, before any output.
TEST(CroppedRunOptions, WindowBeyondTheFramesIsRefusedWithoutWritingAFrame) {
    TempDir tmp;
    write_frames(tmp / "in", true);
    PipelineOptions o;
    o.input_dir = tmp / "in";
    o.output_dir = tmp / "out";
    o.workers = 2;
    o.crop_diameters = 137.0;
    try {
        (void)run_pipeline(o);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        // About 31 px of radius: 137 diameters are some 8500 px, the largest frame is 260 px wide.
        EXPECT_NE(std::string(e.what()).find(
                      "möglich sind höchstens 520 Pixel (das Doppelte der längsten Bildseite)"),
                  std::string::npos)
            << e.what();
    }
    for (const auto& entry : fs::directory_iterator(tmp / "out"))
        EXPECT_NE(entry.path().extension(), ".png") << entry.path();
}

TEST(CroppedRunOptions, BadWindowIsRefusedBeforeAnythingIsWritten) {
    TempDir tmp;
    write_frames(tmp / "in", false);
    PipelineOptions o;
    o.input_dir = tmp / "in";
    o.output_dir = tmp / "out";
    for (const double bad : {-2.0, 1e-9, std::nan(""), HUGE_VAL}) {
        o.crop_diameters = bad;
        EXPECT_THROW(run_pipeline(o), Error) << bad;
        EXPECT_FALSE(fs::exists(tmp / "out")) << bad;
    }
}

}  // namespace
}  // namespace sun_align
