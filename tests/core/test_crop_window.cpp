// Cropping to the body: every output of a run has one even size, with the body's centre in its middle,
// whatever the frames' sizes, the target and the scaling.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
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
         {Case{1.5, 100.0, 300}, Case{1.5, 100.4, 302}, Case{1.0, 33.25, 66}, Case{0.01, 3.0, 2}}) {
        const auto w = crop_window(c.diameters, c.radius);
        ASSERT_TRUE(w);
        EXPECT_EQ(w->size, cv::Size(c.side, c.side)) << c.diameters << " x " << c.radius;
        EXPECT_EQ(w->target_cx, c.side / 2.0);
        EXPECT_EQ(w->target_cy, c.side / 2.0);
    }
    EXPECT_FALSE(crop_window(std::nullopt, 100.0));
    for (const double bad : {0.0, -1.0, std::nan("")}) EXPECT_THROW(crop_window(bad, 100.0), Error);
    EXPECT_THROW(crop_window(1.5, 0.0), Error);
    EXPECT_THROW(crop_window(1000.0, 100.0), Error);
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

TEST(CroppedRunOptions, BadWindowIsRefusedBeforeAnythingIsWritten) {
    TempDir tmp;
    write_frames(tmp / "in", false);
    PipelineOptions o;
    o.input_dir = tmp / "in";
    o.output_dir = tmp / "out";
    o.crop_diameters = -2.0;
    EXPECT_THROW(run_pipeline(o), Error);
    EXPECT_FALSE(fs::exists(tmp / "out"));
}

}  // namespace
}  // namespace sun_align
