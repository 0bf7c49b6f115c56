// A whole run on a drifting, deepening eclipse with a cloud, checked by finding the body again in the
// written pixels with a limb finder that shares nothing with the run's detection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "limb_fit.hpp"
#include "output_check.hpp"
#include "residual_motion.hpp"
#include "sun_align_core.hpp"
#include "synthetic.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace sun_align {
namespace {

double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

TEST(PipelineEndToEnd, CrescentSeriesWithCloudStandsStillOnTheMedianTarget) {
    TempDir tmp;
    synth::SeriesRecipe recipe;
    recipe.n_frames = 20;
    recipe.width = 320;
    recipe.height = 240;
    recipe.r = 60.0;
    recipe.start_cx = 150.0;
    recipe.start_cy = 115.0;
    recipe.velocity_x = 0.9;
    recipe.velocity_y = -0.4;
    recipe.jitter_px = 0.2;
    recipe.lit_start = 0.8;
    recipe.lit_end = 0.35;
    recipe.occluder_angle_deg = 200.0;
    recipe.cloud_frames = {12};
    recipe.extension = ".jpg";
    recipe.seed = 17;
    const auto truth = synth::write_series(tmp / "in", recipe);

    PipelineOptions o;
    o.input_dir = tmp / "in";
    o.output_dir = tmp / "out";
    o.target = "auto";
    o.workers = 2;
    const PipelineSummary s = run_pipeline(o);
    ASSERT_EQ(s.n_fail, 0);
    EXPECT_LE(s.n_skip, 1) << "only the cloud frame may be left out";

    // Where the body should stand, from the truth alone; the limb search starts there.
    std::vector<double> truth_x;
    std::vector<double> truth_y;
    for (const auto& t : truth) {
        truth_x.push_back(t.cx);
        truth_y.push_back(t.cy);
    }
    const double start_x = median_of(truth_x);
    const double start_y = median_of(truth_y);

    std::vector<fs::path> outputs;
    for (const auto& entry : fs::directory_iterator(o.output_dir)) {
        if (entry.path().extension() == ".jpg") outputs.push_back(entry.path());
    }
    std::sort(outputs.begin(), outputs.end());
    ASSERT_EQ(static_cast<int>(outputs.size()), s.n_ok);

    std::vector<cv::Point2d> centres;
    for (const auto& path : outputs) {
        const auto image = imread_unicode(path);
        ASSERT_TRUE(image.has_value()) << path;
        const auto fit = verify::fit_limb(*image, start_x, start_y, recipe.r);
        ASSERT_TRUE(fit.has_value()) << "no limb in " << path;
        centres.emplace_back(fit->cx, fit->cy);
    }
    const auto motion = verify::residual_motion(centres);
    for (std::size_t i = 0; i < centres.size(); ++i) {
        EXPECT_LE(std::hypot(centres[i].x - motion.median_centre.x, centres[i].y - motion.median_centre.y),
                  0.5)
            << path_text(outputs[i].filename()) << " at (" << centres[i].x << ", " << centres[i].y << ")";
    }
    // The median target, not the frame's middle: the body starts off centre and drifts.
    EXPECT_NEAR(motion.median_centre.x, start_x, 1.0);
    EXPECT_NEAR(motion.median_centre.y, start_y, 1.0);
}

}  // namespace
}  // namespace sun_align
