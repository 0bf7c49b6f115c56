// A SER recording made here, byte by byte from the format's public description, independent of the
// program's own writer: what the program reads is checked against what another writer makes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <opencv2/core.hpp>
#include <vector>

namespace sun_align::synth {

/// Writes grey frames (all CV_16U of one size, samples within `depth` bits, stored little-endian with the
/// byte-order flag 0, as most capture programs write it) to `path` as one SER, with a time per frame in
/// UTC (seconds since 1970). Throws std::runtime_error when the file cannot be written.
void write_ser_recording(const std::filesystem::path& path, const std::vector<cv::Mat>& frames, int depth,
                         const std::vector<double>& utc_seconds);

/// The same for a recording too large to hold: `frame_at(k)` makes frame k when it is written, `time_at(k)`
/// says when it was taken.
void write_ser_recording(const std::filesystem::path& path, cv::Size size, int depth, int frame_count,
                         const std::function<cv::Mat(int)>& frame_at,
                         const std::function<double(int)>& time_at);

}  // namespace sun_align::synth
