// A film (MP4, MOV, MKV, AVI) decoded frame after frame through FFmpeg's libraries. Every byte comes through
// one checked descriptor, never through a path FFmpeg opens itself: a pipe or a link swapped in meanwhile is
// refused like for any other frame, and a film of many gigabytes costs one frame and the codec's state.
#pragma once

#include <filesystem>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>

#include "files/checked_file.hpp"
#include "sun_align/image_io.hpp"

namespace sun_align::detail {

/// One decoded frame: grey or RGB samples, 8 bits, or 16 bits (full range) where the source has more than 8.
struct VideoPicture {
    cv::Mat samples;  ///< CV_8UC1, CV_8UC3, CV_16UC1 or CV_16UC3; colour in RGB order
    /// UTC seconds since 1970: the stream's creation time plus the frame's presentation time; empty when the
    /// film does not record when it was made.
    std::optional<double> seconds;
};

/// All members throw sun_align::Error in German naming the file (for a file that cannot be read, holds no
/// video stream, or a stream FFmpeg cannot decode), and Cancelled.
class VideoSource {
  public:
    /// Reads the film through `file`, opened from `path` (which names it in messages).
    VideoSource(CheckedFile file, const std::filesystem::path& path, const CancelFlag& cancel);
    VideoSource(const VideoSource&) = delete;
    VideoSource& operator=(const VideoSource&) = delete;
    ~VideoSource();

    const CheckedFile& file() const;

    /// The frames the container says its video stream holds, or, where it does not say (Matroska, AVI),
    /// the packets of that stream counted to the file's end. Reads to the end in the latter case; call it
    /// on a fresh source.
    int frame_count(const CancelFlag& cancel);

    /// The index of the frame next() returns.
    int next_index() const;

    /// The next frame in presentation order; empty after the last one, and from the place where the stream
    /// breaks off (see broken()).
    std::optional<VideoPicture> next(const CancelFlag& cancel);

    /// Why decoding stopped before the stream's end, in German; empty while it has not.
    const std::optional<std::string>& broken() const;

    struct State;

  private:
    std::unique_ptr<State> s_;
};

}  // namespace sun_align::detail
