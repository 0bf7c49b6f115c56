// The turn each frame gets so that the body keeps its orientation on a fixed (alt-azimuth) tripod.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "rotation/sky_place.hpp"

namespace sun_align::rotation {

/// What the user told the run beside the frames.
struct PlaceHints {
    std::optional<Observer> location;                ///< for frames without GPS
    std::optional<std::chrono::minutes> utc_offset;  ///< for frames without OffsetTimeOriginal
};

/// When and where one frame was taken.
struct FrameSky {
    UtcInstant when;
    Observer where;
};

/// Time (EXIF) and place (EXIF GPS, else the hint) of every frame. Throws sun_align::Error naming the
/// first frame and what it lacks, so that a run stops before it starts.
std::vector<FrameSky> frame_skies(const std::vector<std::filesystem::path>& files, const PlaceHints& hints);

/// One frame's orientation. Angles in degrees; `applied_deg` turns the image counter-clockwise as shown
/// on screen (x right, y down), about the body's centre.
struct FrameTurn {
    UtcInstant when;
    double parallactic_deg = 0.0;
    double applied_deg = 0.0;
};

/// A camera held level sees the zenith up, so celestial north lies the parallactic angle q clockwise of
/// up and the sun's north pole q - P clockwise of up. `sky` turns by q - q(first frame), `body` by q - P.
/// Throws sun_align::Error for `body` with the moon (its axis is not computed) and for `off`.
std::vector<FrameTurn> plan_turns(Derotate mode, Body body, const std::vector<FrameSky>& skies);

/// "Bildfeld-Drehung: <first> … <last>", signed with one decimal ("−23.4°", "+18.9°", "0.0°").
std::string turn_log_line(const std::vector<FrameTurn>& turns);

/// index,source_file,utc_time,parallactic_angle_deg,applied_rotation_deg; UTF-8, CR LF, written
/// atomically. Throws sun_align::Error when it cannot be written.
void write_rotation_log(const std::filesystem::path& csv_path,
                        const std::vector<std::filesystem::path>& files, const std::vector<FrameTurn>& turns);

}  // namespace sun_align::rotation
