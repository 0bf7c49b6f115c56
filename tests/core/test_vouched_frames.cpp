// Whole runs on a camera shaken by gusts: in the precise and eclipse modes a frame whose limb fit shows its
// own soundness is kept however far it jumped, while frames whose fit cannot show it (a limb hidden on more
// than half its circle, a thin crescent, a haze pulling the fit) stay guarded by the move limit. A default
// run judges every frame by the move limit alone, as it always did.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "eclipse_landing.hpp"
#include "eclipse_series.hpp"
#include "sun_align/alignment_log.hpp"
#include "sun_align/image_io.hpp"
#include "sun_align/pipeline.hpp"
#include "synthetic.hpp"
#include "temp_dir.hpp"
#include "truth_table.hpp"

namespace fs = std::filesystem;
using namespace sun_align;

namespace {

constexpr double kRadius = 50.0;
const cv::Point2d kRest{100.3, 80.2};
// A gust throws the camera 7.2 px, a seventh of the radius: far beyond the move limit of a still series
// (its floor, 2 % of the radius), far within the radius test (10 %).
const cv::Point2d kThrown{106.3, 84.2};

synth::FrameRecipe body_at(cv::Point2d centre, unsigned seed) {
    synth::FrameRecipe f;
    f.width = 200;
    f.height = 160;
    f.cx = centre.x;
    f.cy = centre.y;
    f.r = kRadius;
    f.seeing_sigma = 0.8;
    f.noise_sigma = 2.0;
    f.seed = seed;
    return f;
}

// Bright haze over a stretch of the limb, as a lit cloud in front of the body: its fall of brightness lies
// outside the limb, so the limb fit takes the haze's edge for the body's on that side.
cv::Mat with_haze(const synth::FrameRecipe& f, double angle_deg) {
    cv::Mat img = synth::render_frame(f);
    const double a = angle_deg * CV_PI / 180.0;
    const double hx = f.cx + f.r * std::cos(a);
    const double hy = f.cy + f.r * std::sin(a);
    for (int y = 0; y < img.rows; ++y) {
        for (int x = 0; x < img.cols; ++x) {
            const double u = (x - hx) / (0.8 * f.r);
            const double v = (y - hy) / (0.5 * f.r);
            const double w = 0.9 * std::exp(-0.5 * (u * u + v * v));
            auto& px = img.at<cv::Vec3b>(y, x);
            for (int k = 0; k < 3; ++k) px[k] = cv::saturate_cast<uchar>(px[k] + w * (160.0 - px[k]));
        }
    }
    return img;
}

enum class Kind { still, sound_gust, horizon, thin_crescent, haze };

struct Frame {
    Kind kind;
    cv::Point2d centre;
};

// A still camera with four frames thrown the same distance, each after two still frames so that no
// thrown frame is judged against another.
std::vector<Frame> shaken_series() {
    std::vector<Frame> frames;
    for (const Kind thrown : {Kind::sound_gust, Kind::horizon, Kind::thin_crescent, Kind::haze}) {
        frames.push_back({Kind::still, kRest});
        frames.push_back({Kind::still, kRest});
        frames.push_back({thrown, kThrown});
    }
    frames.push_back({Kind::still, kRest});
    frames.push_back({Kind::still, kRest});
    return frames;
}

cv::Mat render(const Frame& frame, unsigned seed) {
    synth::FrameRecipe f = body_at(frame.centre, seed);
    switch (frame.kind) {
        case Kind::still:
        case Kind::sound_gust:
            break;
        case Kind::horizon:
            // Ground over more than half the disc: the limb shows on less than half its circle.
            f.horizon = true;
            f.horizon_y = frame.centre.y - 0.1 * kRadius;
            break;
        case Kind::thin_crescent:
            // A lit band 6 px wide: a short arc whose own radius, and so its centre, is uncertain.
            f.lit_fraction = synth::lit_fraction_for_band(kRadius, 6.0);
            f.occluder_angle_deg = 30.0;
            break;
        case Kind::haze:
            return with_haze(f, 45.0);
    }
    return synth::render_frame(f);
}

struct ModeCase {
    const char* name;
    const char* output;
    bool precise_limb;
    bool total_eclipse;
    bool gust_kept;
};

TEST(VouchedFrames, ASoundLimbThatJumpsIsKeptOnlyWhereItsFitCountsAndOthersStayGuarded) {
    TempDir dir;
    fs::create_directories(dir / "in");
    const std::vector<Frame> frames = shaken_series();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // Three digits from 100 on: the names sort in frame order.
        const unsigned number = 100u + static_cast<unsigned>(i);
        imwrite_unicode(dir / "in" / (std::to_string(number) + ".png"), render(frames[i], number));
    }
    const ModeCase modes[] = {
        {"default", "out_default", false, false, false},
        {"precise limb", "out_precise", true, false, true},
        {"total eclipse", "out_eclipse", false, true, true},
    };
    for (const ModeCase& mode : modes) {
        SCOPED_TRACE(mode.name);
        PipelineOptions o;
        o.input_dir = dir / "in";
        o.output_dir = dir / mode.output;
        o.reduce_factor = 2;
        o.workers = 2;
        o.precise_limb = mode.precise_limb;
        o.total_eclipse = mode.total_eclipse;
        const PipelineSummary s = run_pipeline(o);
        const std::vector<AlignmentLogRow> rows = read_alignment_log(s.csv_log);
        ASSERT_EQ(rows.size(), frames.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            const AlignmentLogRow& row = rows[i];
            switch (frames[i].kind) {
                case Kind::still:
                    EXPECT_TRUE(row.accepted);
                    break;
                case Kind::sound_gust:
                    EXPECT_EQ(row.accepted, mode.gust_kept);
                    EXPECT_EQ(row.skipped, !mode.gust_kept);
                    if (mode.gust_kept) {
                        // Kept at its own place, not at one filled in from its neighbours: the limb fit of
                        // a whole disc is good to hundredths of a pixel.
                        ASSERT_TRUE(row.raw_cx && row.raw_cy);
                        EXPECT_NEAR(*row.raw_cx, kThrown.x, 0.1);
                        EXPECT_NEAR(*row.raw_cy, kThrown.y, 0.1);
                        EXPECT_NEAR(row.used_cx_full, *row.raw_cx, 0.01);  // the log's rounding
                    }
                    break;
                case Kind::horizon:
                case Kind::thin_crescent:
                case Kind::haze:
                    EXPECT_FALSE(row.accepted);
                    break;
            }
        }
        EXPECT_EQ(s.n_bad, mode.gust_kept ? 3 : 4);
    }
}

