// Writing a SER video frame by frame; its name appears only when the whole file is there.
#pragma once

#include <bit>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

#include "formats/ser_header.hpp"

namespace sun_align::detail {

class PendingFile;

/// Frames go to a new file in the target's folder as they come; finish() writes the frame count and the
/// per-frame times and puts the file in place under its name in one step. Dropped without finish(), it
/// leaves nothing behind and an existing file of that name stays as it was. All members throw
/// sun_align::Error naming the file: with the file system's reason, or for a frame that does not fit the
/// header.
class SerWriter {
  public:
    /// `header` gives everything but the frame count (counted here). Two-byte samples are written in
    /// `sample_order`, whatever `header.little_endian` says, so either habit of capture programs can be
    /// written. A header that SerFile would refuse (depth, size, colour layout) is refused here.
    SerWriter(const std::filesystem::path& path, SerHeader header,
              std::endian sample_order = std::endian::little);
    SerWriter(const SerWriter&) = delete;
    SerWriter& operator=(const SerWriter&) = delete;
    ~SerWriter();

    /// Appends a frame in stored layout (see ser_stored_image): header.width × header.height, one channel
    /// per plane, CV_8U up to 8 bits, else CV_16U. `utc_ticks` is its time in 100 ns ticks since
    /// 0001-01-01; the times are written only when every frame has one.
    void add_frame(const cv::Mat& stored, std::optional<std::int64_t> utc_ticks = {});

    /// Completes the file and puts it in place.
    void finish();

  private:
    void fail(const std::string& reason) const;

    std::filesystem::path path_;
    SerHeader header_;
    std::endian order_;
    std::unique_ptr<PendingFile> file_;
    std::vector<std::int64_t> times_;
    bool all_timed_ = true;
};

}  // namespace sun_align::detail
