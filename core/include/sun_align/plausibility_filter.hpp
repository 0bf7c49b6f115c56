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
FilterResult filter_sequence(const std::vector<std::optional<Circle>>& detections, double radius_thresh = 0.1,
                             double disp_factor = 3.0, double disp_floor_frac = 0.02, int history = 15);

/// Marks every frame in a run of at least `min_run_length` consecutive non-accepted frames.
/// `min_run_length` <= 0 marks nothing.
std::vector<bool> compute_skip_mask(const std::vector<bool>& accepted, int min_run_length = 2);

}  // namespace sun_align
