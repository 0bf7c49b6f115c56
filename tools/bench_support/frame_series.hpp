// Large frame series for the benchmarks: a few distinct renderings, copied to any length.
#pragma once

#include <filesystem>
#include <opencv2/core.hpp>
#include <string>

namespace bench {

enum class FrameFormat { jpeg, png };

/// ".jpg" or ".png".
std::string extension_of(FrameFormat format);

/// A camera's size for the format: 6000 x 4000 (24 MP) for JPEG, 4928 x 3264 (16 MP) for PNG.
cv::Size default_frame_size(FrameFormat format);

/// "WxH" as a frame size, each side at least 64; throws std::runtime_error for anything else.
cv::Size parse_frame_size(const std::string& text);

/// Writes frame_0001<ext> ... into `dir` (created when missing): `distinct` renderings of the partially
/// eclipsed benchmark disc, scaled to `size`, each with its own small offset and noise, repeated in turn.
/// Decoding and encoding cost the same for a copy as for a fresh rendering, and rendering a 24 MP frame
/// takes seconds. Returns the bytes of one frame on disk, averaged.
double write_frame_series(const std::filesystem::path& dir, FrameFormat format, cv::Size size, int count,
                          int distinct = 6);

/// Fills `dir` with the first `count` frames of `source_dir`, as hard links where the file system allows.
void link_first_frames(const std::filesystem::path& source_dir, const std::filesystem::path& dir, int count);

}  // namespace bench
