// The two halves of reading a frame, for a caller that weighs the cost of a decode between them.
#pragma once

#include <filesystem>
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

#include "sun_align/image_io.hpp"

namespace sun_align::detail {

/// The whole file in memory. Throws sun_align::Error as imread_unicode does for a file that cannot be read.
std::vector<unsigned char> read_frame_file(const std::filesystem::path& path);

/// Decodes bytes read by read_frame_file exactly as imread_unicode(path, flags, cancel) decodes the file.
std::optional<cv::Mat> decode_frame(const std::vector<unsigned char>& bytes, int flags,
                                    const CancelFlag& cancel, const std::filesystem::path& path);

}  // namespace sun_align::detail
