// When a frame of a multi-frame file was taken, and where that knowledge comes from.
#pragma once

namespace sun_align::detail {

/// Where a frame's time was found.
enum class FrameTimeSource {
    stored,          ///< the file keeps a time for each frame
    start_and_rate,  ///< the recording's start plus the frame's index over a frame rate the caller gave
};

struct FrameTime {
    double seconds = 0.0;  ///< UTC, seconds since 1970-01-01 (the scale of read_capture_time)
    FrameTimeSource source = FrameTimeSource::stored;
};

}  // namespace sun_align::detail
