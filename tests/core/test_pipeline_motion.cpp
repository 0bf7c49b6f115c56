// Whole runs over generated series whose body drifts across the frame: every good frame written, every
// disturbed one that was misdetected left out, the written frames still; and a still series untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "output_check.hpp"
#include "pipeline_harness.hpp"
#include "sun_align_core.hpp"
#include "synthetic.hpp"
#include "temp_dir.hpp"

namespace sun_align {
namespace {

namespace fs = std::filesystem;
using testing_support::run_recorded;

// A drift of `share` of the radius per frame, mostly along x, with seeing, exposure and JPEG quality
// changing from frame to frame, sized so that the whole path stays in the frame.
synth::SeriesRecipe drifting(double share, bool curved, bool shake, double r, int frames, unsigned seed) {
    synth::SeriesRecipe s;
    s.n_frames = frames;
    s.r = r;
    const double v = share * r;
    const double n1 = frames - 1;
    s.velocity_x = v;
    s.velocity_y = 0.15 * v;
    if (curved) {  // the speed drops by a fifth over the series and the path bends by half a radius
        s.accel_x = -0.2 * v / frames;
        s.accel_y = r / (frames * frames);
    }
    s.jitter_px = shake ? 0.04 * r : 0.0;
    s.seeing_sigma_min = 0.3;
    s.seeing_sigma_max = 1.5;
    s.exposure_gain_min = 0.8;
    s.exposure_gain_max = 1.2;
    s.extension = ".jpg";
    s.jpeg_quality_min = 85;
    s.jpeg_quality_max = 95;
    s.noise_sigma = 3.0;
    // Margins of 24 px and more: at a quarter, a limb closer to the frame's edge is not found reliably.
    s.start_cx = r + 24.0;
    s.start_cy = r + 32.0;
    s.width = static_cast<int>(std::ceil(2.0 * r + 56.0 + v * n1)) / 8 * 8 + 8;
    s.height = static_cast<int>(std::ceil(2.0 * r + 64.0 + 0.15 * v * n1 + 0.6 * r)) / 8 * 8 + 8;
    s.seed = seed;
    return s;
}

struct Judged {
    testing_support::RunRecord rec;
    std::vector<AlignmentLogRow> rows;
    std::vector<synth::FrameTruth> truth;
    std::map<std::string, Circle> detected;  // reduced coordinates, by file name
    double worst_stillness = 0.0;            // full px, written frames' true centres from their median
};

Judged run_series(const fs::path& root, const synth::SeriesRecipe& recipe, int factor, bool follow = true) {
    Judged j;
    const fs::path in = root / "in";
    fs::remove_all(root);
    j.truth = synth::write_series(in, recipe);
    PipelineOptions o;
    o.input_dir = in;
    o.output_dir = root / "out";
    o.reduce_factor = factor;
    o.workers = 2;
    o.follow_motion = follow;
    o.preview_cb = [&](const fs::path& p, double cx, double cy, double r) {
        j.detected[p.filename().string()] = {cx, cy, r};
    };
    j.rec = run_recorded(o);
    if (!j.rec.summary) return j;
    j.rows = read_alignment_log(root / "out" / "alignment_log.csv");
    std::vector<double> xs;
    std::vector<double> ys;
    for (std::size_t i = 0; i < j.rows.size(); ++i) {
        if (j.rows[i].skipped) continue;
        // The canvas target puts the used centre at the frame's middle: the true centre lands at
        // truth - used plus a constant.
        xs.push_back(j.truth[i].cx - j.rows[i].used_cx_full);
        ys.push_back(j.truth[i].cy - j.rows[i].used_cy_full);
    }
    const double mx = median(xs);
    const double my = median(ys);
    for (std::size_t k = 0; k < xs.size(); ++k) {
        j.worst_stillness = std::max(j.worst_stillness, std::hypot(xs[k] - mx, ys[k] - my));
    }
    return j;
}

// Detection error in full pixels, without the fixed offset of reduced coordinates.
double detection_error(const Judged& j, std::size_t i, int factor) {
    const auto it = j.detected.find(j.truth[i].file.string());
    if (it == j.detected.end()) return -1.0;
    const double off = (factor - 1) / 2.0;
    return std::hypot(it->second.cx * factor + off - j.truth[i].cx,
                      it->second.cy * factor + off - j.truth[i].cy);
}

// Stillness the detection itself allows: a few hundredths at full size, a few tenths at a quarter.
double stillness_limit(int factor) { return factor == 1 ? 0.25 : 1.2; }

TEST(PipelineMotion, DriftingSeriesKeepEveryFrameAndStandStill) {
    struct Row {
        double share;
        bool curved;
        bool shake;
    };
    const Row rows[] = {{0.005, false, true}, {0.01, true, true},   {0.03, false, false},
                        {0.03, true, true},   {0.10, true, false},  {0.10, false, true},
                        {0.40, true, true},   {1.00, false, false}, {1.00, true, true}};
    TempDir dir;
    for (const int factor : {1, 4}) {
        for (const Row& row : rows) {
            const double r = factor == 1 ? 36.0 : 80.0;  // a body of 20 px at a quarter
            SCOPED_TRACE(::testing::Message() << row.share * 100 << " % of r, curved " << row.curved
                                              << ", shake " << row.shake << ", factor " << factor);
            const Judged j =
                run_series(dir.path(), drifting(row.share, row.curved, row.shake, r, 10, 5), factor);
            ASSERT_TRUE(j.rec.summary.has_value()) << j.rec.error.value_or("");
            EXPECT_EQ(j.rec.summary->n_ok, 10);
            EXPECT_EQ(j.rec.summary->n_bad, 0);
            EXPECT_FALSE(j.rec.flagged.has_value());
            EXPECT_LE(j.worst_stillness, stillness_limit(factor));
        }
    }
}

TEST(PipelineMotion, DisturbedFramesAreLeftOutAndTheRestWritten) {
    struct Row {
        std::string name;
        double share;
        bool shake;
        int factor;
        void (*disturb)(synth::SeriesRecipe&);
    };
    const Row rows[] = {
        {"cloud 1", 0.10, false, 1, [](synth::SeriesRecipe& s) { s.cloud_frames = {5}; }},
        {"cloud 3", 0.40, false, 1,
         [](synth::SeriesRecipe& s) {
             s.cloud_frames = {4, 5, 6};
         }},
        {"horizon", 0.03, false, 1, [](synth::SeriesRecipe& s) { s.horizon_frames = 3; }},
        {"branch", 0.10, true, 1, [](synth::SeriesRecipe& s) { s.branch_frames = {7}; }},
        {"bump", 0.10, false, 1,
         [](synth::SeriesRecipe& s) {
             s.bump_frame = 5;
             s.bump_dx = 0.3 * s.r;
             s.bump_dy = 0.2 * s.r;
             s.height += static_cast<int>(0.2 * s.r) + 8;
         }},
        {"broken files", 1.00, false, 1,
         [](synth::SeriesRecipe& s) {
             s.broken_frames = {2, 3, 7, 10};
         }},
        {"cloud 3", 0.03, false, 4,
         [](synth::SeriesRecipe& s) {
             s.cloud_frames = {4, 5, 6};
         }},
        {"bump", 0.40, false, 4,
         [](synth::SeriesRecipe& s) {
             s.bump_frame = 5;
             s.bump_dx = -0.25 * s.r;
             s.bump_dy = 0.3 * s.r;
             s.start_cx += 0.25 * s.r;
             s.width += static_cast<int>(0.25 * s.r) + 8;
             s.height += static_cast<int>(0.3 * s.r) + 8;
         }},
    };
    TempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name + ", factor " + std::to_string(row.factor));
        synth::SeriesRecipe recipe =
            drifting(row.share, true, row.shake, row.factor == 1 ? 36.0 : 80.0, 14, 9);
        row.disturb(recipe);
        const Judged j = run_series(dir.path(), recipe, row.factor);
        ASSERT_TRUE(j.rec.summary.has_value()) << j.rec.error.value_or("");
        for (std::size_t i = 0; i < j.rows.size(); ++i) {
            const synth::FrameTruth& t = j.truth[i];
            const bool disturbed = t.cloud || t.branch || t.horizon || t.broken;
            if (static_cast<int>(i) == recipe.bump_frame) {
                EXPECT_FALSE(j.rows[i].accepted) << "the bump's first frame, frame " << i;
            } else if (!disturbed) {
                EXPECT_TRUE(j.rows[i].accepted && !j.rows[i].skipped) << "good frame " << i;
            } else if (detection_error(j, i, row.factor) > 1.0) {
                EXPECT_FALSE(j.rows[i].accepted) << "misdetected frame " << i;
            }
        }
        // A disturbed frame whose detection is off by less than a pixel may be taken.
        EXPECT_LE(j.worst_stillness, 1.0 + stillness_limit(row.factor));
    }
}

