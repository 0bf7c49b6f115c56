// The precise detection of one frame: coarse circle, limb at full resolution, and a second look at full
// resolution for bodies the coarse detection loses (thin crescents).
#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <vector>

#include "detection/largest_region.hpp"
#include "sun_align/circle_fit.hpp"
#include "sun_align/coordinates.hpp"
#include "sun_align/disc_detection.hpp"
#include "sun_align/image_io.hpp"
#include "sun_align/precise_limb.hpp"

namespace sun_align {
namespace {

// The light clean-up keeps lit bands down to three pixels: a 3 x 3 opening drops specks (hot pixels,
// stars, noise after the threshold), a 3 x 3 closing mends the band where noise broke it.
constexpr int light_kernel = 3;
constexpr double light_min_area = 8.0;
constexpr std::size_t min_hull_points = 8;

std::optional<Circle> fit_hull(const std::vector<cv::Point2d>& hull) {
    const auto fit = robust_circle_fit(hull);
    if (!fit || !(fit->r > 0.0) || !std::isfinite(fit->cx) || !std::isfinite(fit->cy)) return std::nullopt;
    return fit;
}

// The free detection's circle, when its centre is finite too: the limb is searched for around it.
std::optional<Circle> finite_disc(const cv::Mat& image) {
    const auto disc = detect_disc(image);
    if (!disc || !std::isfinite(disc->circle.cx) || !std::isfinite(disc->circle.cy)) return std::nullopt;
    return disc->circle;
}

std::optional<Circle> coarse_circle(const cv::Mat& image, int reduce_factor) {
    if (reduce_factor <= 1) return finite_disc(image);
    cv::Mat small;
    cv::resize(image, small, cv::Size(), 1.0 / reduce_factor, 1.0 / reduce_factor, cv::INTER_AREA);
    const auto c = finite_disc(small);
    // The search starts at the reduced pixels' centres: the limb search is local, the offset counts.
    return c ? std::optional<Circle>(reduced_to_full(*c, reduce_factor, ReducedGrid::pixel_centres))
             : std::nullopt;
}

std::optional<Circle> light_circle(const cv::Mat& image) {
    cv::Mat grey;
    if (image.channels() == 3) {
        cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    } else {
        grey = image;
    }
    cv::Mat mask;
    cv::GaussianBlur(grey, mask, cv::Size(light_kernel, light_kernel), 0);
    cv::threshold(mask, mask, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    const cv::Mat kernel(light_kernel, light_kernel, CV_8U, cv::Scalar(1));
    cv::morphologyEx(mask, mask, cv::MORPH_OPEN, kernel);
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, kernel);
    const auto region = detail::largest_region(mask, light_min_area, min_hull_points);
    if (!region) return std::nullopt;
    return fit_hull(region->hull);
}

}  // namespace

std::optional<LimbFit> detect_limb_precise(const cv::Mat& image, int reduce_factor) {
    if (image.empty()) return std::nullopt;
    if (const auto coarse = coarse_circle(image, reduce_factor)) {
        // The coarse circle's error grows with the reduction: whole reduced pixels, and on short arcs the
        // radius. A band of a few percent of the radius per factor holds it, a tenth at most.
        const double search = std::min(0.1, 0.025 * reduce_factor) * coarse->r;
        if (auto fit = refine_limb(image, *coarse, search)) return fit;
    }
    return detect_limb_second_look(image);
}

std::optional<LimbFit> detect_limb_second_look(const cv::Mat& image) {
    if (image.empty()) return std::nullopt;
    // The hull of a thin band is a short arc closed by its chord: its circle may miss the radius by a
    // fifth and more, so the limb is searched for farther out.
    if (const auto light = light_circle(image)) return refine_limb(image, *light, 0.3 * light->r);
    return std::nullopt;
}

std::optional<LimbFit> detect_limb_precise(const std::filesystem::path& path, int reduce_factor) {
    const auto image = imread_unicode(path, cv::IMREAD_COLOR);
    if (!image) return std::nullopt;
    return detect_limb_precise(*image, reduce_factor);
}

std::optional<DiscDetection> detect_sun_precise(const std::filesystem::path& path, int reduce_factor) {
    const auto image = imread_unicode(path, cv::IMREAD_COLOR);
    if (!image) return std::nullopt;
    const auto fit = detect_limb_precise(*image, reduce_factor);
    if (!fit) return std::nullopt;
    const Circle c = full_to_reduced(fit->circle, reduce_factor);
    // The size of the frame as the reduced decode gives it (rounded up).
    const int sw = (image->cols + reduce_factor - 1) / reduce_factor;
    const int sh = (image->rows + reduce_factor - 1) / reduce_factor;
    return DiscDetection{c.cx, c.cy, c.r, sw, sh};
}

}  // namespace sun_align
