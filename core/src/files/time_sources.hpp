// Where the frames of a run had their capture times from, said once per run: a photographer whose frames
// came from several programs learns which of them kept the time, and how many frames had none.
#pragma once

#include <optional>
#include <string>

#include "files/camera_clock.hpp"

namespace sun_align::detail {

struct TimeSourceTally {
    int exif = 0;
    int fits_date_obs = 0;
    int ser_stamp = 0;
    int video_stream = 0;
    int none = 0;

    void count(std::optional<TimeSource> source);
};

/// "  Aufnahmezeiten: 40 aus EXIF, 12 aus SER-Zeitstempeln, 2 Bilder ohne Aufnahmezeit" (the sources
/// that occurred, in this order); empty when no frame was counted.
std::optional<std::string> time_sources_line(const TimeSourceTally& tally);

}  // namespace sun_align::detail
