// Whole runs on a camera shaken by gusts: in the precise and eclipse modes a frame whose limb fit shows its
// own soundness is kept however far it jumped, while frames whose fit cannot show it (a limb hidden on more
// than half its circle, a thin crescent, a haze pulling the fit) stay guarded by the move limit. A default
// run judges every frame by the move limit alone, as it always did.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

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

}  // namespace