// The share of the sun's limb that the moon leaves in view: the arc whose points lie outside the moon.
double limb_in_view(const synth::EclipseFrameTruth& t) {
    const double d = std::hypot(t.moon_cx - t.sun_cx, t.moon_cy - t.sun_cy);
    if (d <= 0.0) return t.moon_r >= t.sun_r ? 0.0 : 1.0;
    const double c = (t.sun_r * t.sun_r + d * d - t.moon_r * t.moon_r) / (2.0 * t.sun_r * d);
    return 1.0 - std::acos(std::clamp(c, -1.0, 1.0)) / std::numbers::pi;
}

// An eclipse shot with a camera that gusts shake by up to 3 px (2.5 % of the radius) in a third of the
// frames and that is knocked 25 px at the filter changes. Every partial frame whose limb shows on more than
// half its circle fixes the sun's centre by itself and is written, landing where the others do.
TEST(VouchedFrames, AGustyEclipseKeepsEveryPartialFrameWhoseLimbShowsOnMoreThanHalfItsCircle) {
    TempDir tmp;
    synth::EclipseSeriesRecipe recipe = synth::small_eclipse();
    recipe.regular = true;
    // From 50 min before mid-eclipse to 50 min after: the moon covers from a sliver to the whole sun.
    recipe.regular_frames = 51;
    recipe.regular_interval_s = 120.0;
    recipe.wobble_px = 3.0;
    recipe.wobble_share = 0.3;
    recipe.knock_px = 25.0;
    recipe.seed = 3;
    const auto truth = synth::write_eclipse_series(tmp / "in", recipe);

    // A limb fit over more than half the circle fixes the centre to hundredths of a pixel; seeing of up to
    // 1.5 px moves the steepest fall of a limb-darkened limb by tenths, unevenly where the moon cuts it.
    constexpr double kLandingTolPx = 0.25;
    // Cusps and the moon's edge near them give no clean limb edges, so the share the fit sees is a little
    // below the share in view: frames just over half are left to the filter's other rules.
    constexpr double kClearlyMoreThanHalf = 0.6;
    // The precise limb alone finds no sun behind the moon; the partial frames are its to place all the same.
    for (const bool eclipse_mode : {false, true}) {
        SCOPED_TRACE(eclipse_mode ? "total eclipse" : "precise limb");
        PipelineOptions o;
        o.input_dir = tmp / "in";
        o.output_dir = tmp / (eclipse_mode ? "out_eclipse" : "out_precise");
        o.workers = 2;
        o.precise_limb = !eclipse_mode;
        o.total_eclipse = eclipse_mode;
        const PipelineSummary s = run_pipeline(o);
        const synth::LandingReport report =
            synth::measure_landing(truth, synth::read_log_placements(s.csv_log), o.output_dir);
        ASSERT_EQ(report.frames.size(), truth.size());
        int long_arcs = 0;
        for (std::size_t i = 0; i < truth.size(); ++i) {
            const synth::EclipseFrameTruth& t = truth[i];
            if (t.cls != synth::EclipseClass::partial || limb_in_view(t) <= kClearlyMoreThanHalf) continue;
            SCOPED_TRACE(t.file.string());
            ++long_arcs;
            const synth::FrameLanding& landed = report.frames[i];
            EXPECT_TRUE(landed.written);
            if (landed.written) {
                EXPECT_LE(landed.error, kLandingTolPx);
            }
        }
        EXPECT_GE(long_arcs, 10);
    }
}

}  // namespace
