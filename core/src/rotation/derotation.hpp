// The turn each frame gets so that the body keeps its orientation on a fixed (alt-azimuth) tripod.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "files/camera_clock.hpp"
#include "sun_align/image_io.hpp"
#include "sun_align/sky_place.hpp"

namespace sun_align::rotation {

/// What the user told the run beside the frames.
struct PlaceHints {
    std::optional<Observer> location;                ///< for frames without GPS
    std::optional<std::chrono::minutes> utc_offset;  ///< for frames without OffsetTimeOriginal
    /// added to every frame's capture time: a camera clock that ran behind by 90 s gets +90 s
    std::chrono::microseconds clock_correction{0};
};

/// When and where one frame was taken.
struct FrameSky {
    UtcInstant when;
    Observer where;
    bool zone_from_hint = false;   ///< the frame named no UTC offset; the user's was taken
    bool place_from_hint = false;  ///< the frame named no GPS position; the user's was taken
    detail::TimeSource time_source = detail::TimeSource::exif;
};

/// Time (EXIF) and place (EXIF GPS, else the hint) of every frame, read through the same checked file
/// access as its pixels; empty for a file that cannot be read at all (not a regular file, no permission),
/// whose failure the detection reports. Throws sun_align::Error naming the first frame and what it lacks,
/// so that a run stops before it starts, and Cancelled when `cancel` is set.
std::vector<std::optional<FrameSky>> frame_skies(const std::vector<std::filesystem::path>& files,
                                                 const PlaceHints& hints, const CancelFlag& cancel = {});

/// The body seen at least this far below the horizon (its centre, refraction left out) cannot have been
/// photographed: refraction lifts it by about 0.6 degrees at the horizon, its disc reaches 0.27 beyond its
/// centre, and unusual refraction adds a little more.
inline constexpr double LOWEST_VISIBLE_ALTITUDE_DEG = -2.0;

/// Throws sun_align::Error naming the first frame whose body stands below LOWEST_VISIBLE_ALTITUDE_DEG:
/// its time, its clock's offset or its place must be wrong, and the message says where each came from.
/// `skies` and `files` go by index; an empty sky is passed over.
void require_above_horizon(Body body, const std::vector<std::optional<FrameSky>>& skies,
                           const std::vector<std::filesystem::path>& files);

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

/// The instant as ISO 8601 in UTC with milliseconds ("2024-04-08T18:17:03.250Z").
std::string iso_utc(UtcInstant when);

}  // namespace sun_align::rotation
