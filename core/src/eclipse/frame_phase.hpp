// What one frame of an eclipse shows: the photosphere (a partial or annular phase), or a dark disc ringed
// by light (totality; beads and the diamond ring add small pieces of photosphere and glare).
#pragma once

#include <opencv2/core.hpp>
#include <optional>

#include "sun_align/precise_limb.hpp"

namespace sun_align::eclipse {

enum class Phase {
    photosphere,  ///< the sun's limb is seen: before second or after third contact, or annular
    dark_disc,    ///< the moon covers the photosphere and stands dark against the corona
    unknown,      ///< neither (cloud, an empty or overexposed frame)
};

struct FrameReading {
    Phase phase = Phase::unknown;
    std::optional<LimbFit> sun;   ///< the sun's limb, in photosphere frames only
    std::optional<LimbFit> moon;  ///< the moon's limb where it stands against light
};

/// Reads one full-resolution frame (8-bit, one or three channels): the precise detection of the sun's
/// limb, then the moon's limb, polarities opposite to each other.
FrameReading read_eclipse_frame(const cv::Mat& image, int reduce_factor);

}  // namespace sun_align::eclipse
