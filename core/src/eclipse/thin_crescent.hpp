// A crescent too thin for a limb fit, placed by its shape: the sun's disc less the moon's, both of known
// size and at a known offset from each other, fitted to the frame's brightness as a whole.
#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <vector>

namespace sun_align::eclipse {

/// What is known of a thin crescent before its frame is looked at; full coordinates.
struct CrescentShape {
    double sun_r = 0.0;
    double moon_r = 0.0;
    cv::Point2d moon_offset;  ///< the moon's centre less the sun's at the frame's time
};

/// The sun's centre in `grey` (8-bit, one channel, full resolution) where a crescent of `shape` fits the
/// brightness best, within `search_px` of `guess`: the model is the sky plus a level times the crescent
/// blurred by the seeing, so that both limbs of a band a few pixels wide take part. Empty when the frame
/// shows no such crescent there (too little light, or the best fit at the edge of the search).
std::optional<cv::Point2d> fit_thin_crescent(const cv::Mat& grey, cv::Point2d guess,
                                             const CrescentShape& shape, double search_px);

/// As fit_thin_crescent, searched from each of `guesses` (the camera's places before and after a knock):
/// of the crescents found, the one the frame's brightness agrees with best on the same pixels.
std::optional<cv::Point2d> fit_thin_crescent_among(const cv::Mat& grey,
                                                   const std::vector<cv::Point2d>& guesses,
                                                   const CrescentShape& shape, double search_px);

}  // namespace sun_align::eclipse
