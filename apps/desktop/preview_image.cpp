// OpenCV's BGR rows into a QImage.
#include "preview_image.hpp"

namespace lumetra {

// Lays a QImage over the matrix's own pixels and then copies it, so the result does not depend on
// the matrix staying alive.
QImage qimage_from_bgr(const cv::Mat& image) {
    if (image.empty() || image.depth() != CV_8U) return {};
    // Rows may be longer than their pixels: a crop 100 wide from a BGR image 640 wide keeps 1920
    // bytes per line, not 300.
    const auto bytes_per_line = static_cast<qsizetype>(image.step);
    if (image.channels() == 3) {
        return QImage(image.data, image.cols, image.rows, bytes_per_line, QImage::Format_BGR888).copy();
    }
    if (image.channels() == 1) {
        return QImage(image.data, image.cols, image.rows, bytes_per_line, QImage::Format_Grayscale8).copy();
    }
    return {};
}

std::optional<QImage> qimage_from_bgr(const std::optional<cv::Mat>& image) {
    if (!image) return std::nullopt;
    QImage converted = qimage_from_bgr(*image);
    if (converted.isNull()) return std::nullopt;
    return converted;
}

}  // namespace lumetra
