// Whether a series' capture times can be the time scale of the moon's motion: they must follow the
// frames' order, and the moon's offset from the sun, measured in the partial frames, must move along them
// at a speed the moon can have.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "eclipse/relative_motion.hpp"

namespace sun_align::eclipse {

/// The moon's motion relative to the sun seen from the ground lies within these bounds (arcseconds per
/// second): about 0.3 to 0.6 through an eclipse, with room for odd geometry on either side.
inline constexpr double SLOWEST_MOON_ARCSEC_PER_S = 0.1;
inline constexpr double FASTEST_MOON_ARCSEC_PER_S = 1.0;

/// Why the capture times cannot be the time scale, with the frames (indices) that show it.
struct TimeConflict {
    enum class Kind {
        out_of_order,  ///< a frame taken before the frame in front of it
        too_fast,      ///< the offset changes faster than the moon can move
        too_slow,      ///< the offset changes far less than the moon moves in that time
        off_the_path,  ///< the offsets do not lie on one smooth path through the times
    };
    Kind kind = Kind::out_of_order;
    std::vector<std::size_t> frames;  ///< at most a few, in frame order
    double speed_px_per_s = 0.0;      ///< too_fast, too_slow: the speed the times claim
};

/// `times` one per frame (seconds), `samples` the offsets the motion was fitted to, `sample_frames` their
/// frames, `motion` the fit, `sun_r_px` the sun's radius in the same pixels. Empty when the times agree
/// with the frames.
std::optional<TimeConflict> check_capture_times(const std::vector<double>& times,
                                                const std::vector<OffsetSample>& samples,
                                                const std::vector<std::size_t>& sample_frames,
                                                const RelativeMotion& motion, double sun_r_px);

}  // namespace sun_align::eclipse
