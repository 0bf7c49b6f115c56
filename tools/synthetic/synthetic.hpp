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
    int bit_depth = 8;  ///< 8, or 16 for ".png" and ".tif" (the rendered 8-bit levels times 257)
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
};

/// The truths of a series without rendering anything (deterministic for the recipe's seed).
std::vector<FrameTruth> plan_series(const SeriesRecipe& recipe);

/// The frame recipe that renders one planned frame.
FrameRecipe frame_recipe_for(const SeriesRecipe& recipe, const FrameTruth& truth);

/// Renders and writes every frame into `dir` (created if missing) as frame_NNNN<extension>, numbered from 1
/// and zero-padded to at least four digits, plus "truth.csv" beside them
/// (index,file,cx,cy,r,lit_fraction,cloud,branch). Throws std::runtime_error when a file cannot be written.
std::vector<FrameTruth> write_series(const std::filesystem::path& dir, const SeriesRecipe& recipe);

/// Encodes `img` by the extension of `path` and writes it in one go (16-bit images as 16-bit PNG or TIFF).
/// Throws std::runtime_error on failure.
void write_image(const std::filesystem::path& path, const cv::Mat& img, int jpeg_quality = 95);

/// Reads a truth.csv written by write_series. Throws std::runtime_error when it cannot be read or parsed.
std::vector<FrameTruth> read_truth(const std::filesystem::path& csv_path);

/// 8 frames of 160x120, full disc r = 30 drifting right and down, PNG: fast enough for any test.
SeriesRecipe tiny_series();

/// 60 frames of 1280x960: a deepening partial eclipse with drift and jitter, clouds in frames 17, 18
/// and 41, a branch in frame 29, JPEG.
SeriesRecipe demo_series();

/// One 24 MP frame (6000x4000), disc r = 1400 slightly off centre, partially eclipsed.
FrameRecipe benchmark_frame();

}  // namespace sun_align::synth
