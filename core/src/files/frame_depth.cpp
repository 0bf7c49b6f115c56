// A float TIFF's samples have no fixed range: 0..1 is the common convention, 0..255 and 0..65535 are
// written by tools that merely changed the sample type. Converting without scaling gives a black or a
// white frame, so the range is judged from the data.
#include "files/frame_depth.hpp"

#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>

namespace sun_align::detail {
namespace {

double largest_finite(const cv::Mat& image) {
    double largest = 0.0;
    const cv::Mat flat = image.reshape(1);
    for (int y = 0; y < flat.rows; ++y) {
        for (int x = 0; x < flat.cols; ++x) {
            const double v = flat.depth() == CV_64F ? flat.at<double>(y, x) : double{flat.at<float>(y, x)};
            if (std::isfinite(v) && v > largest) largest = v;
        }
    }
    return largest;
}

}  // namespace

cv::Mat float_to_depth(const cv::Mat& image, int depth) {
    const double full = depth == CV_16U ? 65535.0 : 255.0;
    const double largest = largest_finite(image);
    double range = largest;
    for (const double conventional : {1.0, 255.0, 65535.0}) {
        if (largest <= conventional) {
            range = conventional;
            break;
        }
    }
    cv::Mat finite;
    image.convertTo(finite, CV_32F);
    cv::patchNaNs(finite, 0.0);  // NaN would otherwise land on an arbitrary value
    cv::Mat out;
    finite.convertTo(out, depth, full / range);
    return out;
}

cv::Mat without_alpha(const cv::Mat& image) {
    cv::Mat out;
    switch (image.channels()) {
        case 2:
            cv::extractChannel(image, out, 0);
            return out;
        case 4:
            cv::cvtColor(image, out, cv::COLOR_BGRA2BGR);
            return out;
        default:
            return image;
    }
}

cv::Mat float_to_bgr8(const cv::Mat& image) {
    cv::Mat eight = float_to_depth(without_alpha(image), CV_8U);
    if (eight.channels() == 1) cv::cvtColor(eight, eight, cv::COLOR_GRAY2BGR);
    return eight;
}

}  // namespace sun_align::detail
