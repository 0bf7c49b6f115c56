/*
 * Holds the eclipse readings between detection and placement: keep() fills one slot per frame,
 * moon() and place() read the slots, and forget() empties them, so it comes last.
 */
#include "eclipse/covered_sun.hpp"

#include <utility>

#include "sun_align/coordinates.hpp"

namespace sun_align::eclipse {

CoveredSun::CoveredSun(bool active, std::size_t frames) : active_(active) {
    if (active_) records_.assign(frames, FrameRecord{});
}

// An inactive run has no slots, so the bounds check alone drops the record.
void CoveredSun::keep(std::size_t i, FrameRecord record) {
    if (i < records_.size()) records_[i] = std::move(record);
}

std::optional<Circle> CoveredSun::moon(std::size_t i, int reduce_factor) const {
    if (i >= records_.size() || !records_[i].moon) return std::nullopt;
    return full_to_reduced(records_[i].moon->circle, reduce_factor);
}

std::vector<std::size_t> CoveredSun::place(const std::vector<std::filesystem::path>& files,
                                           std::vector<std::optional<Circle>>& detections, int reduce_factor,
                                           const std::function<void(const std::string&)>& log,
                                           const CancelFlag& cancel, std::vector<bool>& vouched) const {
    if (!active_) return {};
    // Indexes `detections` by record unchecked, so it must be at least as long as `records_`.
    const std::vector<bool> placed_soundly =
        place_covered_frames(records_, files, detections, reduce_factor, log, cancel);
    // Only sets marks; those already in `vouched` stay.
    for (std::size_t i = 0; i < placed_soundly.size() && i < vouched.size(); ++i) {
        if (placed_soundly[i]) vouched[i] = true;
    }
    std::vector<std::size_t> placed;
    for (std::size_t i = 0; i < records_.size(); ++i) {
        // A dark disc's own detection was reset during placement, so a circle found here is a
        // placed one.
        if (records_[i].phase == Phase::dark_disc && i < detections.size() && detections[i])
            placed.push_back(i);
    }
    return placed;
}

void CoveredSun::forget() {
    records_.clear();
    records_.shrink_to_fit();
}

}  // namespace sun_align::eclipse
