// Synthetic frames of a bright disc (full or eclipsed) with known truth, for tests, demos and benchmarks.
#pragma once

#include <filesystem>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace sun_align::synth {

/// One frame. Pixel coordinates count from the top-left pixel's centre, x right, y down.
struct FrameRecipe {
    int width = 160;
    int height = 120;
    double cx = 80.0;  ///< true centre of the disc (not of its lit part)
    double cy = 60.0;
    double r = 40.0;
    /// Visible share of the disc's area: 1 is the full disc; below 1 a dark disc slightly larger than the
    /// body (a moon) covers it from the side given by occluder_angle_deg, leaving a crescent.
    double lit_fraction = 1.0;
    double occluder_angle_deg = 0.0;  ///< direction from the disc's centre to the moon's, image axes
    double limb_darkening = 0.6;      ///< u in I = 1 - u (1 - sqrt(1 - (d/r)^2))
    double noise_sigma = 2.0;         ///< Gaussian noise per channel, in 8-bit grey levels
    bool cloud = false;               ///< a bright grey blob over part of the limb
    bool branch = false;              ///< a thick dark line across the disc
    unsigned seed = 1;
    // Real sky. Every default leaves the frame exactly as without these fields.
    double seeing_sigma = 0.0;   ///< Gaussian blur of the body (sigma in px) before anything else; 0 = none
    double exposure_gain = 1.0;  ///< every level is multiplied by it before the noise; 1 = none
    bool horizon = false;        ///< dark ground covers everything below horizon_y
    double horizon_y = 0.0;
};

/// Ratio of the moon's radius to the disc's: slightly larger, so that lit_fraction 0 is reachable.
inline constexpr double OCCLUDER_RADIUS_FACTOR = 1.03;

/// Renders an 8-bit BGR frame: orange disc on a dark sky, limb darkening, analytic (area) edge coverage
/// so that a sub-pixel centre shows in the pixels, then cloud, branch and noise. Same recipe, same pixels.
cv::Mat render_frame(const FrameRecipe& recipe);

/// Shorthands for tests: a full disc, and a crescent lit on the side away from occluder_angle_deg 0
/// (the moon covers it from the right), both with the default limb darkening and noise.
cv::Mat make_disc_frame(cv::Size size, cv::Point2d centre, double radius, unsigned seed = 1);
cv::Mat make_crescent_frame(cv::Size size, cv::Point2d centre, double radius, double lit_fraction,
                            unsigned seed = 1);

/// Distance between the disc's and the moon's centres that leaves `lit_fraction` of the disc visible.
double occluder_distance(double r, double lit_fraction);

/// A series: the disc drifts linearly with a little seeded jitter while the eclipse deepens or wanes.
struct SeriesRecipe {
    int n_frames = 8;
    int width = 160;
    int height = 120;
    double r = 30.0;
    double start_cx = 60.0;
    double start_cy = 55.0;
    double velocity_x = 1.5;  ///< px per frame
    double velocity_y = 0.5;
    double jitter_px = 0.0;  ///< uniform in [-jitter, +jitter] on each axis, on top of the drift
    double lit_start = 1.0;  ///< lit fraction of the first frame, linear to lit_end at the last
    double lit_end = 1.0;
    double occluder_angle_deg = 200.0;
    double limb_darkening = 0.6;
    double noise_sigma = 2.0;
    std::vector<int> cloud_frames;   ///< frame indices (from 0) with a cloud
    std::vector<int> branch_frames;  ///< frame indices (from 0) with a branch
    std::string extension = ".png";  ///< ".jpg", ".png" or ".tif"
    int jpeg_quality = 95;
    unsigned seed = 1;
    // Real sky, drawn per frame from a generator of its own so that the fields above keep their pixels.
    // Every default leaves the series exactly as without these fields. jitter_px is the per-frame shake.
    double accel_x = 0.0;  ///< px per frame squared: the path bends, position += accel * i^2 / 2
    double accel_y = 0.0;
    double seeing_sigma_min = 0.0;  ///< per-frame seeing blur, sigma uniform in [min, max] px; 0 = none
    double seeing_sigma_max = 0.0;
    double exposure_gain_min = 1.0;  ///< per-frame exposure factor, uniform in [min, max]; 1 = none
    double exposure_gain_max = 1.0;
    int jpeg_quality_min = 0;  ///< both > 0: each frame's JPEG quality uniform in [min, max] (integers)
    int jpeg_quality_max = 0;
    int horizon_frames = 0;      ///< over the last horizon_frames frames dark ground rises over the body
    double horizon_cover = 0.7;  ///< share of the body's diameter the ground covers in the last frame
    int bump_frame = -1;         ///< from this frame on the camera stays shifted by (bump_dx, bump_dy)
    double bump_dx = 0.0;
    double bump_dy = 0.0;
    std::vector<int> broken_frames;  ///< frame indices written as undecodable garbage instead of an image
};

/// The truth of one frame of a series.
struct FrameTruth {
    int index = 0;               ///< position in the sorted series, from 0
    std::filesystem::path file;  ///< file name only, e.g. "frame_0001.png" for index 0
    double cx = 0.0;
    double cy = 0.0;
    double r = 0.0;
    double lit_fraction = 1.0;
    bool cloud = false;
    bool branch = false;
    double seeing_sigma = 0.0;
    double exposure_gain = 1.0;
    int jpeg_quality = 95;
    bool horizon = false;  ///< ground covers the body below horizon_y
    double horizon_y = 0.0;
    bool broken = false;  ///< the file is garbage; cx, cy, r still say where the body would have been
};

/// The truths of a series without rendering anything (deterministic for the recipe's seed).
std::vector<FrameTruth> plan_series(const SeriesRecipe& recipe);

/// The frame recipe that renders one planned frame.
FrameRecipe frame_recipe_for(const SeriesRecipe& recipe, const FrameTruth& truth);

/// Renders and writes every frame into `dir` (created if missing) as frame_NNNN<extension>, numbered from 1
/// and zero-padded to at least four digits, plus "truth.csv" beside them
/// (index,file,cx,cy,r,lit_fraction,cloud,branch,seeing_sigma,exposure_gain,jpeg_quality,horizon_y,broken;
/// horizon_y is empty without a horizon). Throws std::runtime_error when a file cannot be written.
std::vector<FrameTruth> write_series(const std::filesystem::path& dir, const SeriesRecipe& recipe);

/// Encodes `img` by the extension of `path` and writes it in one go. Throws std::runtime_error on failure.
void write_image(const std::filesystem::path& path, const cv::Mat& img, int jpeg_quality = 95);

/// Reads a truth.csv written by write_series, also one with only the first eight columns. Throws
/// std::runtime_error when it cannot be read or parsed.
std::vector<FrameTruth> read_truth(const std::filesystem::path& csv_path);

/// 8 frames of 160x120, full disc r = 30 drifting right and down, PNG: fast enough for any test.
SeriesRecipe tiny_series();

/// 60 frames of 1280x960: a deepening partial eclipse with drift and jitter, clouds in frames 17, 18
/// and 41, a branch in frame 29, JPEG.
SeriesRecipe demo_series();

/// One 24 MP frame (6000x4000), disc r = 1400 slightly off centre, partially eclipsed.
FrameRecipe benchmark_frame();

}  // namespace sun_align::synth
