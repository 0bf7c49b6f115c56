// Plain records shared by every part of the core.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace sun_align {

/// A circle; reduced or full coordinates as stated where it is used.
struct Circle {
    double cx = 0.0;
    double cy = 0.0;
    double r = 0.0;
};

/// Convex hull of the largest bright region of one frame, in reduced coordinates,
/// with the size of the reduced frame as decoded.
struct HullResult {
    std::vector<cv::Point2d> points;
    int sw = 0;
    int sh = 0;
    double area = 0.0;  ///< of the region itself (not its hull), in reduced pixels
    /// the diameter of the widest circle inside the region, in reduced pixels: a band's width; measured
    /// only for a region lighting less than a quarter of its extent's disc (0 otherwise)
    double band_width = 0.0;
};

/// A free detection (centre and radius fitted together), in reduced coordinates,
/// with the size of the reduced frame as decoded.
struct DiscDetection {
    double cx = 0.0;
    double cy = 0.0;
    double r = 0.0;
    int sw = 0;
    int sh = 0;
};

}  // namespace sun_align
