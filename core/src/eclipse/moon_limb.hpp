// The moon's limb: the edge where its dark disc meets light (the photosphere it covers, or the inner
// corona around it in totality), found along rays from its centre where the brightness rises outwards.
#pragma once

#include <opencv2/core.hpp>
#include <optional>

#include "sun_align/precise_limb.hpp"
#include "sun_align/types.hpp"

namespace sun_align::eclipse {

/// The grey frame the eclipse measurements work on (8-bit, one channel, the weights of cv::cvtColor).
cv::Mat grey_of(const cv::Mat& image);

/// Fits the moon's limb near the full-resolution circle `start` in the grey frame `grey`: on rays from its
/// centre, the steepest rise of brightness going outwards, to a fraction of a pixel, fitted robustly (a
/// bead, a prominence's base or glare on the limb falls out as an outlier). With `within`, only edges at
/// least a few pixels inside that circle count (the part of the moon that covers the sun); the rest of a
/// partly covered moon stands against dark sky. `search_px` as for refine_limb. Empty when too few edges
/// remain.
std::optional<LimbFit> fit_moon_limb(const cv::Mat& grey, const Circle& start, double search_px = 0.0,
                                     const std::optional<Circle>& within = std::nullopt);

/// A dark disc ringed by light: the largest dark region of the frame (at the first of a falling series of
/// brightness levels at which one exists) that touches no border and fills most of its circle. Its circle
/// in full coordinates, coarse (whole pixels of the frame reduced by `reduce_factor`).
std::optional<Circle> find_dark_disc(const cv::Mat& grey, int reduce_factor);

/// The moon's coarse circle in a partial frame: the edge between the photosphere and the dark part of the
/// sun's disc `sun` (full coordinates). Empty when the moon covers too little of the sun to show an arc.
std::optional<Circle> covered_part_circle(const cv::Mat& grey, const Circle& sun, int reduce_factor);

/// Whether the limb `sun` is the photosphere's: bright inside, and outside it falls to the level of the
/// sky, where the corona around a dark disc stays bright well beyond its steepest fall.
bool is_photosphere_limb(const cv::Mat& grey, const Circle& sun);

}  // namespace sun_align::eclipse
