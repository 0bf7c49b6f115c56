// Plausibility filter: judges each frame's detection against the trend of the accepted ones.
#pragma once

#include <optional>
#include <vector>

#include "sun_align/types.hpp"

namespace sun_align {

/// Per frame: the position to use (reduced coordinates) and whether the frame's own detection was taken.
/// `final_points` holds a Circle for every frame when at least one frame is accepted, else none at all.
struct FilterResult {
    std::vector<std::optional<Circle>> final_points;
    std::vector<bool> accepted;
};

/// One forward pass over the series: accept or reject every detection, then fill the positions of
/// frames not accepted from the accepted ones (before the first, after the last, linear between).
/// Reduced coordinates in and out. Never throws.
/// Values that no run passes: a detection that is not a usable circle (a value not finite, or r <= 0)
/// counts as no detection; `history` below 1 acts as 1. A limit that is not a number is met by nothing:
/// NaN `radius_thresh` or `disp_floor_frac` rejects every detection after the first one; NaN `disp_factor`
/// fails the normal tests while the median step is above zero, leaving the local rescue. A limit of +inf
/// is met by everything. While the median step is zero the floor alone limits the move, whatever the
/// factor. Linear in the number of frames: each frame takes two medians of at most `history` values.
FilterResult filter_sequence(const std::vector<std::optional<Circle>>& detections, double radius_thresh = 0.1,
                             double disp_factor = 3.0, double disp_floor_frac = 0.02, int history = 15);

/// Marks every frame in a run of at least `min_run_length` consecutive non-accepted frames.
/// `min_run_length` <= 0 marks nothing.
std::vector<bool> compute_skip_mask(const std::vector<bool>& accepted, int min_run_length = 2);

}  // namespace sun_align
