// The largest region's convex hull, as the circle fits take it.
#include "detection/largest_region.hpp"

#include <opencv2/imgproc.hpp>

namespace sun_align::detail {

std::optional<std::vector<cv::Point2d>> largest_region_hull(const cv::Mat& mask, double min_area,
                                                            std::size_t min_points) {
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
    std::vector<cv::Point2d> points;
    points.reserve(hull.size());
    for (const auto& p : hull) points.emplace_back(p.x, p.y);
    return points;
}

}  // namespace sun_align::detail
