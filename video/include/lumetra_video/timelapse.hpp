// An H.264 film (MP4) from the frames a run wrote, in their order.
#pragma once

#include <filesystem>
#include <functional>
#include <opencv2/core.hpp>
#include <vector>

#include "sun_align/pipeline.hpp"

namespace lumetra::video {

inline constexpr int DEFAULT_MAX_LONG_SIDE = 3840;

/// How to make the film. The encoder is x264 with a constant quality (`crf`) and a speed `preset`.
struct TimelapseOptions {
    std::filesystem::path output;   ///< the .mp4 file; an existing file is replaced only at the very end
    int fps = 25;                   ///< frames per second, 1 to 240
    int crf = 18;                   ///< x264 constant quality: 0 lossless ... 51 worst; 18 looks lossless
    std::string preset = "medium";  ///< x264 speed preset ("ultrafast" ... "veryslow")
    /// Frames whose size differs from the first: true puts their middle on the film's middle (the body of a
    /// frame centred on its own middle stays still), false their top-left corner on the film's (a common
    /// absolute target stays still).
    bool centre_other_sizes = true;
    /// The film's longer side at most, the frames scaled down to it on their way to the encoder; 0 keeps the
    /// frames' full size. 3840 px (4K) by default: a 24 MP stream needs H.264 level 6, which many players
    /// and phones refuse.
    int max_long_side = DEFAULT_MAX_LONG_SIDE;
    /// frames encoded so far (from 1) and their number; called on the calling thread
    std::function<void(int done, int total)> progress_cb;
    /// Runs a task on a thread of the caller's, so that the next frame is decoded while this one is
    /// encoded. The film starts no thread of its own: left empty, each frame is read on the calling thread
    /// when its turn comes. A task given here owns all it uses; one that is dropped unrun, or a call that
    /// throws, only means that frame is read on the calling thread after all. The film never waits for a
    /// task it no longer needs (after a cancel or an error), so the caller's thread may still be busy with
    /// it afterwards.
    std::function<void(std::function<void()> task)> read_ahead;
    sun_align::CancelFlag cancel_event;
    /// The outputs of the run whose frames these are (its summary's): `output` is checked against them
    /// when the film is begun and again before it is put in place. Left empty, only `output` itself is
    /// checked (a plain file or a new name, no address, no folder, no device).
    sun_align::RunOutputs run;
};

struct TimelapseSummary {
    int frames = 0;
    cv::Size size;  ///< the film's size: the first frame's (scaled down to the limit), cut to even numbers
};

/// The film's size for a first frame of `first`: scaled down so that its longer side is at most
/// `max_long_side` (0: no limit), the proportions kept, then cut to even numbers as 4:2:0 needs.
cv::Size film_size(cv::Size first, int max_long_side);

/// Encodes `frames` in the given order. The film is written to a temporary file beside `output` (sun_align::
/// OutputFile: anonymous where possible, never through a link) and put in place when complete, so no half
/// film ever carries the final name and a killed process leaves none behind.
/// Throws sun_align::Cancelled on a cancel request and sun_align::Error (German message) when a frame
/// cannot be read or the film cannot be encoded or written; the temporary file is removed either way.
TimelapseSummary write_timelapse(const std::vector<std::filesystem::path>& frames,
                                 const TimelapseOptions& options);

/// Keeps FFmpeg's own chatter (the encoder's statistics) off stderr; errors still show. A process-wide
/// setting of FFmpeg's, so the program calls it once from main(), not the library on its own.
void quiet_ffmpeg_log();

}  // namespace lumetra::video
