// A fixed square window around the body for every output frame, so that a series of frames of any size
// comes out at one size with the body in its middle and no border that moves from frame to frame.
#pragma once

#include <opencv2/core.hpp>
#include <optional>

namespace sun_align {

/// The output of one cropped frame: its size and where the body's centre lands in it.
struct CropWindow {
    cv::Size size;
    double target_cx = 0.0;  ///< always size.width / 2
    double target_cy = 0.0;  ///< always size.height / 2
};

/// The smallest window: one diameter holds the body and nothing beside it.
inline constexpr double MIN_CROP_DIAMETERS = 1.0;

/// Throws sun_align::Error when `diameters` is given and not a finite number of at least
/// MIN_CROP_DIAMETERS.
void check_crop_diameters(std::optional<double> diameters);

/// A square of `diameters` body diameters (diameter = 2 × `radius_full`, full coordinates) around the
/// body. The side is rounded to an even number of pixels (at least 2), which video encoders need and which
/// puts the target w/2, h/2 on a pixel boundary as it is for every even frame. Empty when `diameters` is
/// absent. Throws sun_align::Error as check_crop_diameters, when `radius_full` is not a positive finite
/// number, or the side would exceed twice `longest_frame_side` (the smallest window that holds the whole
/// frame wherever the body sits in it) or 16384 pixels (the pixel cap of a decoded frame).
std::optional<CropWindow> crop_window(std::optional<double> diameters, double radius_full,
                                      std::optional<int> longest_frame_side);

}  // namespace sun_align
