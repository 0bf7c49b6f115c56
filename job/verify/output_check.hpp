// Re-finds the disc in every written output frame of a run, starting from where the run meant to put it.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "limb_fit.hpp"
#include "residual_motion.hpp"
#include "sun_align/alignment_log.hpp"

namespace sun_align::verify {

/// How the run placed the frames, so the check knows where to look.
struct PlacementHint {
    bool target_auto = false;      ///< every centre at the median of used_c*_full; else at w/2, h/2
    bool normalize_scale = false;  ///< every radius at the median raw radius of the accepted frames
};

struct CheckedFrame {
    std::filesystem::path output;
    std::optional<LimbFit> fit;  ///< empty when the disc was not found again
};

/// Fits the limb in every output frame named in `rows` that is not skipped and whose source is not in
/// `failed_sources`, in series order. A frame that cannot be read counts as not found.
std::vector<CheckedFrame> check_outputs(const std::vector<AlignmentLogRow>& rows,
                                        const std::filesystem::path& output_dir, const PlacementHint& hint,
                                        const std::set<std::string>& failed_sources = {});

}  // namespace sun_align::verify