// The run's log without its timings, which differ from run to run.
std::vector<std::string> untimed(std::vector<std::string> log) {
    const std::regex seconds("[0-9]+\\.[0-9]s");
    for (std::string& line : log) line = std::regex_replace(line, seconds, "#s");
    return log;
}

TEST(PipelineMotion, StillSeriesRunsTheSameWithAndWithoutFollowingMotion) {
    // A tracked mount: the body creeps by far less than the floor, with clouds the filter must catch,
    // once with smoothing and excursion suppression switched on as well.
    synth::SeriesRecipe recipe = testing_support::small_series(10, {3, 7});
    recipe.lit_start = recipe.lit_end = 1.0;
    recipe.velocity_x = 0.06;
    recipe.velocity_y = 0.02;
    recipe.jitter_px = 0.04;
    for (const bool cleaned : {false, true}) {
        SCOPED_TRACE(cleaned ? "smoothing and excursion suppression" : "plain");
        TempDir dir;
        synth::write_series(dir / "in", recipe);
        std::vector<testing_support::RunRecord> recs;
        for (const bool follow : {false, true}) {
            PipelineOptions o;
            o.input_dir = dir / "in";
            o.output_dir = dir / (follow ? "on" : "off");
            o.follow_motion = follow;
            o.workers = 2;
            o.target = "auto";
            if (cleaned) {
                o.smooth_sigma = 1.5;
                o.excursion_window = 5;
            }
            recs.push_back(run_recorded(o));
            ASSERT_TRUE(recs.back().summary.has_value()) << recs.back().error.value_or("");
        }
        EXPECT_GT(recs[0].summary->n_bad, 0);  // the clouds were caught, so the filter had work to do
        EXPECT_EQ(recs[0].summary->n_ok, recs[1].summary->n_ok);
        std::vector<std::string> off_log = untimed(recs[0].log);
        std::vector<std::string> on_log = untimed(recs[1].log);
        const std::regex output_folder("/(off|on)(['/])");
        for (std::string& line : off_log) line = std::regex_replace(line, output_folder, "/X$2");
        for (std::string& line : on_log) line = std::regex_replace(line, output_folder, "/X$2");
        EXPECT_EQ(off_log, on_log);
        std::vector<std::string> off_names;
        for (const auto& [name, hash] : testing_support::digest_files(dir / "off")) off_names.push_back(name);
        EXPECT_EQ(testing_support::digest_files(dir / "off"), testing_support::digest_files(dir / "on"));
        EXPECT_EQ(static_cast<int>(off_names.size()), recs[0].summary->n_ok + 1);  // frames and the log
    }
}

