// Pictures of the previews handed to the user-interface thread as QImage, made once on the thread that drew
// them.
#pragma once

#include <QImage>
#include <opencv2/core.hpp>
#include <optional>

namespace lumetra {

/// A deep copy of an 8-bit BGR (or grey) image as a QImage; a null image for anything else or an empty one.
/// QImage, unlike QPixmap, may be made on any thread.
QImage qimage_from_bgr(const cv::Mat& image);

/// qimage_from_bgr of a present image; absent for an absent or unconvertible one.
std::optional<QImage> qimage_from_bgr(const std::optional<cv::Mat>& image);

}  // namespace lumetra
