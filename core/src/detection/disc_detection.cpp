// Disc detection: the limb of the largest bright region, its convex hull, and the trimmed circle fit.
#include "sun_align/disc_detection.hpp"

#include <algorithm>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <utility>
#include <vector>

#include "detection/largest_region.hpp"
#include "detection/thin_band.hpp"
#include "sun_align/circle_fit.hpp"
#include "sun_align/image_io.hpp"
#include "sun_align/numeric.hpp"

namespace sun_align {
namespace {

constexpr int blur_kernel = 5;
constexpr int morph_kernel = 5;
constexpr int morph_iterations = 2;
constexpr double min_contour_area = 50.0;
constexpr std::size_t min_hull_points = 8;

// Drawing takes int coordinates; a far-off fit must saturate, not wrap around (and leave room for the
// marker's half size).
int pixel_coordinate(double value) {
    const long long rounded = round_half_even(value);
    return static_cast<int>(std::clamp<long long>(rounded, std::numeric_limits<int>::min() / 2,
                                                  std::numeric_limits<int>::max() / 2));
}

}  // namespace

std::optional<HullResult> extract_hull_points_from_image(const cv::Mat& small) {
    cv::Mat grey;
    cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
    cv::GaussianBlur(grey, grey, cv::Size(blur_kernel, blur_kernel), 0);
    cv::Mat mask;
    cv::threshold(grey, mask, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    // Opening removes stars and hot pixels, closing fills spots and notches in the body.
    // Filled directly, not through Mat::ones: that expression goes through a singleton which OpenCV creates
    // on first use without synchronisation, a data race when the first frames are detected in parallel.
    const cv::Mat kernel(morph_kernel, morph_kernel, CV_8U, cv::Scalar(1));
    cv::morphologyEx(mask, mask, cv::MORPH_OPEN, kernel, cv::Point(-1, -1), morph_iterations);
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, kernel, cv::Point(-1, -1), morph_iterations);

    auto region = detail::largest_region(mask, min_contour_area, min_hull_points);
    if (!region) return std::nullopt;
    HullResult result;
    result.points = std::move(region->hull);
    result.sw = small.cols;
    result.sh = small.rows;
    result.area = region->area;
    // Only a band needs its width; a disc or an ordinary crescent is spared the distance transform.
    if (detail::lit_share(result) < detail::BAND_SHARE)
        result.band_width = detail::widest_inside(region->outline);
    return result;
}

std::optional<DiscFit> detect_disc(const cv::Mat& small) {
    auto hull = extract_hull_points_from_image(small);
    if (!hull) return std::nullopt;
    const auto fit = robust_circle_fit(hull->points);
    if (!fit || !(fit->r > 0.0)) return std::nullopt;  // also refuses a NaN radius
    return DiscFit{std::move(*hull), *fit};
}

std::optional<HullResult> extract_hull_points(const std::filesystem::path& path, int reduce_factor) {
    return extract_hull_points(path, reduce_factor, {});
}

std::optional<HullResult> extract_hull_points(const std::filesystem::path& path, int reduce_factor,
                                              const CancelFlag& cancel) {
    const auto small = imread_unicode(path, reduce_flag_for(reduce_factor), cancel);
    if (!small) return std::nullopt;
    return extract_hull_points_from_image(*small);
}

std::optional<DiscDetection> detect_sun(const std::filesystem::path& path, int reduce_factor) {
    const auto small = imread_unicode(path, reduce_flag_for(reduce_factor));
    if (!small) return std::nullopt;
    const auto disc = detect_disc(*small);
    if (!disc) return std::nullopt;
    return DiscDetection{disc->circle.cx, disc->circle.cy, disc->circle.r, disc->hull.sw, disc->hull.sh};
}

cv::Mat draw_overlay(const cv::Mat& small, double cx, double cy, double r, bool rejected) {
    cv::Mat out = small.clone();
    const cv::Point centre(pixel_coordinate(cx), pixel_coordinate(cy));
    const cv::Scalar colour = rejected ? cv::Scalar(0, 0, 255) : cv::Scalar(0, 255, 0);
    cv::circle(out, centre, pixel_coordinate(r), colour, 3);
    cv::drawMarker(out, centre, cv::Scalar(0, 0, 255), cv::MARKER_CROSS, 30, 3);
    return out;
}

std::optional<cv::Mat> detect_debug_image(const std::filesystem::path& path, int reduce_factor) {
    // One read: the picture shown is the one the detection saw, even if the file changes meanwhile.
    auto small = imread_unicode(path, reduce_flag_for(reduce_factor));
    if (!small) return std::nullopt;
    const auto disc = detect_disc(*small);
    if (!disc) return std::move(*small);  // decoded for us alone: already a copy
    return draw_overlay(*small, disc->circle.cx, disc->circle.cy, disc->circle.r);
}

}  // namespace sun_align