TEST(PipelineMotion, MovingSeriesSaysSoRightAfterTheDetectionLine) {
    // 12 px per frame at r = 60, also detected at a quarter: the step is told in full pixels.
    synth::SeriesRecipe recipe = drifting(0.2, false, false, 60.0, 8, 3);
    recipe.velocity_y = 0.0;
    TempDir dir;
    for (const int factor : {1, 4}) {
        const Judged j = run_series(dir.path(), recipe, factor);
        ASSERT_TRUE(j.rec.summary.has_value()) << j.rec.error.value_or("");
        const auto at = std::find_if(j.rec.log.begin(), j.rec.log.end(), [](const std::string& l) {
            return l.rfind("  Erkennung fertig in ", 0) == 0;
        });
        ASSERT_NE(at, j.rec.log.end());
        ASSERT_NE(at + 1, j.rec.log.end());
        std::smatch m;
        const std::regex line(
            "  Hinweis: Bewegung erkannt \\(ca\\. ([0-9]+\\.[0-9]) px pro Bild\\); die "
            "Plausibilitaetspruefung "
            "folgt dieser Bewegung\\.");
        ASSERT_TRUE(std::regex_match(*(at + 1), m, line)) << *(at + 1);
        EXPECT_NEAR(std::stod(m[1].str()), 12.0, factor == 1 ? 0.05 : 0.25);
        EXPECT_EQ(j.rec.summary->n_ok, 8);
    }
    // Switched off, the line does not come and the run is the plain filter's: all but the first frame go.
    const Judged off = run_series(dir.path(), recipe, 1, false);
    ASSERT_TRUE(off.rec.summary.has_value());
    EXPECT_FALSE(off.rec.logged("  Hinweis: Bewegung erkannt"));
    EXPECT_EQ(off.rec.summary->n_ok, 1);
}

TEST(PipelineMotion, SmoothingAMovingSeriesLeavesItsEndsInPlace) {
    TempDir dir;
    const synth::SeriesRecipe recipe = drifting(0.10, true, false, 36.0, 12, 4);
    const fs::path in = dir / "in";
    const auto truth = synth::write_series(in, recipe);
    PipelineOptions o;
    o.input_dir = in;
    o.output_dir = dir / "out";
    o.workers = 2;
    o.smooth_sigma = 2.5;
    o.excursion_window = 5;
    const auto rec = run_recorded(o);
    ASSERT_TRUE(rec.summary.has_value()) << rec.error.value_or("");
    EXPECT_EQ(rec.summary->n_ok, 12);
    const auto rows = read_alignment_log(dir / "out" / "alignment_log.csv");
    for (const std::size_t i : {std::size_t{0}, std::size_t{11}}) {
        EXPECT_LT(std::hypot(rows[i].used_cx_full - truth[i].cx, rows[i].used_cy_full - truth[i].cy), 0.3)
            << "frame " << i;
    }
}

}  // namespace
}  // namespace sun_align
