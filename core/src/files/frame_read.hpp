// The two halves of reading a frame, for a caller that weighs the cost of a decode between them.
#pragma once

#include <filesystem>
#include <opencv2/core.hpp>
#include <optional>
#include <system_error>
#include <vector>

#include "sun_align/errors.hpp"
#include "sun_align/image_io.hpp"

namespace sun_align::detail {

/// The error for a file that cannot be read: the system's reason in German, then the path.
Error file_error(const std::filesystem::path& path, std::error_code ec);

/// The whole file in memory, read through one descriptor checked to be a regular file. Throws
/// sun_align::Error as imread_unicode does for a file that cannot be read. Throws Cancelled when `cancel` is
/// set while a large file is read.
std::vector<unsigned char> read_frame_file(const std::filesystem::path& path, const CancelFlag& cancel = {});

/// Decodes bytes read by read_frame_file exactly as imread_unicode(path, flags, cancel) decodes the file.
std::optional<cv::Mat> decode_frame(const std::vector<unsigned char>& bytes, int flags,
                                    const CancelFlag& cancel, const std::filesystem::path& path);

/// Decodes bytes read by read_frame_file exactly as imread_full_depth(path, cancel) decodes the file.
std::optional<cv::Mat> decode_full_depth(const std::vector<unsigned char>& bytes, const CancelFlag& cancel,
                                         const std::filesystem::path& path);

}  // namespace sun_align::detail
