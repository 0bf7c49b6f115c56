// A tripod series whose body turns with the sky: textured disc, capture time and GPS in EXIF, drift,
// seeing and JPEG, and the truth of every frame's turn.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sun_align/field_rotation.hpp"

namespace sun_align::synth {

/// The EXIF tags a camera writes about when and where; empty fields are left out.
struct SkyExif {
    std::string date_time_original;  ///< "YYYY:MM:DD HH:MM:SS", local clock
    std::string sub_sec_time_original;
    std::string offset_time_original;  ///< "+HH:MM"
    std::optional<rotation::Observer> gps;
};

/// Writes the tags into an existing JPEG, PNG or TIFF file. Throws std::runtime_error when it cannot.
void write_sky_exif(const std::filesystem::path& file, const SkyExif& tags);

struct SkySeriesRecipe {
    int n_frames = 13;
    int width = 480;
    int height = 360;
    double r = 120.0;
    /// first frame's capture instant, UTC, and the time between frames
    std::chrono::sys_time<std::chrono::seconds> start =
        std::chrono::sys_days(std::chrono::year(2024) / 4 / 25) + std::chrono::hours(11);
    std::chrono::seconds interval{600};
    rotation::Observer where{40.0, 0.0};
    rotation::Body body = rotation::Body::sun;
    int utc_offset_minutes = 120;  ///< the camera clock's
    bool write_offset = true;      ///< OffsetTimeOriginal present
    bool write_gps = true;
    double drift_x = 1.5;  ///< px per frame, with a little seeded jitter on top
    double drift_y = -0.8;
    double jitter_px = 1.0;
    double seeing_sigma = 0.8;
    int jpeg_quality = 92;
    unsigned seed = 7;
};

struct SkyFrameTruth {
    std::filesystem::path file;  ///< name only
    double cx = 0.0;
    double cy = 0.0;
    double parallactic_deg = 0.0;
    /// turn of the body's features in the frame, counter-clockwise on screen: celestial north held level
    double turn_deg = 0.0;
};

/// Renders the series into `dir` (created if missing) as sky_NNNN.jpg. The features are fixed on the sky,
/// so celestial north lies the parallactic angle clockwise of up in each frame, as a level camera sees.
std::vector<SkyFrameTruth> write_sky_series(const std::filesystem::path& dir, const SkySeriesRecipe& recipe);

}  // namespace sun_align::synth
