// The detection of one frame as a run chooses it: the reduced decode with its second look at full size,
// the precise limb, or the eclipse reading; each waiting for the decode memory it holds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "eclipse/eclipse_run.hpp"
#include "files/camera_clock.hpp"
#include "files/decode_budget.hpp"
#include "sun_align/disc_detection.hpp"
#include "sun_align/precise_limb.hpp"
#include "sun_align/run_control.hpp"

namespace sun_align {

/// How a run looks at its frames.
struct DetectionMode {
    int reduce_factor = 1;
    bool precise = false;  ///< the limb at full size (precise limb or eclipse)
    bool eclipse = false;  ///< the eclipse reading: phase, the moon's limb, capture time
    /// the reduced chain's outline is known to be a piece of a thin crescent: the limb is measured at full
    /// size whatever the outline looks like
    bool thin_crescent = false;
};

/// What one frame gave. At most one of `disc` and `limb` is set.
struct FrameDetection {
    bool decoded = false;         ///< the frame was read and decoded (it may still hold no usable region)
    std::optional<DiscFit> disc;  ///< the reduced chain's disc, in reduced coordinates
    std::optional<LimbFit> limb;  ///< the precise limb or the second look, in full coordinates
    std::optional<eclipse::FrameRecord> eclipse;
    std::optional<detail::TimeSource> time_source;  ///< where an eclipse frame's capture time came from
    std::uint64_t full_decode_memory = 0;           ///< what decoding it at full size holds, from its header
    int longest_side = 0;                           ///< of the frame at full size, from its header
};

/// Reads `frame` once and detects the body as `mode` asks, into `found`. Only frames that the reduced chain
/// loses or sees as a thin crescent pay for a full decode. Throws sun_align::Error for a file that cannot be
/// read or a detection that fails, and Cancelled when `cancel` is set; `found` then holds what was learnt
/// before (a frame that decoded and then failed is not an unreadable one).
void detect_frame(const std::filesystem::path& frame, const DetectionMode& mode, detail::DecodeBudget& budget,
                  const CancelFlag& cancel, FrameDetection& found);

}  // namespace sun_align
