// The plausibility filter with a step history that does not start empty, for callers that already know
// how far the body typically moves from one frame to the next.
#pragma once

#include <optional>
#include <vector>

#include "sun_align/plausibility_filter.hpp"
#include "sun_align/types.hpp"

namespace sun_align::detail {

/// What becomes of the first frame of a lasting change of position (a knocked camera), the frame the move
/// limit rejects before the next one shows that the change stays.
enum class StepStart {
    rejected,  ///< judged against the old trend alone, as every other frame
    /// kept when its radius fits the trend and the next frame, accepted, agrees with it by the same local
    /// test that lets that next frame in: the step persists, so both belong to the new trend
    kept,
};

/// filter_sequence with `seed_steps` as the steps recorded before the first frame: the move limit starts
/// from their median instead of the bare floor. `vouched` (one flag per frame, or empty) marks frames whose
/// detection shows by itself that it is sound: such a frame passes the move test whatever its move (its
/// radius is still judged). A move beyond the limit adds no step and leaves the trend where it was, so that
/// neither a gust nor a knock widens the limit or shifts the place the frames after it are judged against
/// (a knock that stays is taken in by the rescue, as without the flag). With no seed steps,
/// `StepStart::rejected` and nothing vouched it is filter_sequence itself.
FilterResult filter_sequence_seeded(const std::vector<std::optional<Circle>>& detections,
                                    double radius_thresh, double disp_factor, double disp_floor_frac,
                                    int history, const std::vector<double>& seed_steps,
                                    StepStart step_start = StepStart::rejected,
                                    const std::vector<bool>& vouched = {});

}  // namespace sun_align::detail
