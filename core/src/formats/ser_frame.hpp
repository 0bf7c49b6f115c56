// One frame of a SER video as a file of its own, held in memory: the form in which a frame of a recording
// travels through the run, so that every reader of a frame's bytes (detection, capture time, output,
// previews) serves a recording's frames as it serves single pictures, and only that frame is ever read.
#pragma once

#include <bit>
#include <cstdint>
#include <filesystem>
#include <opencv2/core.hpp>
#include <optional>
#include <span>
#include <vector>

#include "sun_align/image_io.hpp"

namespace sun_align::detail {

/// Whether `bytes` begin as a SER file does.
bool is_ser(std::span<const unsigned char> bytes);

/// The number of frames the SER at `path` declares and the number it holds completely, from its header
/// and size alone. Throws sun_align::Error in German for a file that cannot be read or is no SER.
struct SerFrameCount {
    int declared = 0;
    int present = 0;
};
SerFrameCount ser_frame_count(const std::filesystem::path& path, const CancelFlag& cancel = {});

/// Frame `index` (0-based) of the SER at `path` as a one-frame SER in memory: the header with a frame count
/// of 1 and its byte-order flag set to the order the frame's samples were judged to be in
/// (ser_sample_order, from this frame's middle rows, up to half a megabyte of them), the frame's bytes, and
/// its time when the file keeps its frames' times and this one is plausible. Reads the header, the frame and
/// its time, nothing else. Throws sun_align::Error in German for a frame the file does not hold, and
/// Cancelled.
std::vector<unsigned char> ser_frame_file(const std::filesystem::path& path, int index,
                                          const CancelFlag& cancel = {});

/// The picture of a SER in memory that holds one frame (ser_picture of its only frame), its samples brought
/// from the header's depth to the full range of their 8 or 16 bits (a 12-bit sample times 16). Throws
/// sun_align::Error in German naming `path` for bytes that hold no frame, or more than one.
cv::Mat ser_frame_picture(const std::vector<unsigned char>& bytes, const std::filesystem::path& path);

/// The UTC capture time, in seconds since 1970, that a one-frame SER keeps after its frame; empty without
/// one, or when it is not plausible (see plausible_ser_ticks).
std::optional<double> ser_frame_seconds(std::span<const unsigned char> bytes);

/// The byte order of the samples of a one-frame SER as ser_frame_file made it (judged on the recording's
/// samples); little-endian for bytes that are no SER.
std::endian ser_frame_order(std::span<const unsigned char> bytes);

/// The same time as stored, in ticks (see SerHeader::date_time_utc), so that it can be written again
/// unchanged.
std::optional<std::int64_t> ser_frame_ticks(std::span<const unsigned char> bytes);

}  // namespace sun_align::detail
