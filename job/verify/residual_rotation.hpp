// How well the body keeps its orientation in a series of aligned frames, read from its own features.
#pragma once

#include <cstddef>
#include <filesystem>
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

#include "residual_motion.hpp"

namespace sun_align::verify {

/// The turn of `frame`'s disc against `reference`'s, counter-clockwise on screen, in degrees, from a
/// polar transform of each disc about its centre and a phase correlation along the angle. Empty when the
/// disc shows too few features (a plain disc, a bare limb) for the correlation to stand out.
std::optional<double> disc_turn_deg(const cv::Mat& reference, cv::Point2d reference_centre,
                                    const cv::Mat& frame, cv::Point2d centre, double r);

struct ResidualRotation {
    std::size_t n_measured = 0;
    std::size_t n_featureless = 0;            ///< frames whose turn could not be read
    std::optional<DistanceStats> from_first;  ///< absolute turn of every frame against the first, degrees
    /// per frame, its signed turn against the first (0 for the first itself), counter-clockwise in
    /// degrees; empty where the disc was not found or showed too few features
    std::vector<std::optional<double>> per_frame;
};

/// Turns of the written frames against the first one with a found disc; `discs` holds, per frame, its
/// centre and radius (x, y, r), empty where it was not found.
ResidualRotation residual_rotation(const std::vector<std::filesystem::path>& frames,
                                   const std::vector<std::optional<cv::Point3d>>& discs);

}  // namespace sun_align::verify
