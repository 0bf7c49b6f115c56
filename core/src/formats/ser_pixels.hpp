// A SER frame's bytes as an image and back.
#pragma once

#include <bit>
#include <opencv2/core.hpp>
#include <span>
#include <vector>

#include "formats/ser_header.hpp"

namespace sun_align::detail {

/// The samples of one stored frame (exactly ser_frame_bytes(header) bytes, two-byte samples in `order`)
/// as they are stored: CV_8U or CV_16U, one channel per plane, planes in stored order (RGB stays RGB),
/// a mosaic not demosaiced. Samples keep their value: a 12-bit frame's samples stay below 4096.
cv::Mat ser_stored_image(std::span<const unsigned char> raw, const SerHeader& header, std::endian order);

/// The picture of a stored frame: grey stays one channel, RGB and BGR become BGR, a colour mosaic is
/// demosaiced to BGR.
cv::Mat ser_picture(const cv::Mat& stored, SerColor color);

/// The stored bytes of an image in stored layout (as ser_stored_image gives), two-byte samples in `order`.
std::vector<unsigned char> ser_stored_bytes(const cv::Mat& stored, std::endian order);

}  // namespace sun_align::detail
