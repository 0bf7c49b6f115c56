// JPEG frames decoded through libjpeg directly: the same pixels as cv::imdecode, with the work bounded.
#pragma once

#include <atomic>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "files/image_header.hpp"

namespace sun_align::detail {

/// Most scans a progressive JPEG may have. Encoders write about 10; a file with hundreds of scans costs
/// one pass over the whole frame per scan, minutes for a few hundred kilobytes.
inline constexpr int MAX_JPEG_SCANS = 100;

/// The size and components of a JPEG, read by libjpeg's own jpeg_read_header. Empty when libjpeg refuses it.
std::optional<ImageHeader> read_jpeg_header(const std::vector<unsigned char>& bytes);

/// Decodes a JPEG at 1/`scale_denom` (1, 2, 4 or 8) into 8-bit BGR exactly as cv::imdecode does with
/// IMREAD_COLOR or IMREAD_REDUCED_COLOR_N (the same system libjpeg, colour space, DCT method, upsampling
/// and Exif orientation). Returns an empty Mat when libjpeg refuses the data.
/// Throws sun_align::Error (naming `name`) for a frame above MAX_DECODED_PIXELS, one with more than
/// MAX_JPEG_SCANS scans, and one whose data ends early; Cancelled when `cancel` is set while decoding.
cv::Mat decode_jpeg(const std::vector<unsigned char>& bytes, int scale_denom, const std::atomic<bool>* cancel,
                    const std::string& name);

}  // namespace sun_align::detail
