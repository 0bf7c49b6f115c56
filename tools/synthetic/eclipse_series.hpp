// A series of a total or annular eclipse from first to last contact on a photographer's schedule, with the
// truth of every frame: the moon's motion relative to the sun, a drifting mount, a knocked camera.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "eclipse_frame.hpp"

namespace sun_align::synth {

enum class EclipseClass { partial, beads, totality, annular };

/// "partial", "beads", "totality" or "annular".
const char* eclipse_class_name(EclipseClass c);

struct EclipseSeriesRecipe {
    bool annular = false;
    int width = 640;
    int height = 480;
    double sun_r = 120.0;      ///< px
    double moon_ratio = 1.05;  ///< moon radius / sun radius: 1.02-1.08 for a total eclipse, 0.94-0.97 annular
    double rate_arcsec_per_s = 0.5;  ///< the moon's speed relative to the sun
    double sun_r_arcsec = 960.0;
    double impact = 0.01;       ///< least distance of the centres, in sun radii
    double curvature = 4.0e-9;  ///< bend of the relative path, sun radii per s², across it
    double path_angle_deg =
        -1.0;  ///< direction of the relative motion in the image; below 0 drawn from the seed
    double drift_share = 0.08;  ///< how far the mount wanders over the series, in sun radii
    double knock_px = 4.0;  ///< camera knocked this far when the filter comes off, and again when it goes on
    /// a camera that wobbles in gusts of wind: a share `wobble_share` of the frames, drawn at random, is
    /// shifted uniformly within +-wobble_px on each axis (0 = steady); drawn from a generator of its own
    /// so that a steady series keeps its pixels
    double wobble_px = 0.0;
    double wobble_share = 1.0;
    double limb_relief_arcsec = 2.0;
    double seeing_min = 0.3;  ///< per-frame seeing blur sigma, px
    double seeing_max = 1.5;
    double noise_sigma = 1.5;
    int jpeg_quality_min = 85;
    int jpeg_quality_max = 95;
    std::string extension = ".jpg";
    int bit_depth = 8;  ///< 16 only for ".png" and ".tif"
    /// Every frame `regular_interval_s` apart around mid-eclipse instead of the photographer's script.
    bool regular = false;
    double regular_interval_s = 10.0;
    int regular_frames = 120;
    bool capture_times = true;  ///< EXIF DateTimeOriginal, SubSecTimeOriginal, OffsetTimeOriginal
    std::string mid_eclipse = "2026-08-12 18:29:30";  ///< local time of the least distance
    std::string utc_offset = "+02:00";
    unsigned seed = 1;
};

struct EclipseFrameTruth {
    int index = 0;
    std::filesystem::path file;  ///< file name only
    EclipseClass cls = EclipseClass::partial;
    double time_s =
        0.0;  ///< from mid-eclipse (negative before), rounded to the millisecond the camera records
    double sun_cx = 0.0;
    double sun_cy = 0.0;
    double sun_r = 0.0;
    double moon_cx = 0.0;
    double moon_cy = 0.0;
    double moon_r = 0.0;
    bool filtered = true;
    double exposure = 1.0;
    double seeing_sigma = 0.0;
    int jpeg_quality = 90;
};

/// Times of the contacts, in s from mid-eclipse: first, second, third, fourth.
struct Contacts {
    double c1, c2, c3, c4;
};
Contacts eclipse_contacts(const EclipseSeriesRecipe& recipe);

/// The truths of a series without rendering anything (deterministic for the recipe's seed).
std::vector<EclipseFrameTruth> plan_eclipse_series(const EclipseSeriesRecipe& recipe);

/// The frame recipe that renders one planned frame.
EclipseFrameRecipe eclipse_frame_recipe_for(const EclipseSeriesRecipe& recipe,
                                            const EclipseFrameTruth& truth);

/// Renders and writes every frame into `dir` (created if missing) as eclipse_NNNN<extension>, with the
/// capture time in its EXIF when asked, and "truth.csv" beside them (file,class,time_s,sun_cx,sun_cy,
/// sun_r,moon_cx,moon_cy,moon_r,filtered,exposure,seeing_sigma,jpeg_quality). Throws std::runtime_error
/// when a file cannot be written.
std::vector<EclipseFrameTruth> write_eclipse_series(const std::filesystem::path& dir,
                                                    const EclipseSeriesRecipe& recipe);

/// Reads a truth.csv written by write_eclipse_series. Throws std::runtime_error when it cannot.
std::vector<EclipseFrameTruth> read_eclipse_truth(const std::filesystem::path& csv_path);

/// The local capture time of a frame as EXIF writes it: "YYYY:MM:DD HH:MM:SS" and milliseconds "mmm".
struct CaptureTime {
    std::string date_time;
    std::string sub_sec;
};
CaptureTime capture_time(const EclipseSeriesRecipe& recipe, double seconds_from_mid);

/// 640x480, sun r = 120 px: a total eclipse quick enough for tests. `realistic_eclipse` is 3000x2000, r =
/// 400.
EclipseSeriesRecipe small_eclipse();
EclipseSeriesRecipe realistic_eclipse();
/// The same sizes with a moon 0.955 times the sun: a ring instead of totality.
EclipseSeriesRecipe small_annular();

}  // namespace sun_align::synth
