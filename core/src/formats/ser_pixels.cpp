// The samples are copied once into a Mat that owns them; two-byte samples are swapped in that copy when
// the file's order is not the machine's.
#include "formats/ser_pixels.hpp"

#include <cstring>
#include <opencv2/imgproc.hpp>
#include <utility>

namespace sun_align::detail {
namespace {

void swap_pairs(unsigned char* data, std::size_t bytes) {
    for (std::size_t i = 0; i + 1 < bytes; i += 2) std::swap(data[i], data[i + 1]);
}

// OpenCV names a mosaic by the second row's second and third pixel, the SER layout by its top-left
// square: the top-left RGGB square is OpenCV's "BG".
int demosaic_code(SerColor color) {
    switch (color) {
        case SerColor::bayer_rggb:
            return cv::COLOR_BayerBG2BGR;
        case SerColor::bayer_grbg:
            return cv::COLOR_BayerGB2BGR;
        case SerColor::bayer_gbrg:
            return cv::COLOR_BayerGR2BGR;
        case SerColor::bayer_bggr:
            return cv::COLOR_BayerRG2BGR;
        default:
            return -1;
    }
}

}  // namespace

cv::Mat ser_stored_image(std::span<const unsigned char> raw, const SerHeader& header, std::endian order) {
    const int sample_bytes = ser_sample_bytes(header.depth);
    const int type = CV_MAKETYPE(sample_bytes == 2 ? CV_16U : CV_8U, ser_planes(header.color));
    cv::Mat image(header.height, header.width, type);
    const std::size_t bytes = image.total() * image.elemSize();
    CV_Assert(raw.size() >= bytes);
    std::memcpy(image.data, raw.data(), bytes);
    if (sample_bytes == 2 && order != std::endian::native) swap_pairs(image.data, bytes);
    return image;
}

cv::Mat ser_picture(const cv::Mat& stored, SerColor color) {
    cv::Mat picture;
    if (color == SerColor::rgb) {
        cv::cvtColor(stored, picture, cv::COLOR_RGB2BGR);
        return picture;
    }
    const int code = demosaic_code(color);
    if (code < 0) return stored;
    cv::cvtColor(stored, picture, code);
    return picture;
}

std::vector<unsigned char> ser_stored_bytes(const cv::Mat& stored, std::endian order) {
    const cv::Mat dense = stored.isContinuous() ? stored : stored.clone();
    std::vector<unsigned char> bytes(dense.data, dense.data + dense.total() * dense.elemSize());
    if (dense.elemSize1() == 2 && order != std::endian::native) swap_pairs(bytes.data(), bytes.size());
    return bytes;
}

}  // namespace sun_align::detail
