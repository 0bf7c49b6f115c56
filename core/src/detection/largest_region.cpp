// The largest region's convex hull, as the circle fits take it.
#include "detection/largest_region.hpp"

#include <opencv2/imgproc.hpp>

namespace sun_align::detail {

std::optional<Region> largest_region(const cv::Mat& mask, double min_area, std::size_t min_points) {
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    if (contours.empty()) return std::nullopt;
    std::size_t best = 0;
    double best_area = cv::contourArea(contours[0]);
    for (std::size_t i = 1; i < contours.size(); ++i) {
        const double area = cv::contourArea(contours[i]);
        if (area > best_area) {  // the first of equal areas wins
            best = i;
            best_area = area;
        }
    }
    if (best_area < min_area) return std::nullopt;

    std::vector<cv::Point> hull;
    cv::convexHull(contours[best], hull);
    if (hull.size() < min_points) return std::nullopt;
    Region region;
    region.hull.reserve(hull.size());
    for (const auto& p : hull) region.hull.emplace_back(p.x, p.y);
    region.area = best_area;
    region.outline = std::move(contours[best]);
    return region;
}

double widest_inside(const std::vector<cv::Point>& outline) {
    if (outline.empty()) return 0.0;
    // The region alone, with a border of sky, so that the distance to its edge is measured inside it.
    const cv::Rect box = cv::boundingRect(outline);
    cv::Mat region(box.height + 2, box.width + 2, CV_8U, cv::Scalar(0));
    const std::vector<std::vector<cv::Point>> one{outline};
    cv::drawContours(region, one, 0, cv::Scalar(255), cv::FILLED, cv::LINE_8, cv::noArray(), 0,
                     cv::Point(1 - box.x, 1 - box.y));
    cv::Mat distance;
    cv::distanceTransform(region, distance, cv::DIST_L2, cv::DIST_MASK_PRECISE);
    double widest = 0.0;
    cv::minMaxLoc(distance, nullptr, &widest);
    return 2.0 * widest;
}

}  // namespace sun_align::detail
