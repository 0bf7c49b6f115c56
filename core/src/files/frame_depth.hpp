// Frames deeper than 8 bits: their samples kept for the output, or brought to 8 bits for detection.
#pragma once

#include <opencv2/core.hpp>

namespace sun_align::detail {

/// `depth` (CV_8U or CV_16U) samples from floating-point ones, scaled by the data's range: values up to
/// 1 are taken as 0..1, up to 255 as 0..255, up to 65535 as 0..65535, anything larger by its maximum.
/// Negative values and NaN become 0.
cv::Mat float_to_depth(const cv::Mat& image, int depth);

/// One channel for grey, three (BGR) for colour: an alpha channel is dropped, grey+alpha keeps its grey.
cv::Mat without_alpha(const cv::Mat& image);

/// An 8-bit BGR frame, as the detection works on, from a floating-point one.
cv::Mat float_to_bgr8(const cv::Mat& image);

}  // namespace sun_align::detail
