// Finds a bright disc again in a full-resolution frame, independently of the core's detection: sub-pixel
// edge points along rays from an expected centre, then a trimmed geometric circle fit. It uses no global
// threshold, no morphology and no hull, so it shares none of the detection's failure modes.
#pragma once

#include <opencv2/core.hpp>
#include <optional>

namespace sun_align::verify {

/// Where and how densely to look for the limb around the expected circle.
struct LimbSearch {
    int rays = 720;
    double window_frac = 0.15;   ///< search from r0 (1 - window_frac) to r0 (1 + window_frac) ...
    double min_window_px = 8.0;  ///< ... but at least this far on either side
    double step_px = 0.25;       ///< sampling step along a ray
};

/// A fitted limb in the frame's pixel coordinates (top-left pixel's centre is 0,0).
struct LimbFit {
    double cx = 0.0;
    double cy = 0.0;
    double r = 0.0;
    int n_points = 0;     ///< edge points that survived the trimming
    double rms_px = 0.0;  ///< their RMS distance from the circle
};

/// Fits the limb of a disc brighter than its surroundings near the expected circle (cx0, cy0, r0).
/// Empty when fewer than 16 usable edge points remain (no disc there, or the disc mostly outside).
std::optional<LimbFit> fit_limb(const cv::Mat& image, double cx0, double cy0, double r0,
                                const LimbSearch& search = {});

}  // namespace sun_align::verify
