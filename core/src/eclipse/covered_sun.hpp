// The eclipse steps of one run in one place: the frames' readings kept from the detection, the moon shown
// in the previews, and the sun placed behind the moon once every frame is read.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "eclipse/eclipse_run.hpp"

namespace sun_align::eclipse {

class CoveredSun {
  public:
    CoveredSun() = default;
    /// `active`: the run was asked for the eclipse; otherwise every member does nothing.
    CoveredSun(bool active, std::size_t frames);

    bool active() const { return active_; }

    /// Keeps the reading of frame `i` until the sun is placed.
    void keep(std::size_t i, FrameRecord record);

    /// The moon's limb in frame `i`, in reduced coordinates, while the readings are kept.
    std::optional<Circle> moon(std::size_t i, int reduce_factor) const;

    /// Places the sun in the dark-disc frames (place_covered_frames), writing their circles into
    /// `detections` and marking in `vouched` the frames whose place vouches for itself. Returns the
    /// dark-disc frames that now have a place, to be shown; the readings are kept until forget().
    std::vector<std::size_t> place(const std::vector<std::filesystem::path>& files,
                                   std::vector<std::optional<Circle>>& detections, int reduce_factor,
                                   const std::function<void(const std::string&)>& log,
                                   const CancelFlag& cancel, std::vector<bool>& vouched) const;

    /// Lets go of the readings once they have served.
    void forget();

  private:
    bool active_ = false;
    std::vector<FrameRecord> records_;
};

}  // namespace sun_align::eclipse
