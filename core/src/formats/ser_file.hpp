// Reading a SER video frame by frame: the file stays open on one checked descriptor and each frame is read
// when asked for, so a recording of many gigabytes never has to fit in memory.
#pragma once

#include <bit>
#include <cstdint>
#include <filesystem>
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

#include "files/checked_file.hpp"
#include "formats/frame_time.hpp"
#include "formats/ser_header.hpp"
#include "sun_align/image_io.hpp"

namespace sun_align::detail {

/// An open SER video. Every member that reads throws sun_align::Error in German naming the file and the
/// reason, and Cancelled when `cancel` is set during a read.
class SerFile {
  public:
    /// Opens `path` without blocking (a pipe or device is refused at once), reads and checks the header,
    /// judges the samples' byte order (ser_sample_order) from the first frame and reads the per-frame
    /// times. A header that claims more frames than the file holds is accepted: the frames present stay
    /// readable.
    static SerFile open(const std::filesystem::path& path, const CancelFlag& cancel = {});

    const SerHeader& header() const { return header_; }
    /// The byte order the two-byte samples are read in.
    std::endian sample_order() const { return order_; }
    /// The number of frames the header declares.
    int frame_count() const { return header_.frame_count; }
    /// The number of complete frames the file holds (fewer than frame_count() when it was cut short).
    int frames_present() const { return present_; }

    /// Frame `index` (0-based) as stored: see ser_stored_image. Throws for an index outside the declared
    /// frames and for a frame the file does not hold.
    cv::Mat read_stored(int index, const CancelFlag& cancel = {}) const;
    /// Frame `index` as a picture: grey (1 channel) or BGR, CV_8U or CV_16U, a mosaic demosaiced.
    cv::Mat read_frame(int index, const CancelFlag& cancel = {}) const;

    /// When frame `index` was taken: the time the file keeps for it when it keeps a plausible time for
    /// every frame (each after 1970, before 2200, none earlier than the one before), else the recording's
    /// UTC start plus index / `frame_rate` (frames per second) when both are known. Empty otherwise, and
    /// for an index outside the declared frames.
    std::optional<FrameTime> frame_time(int index, std::optional<double> frame_rate = {}) const;

  private:
    SerFile(std::filesystem::path path, CheckedFile file, SerHeader header);
    std::vector<unsigned char> frame_bytes(int index, const CancelFlag& cancel) const;

    std::filesystem::path path_;
    CheckedFile file_;
    SerHeader header_;
    std::endian order_ = std::endian::little;
    int present_ = 0;
    std::vector<std::int64_t> stored_times_;  ///< ticks; empty unless all are there and plausible
};

}  // namespace sun_align::detail
