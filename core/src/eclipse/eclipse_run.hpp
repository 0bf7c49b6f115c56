// The eclipse steps of a run: reading each frame, placing the sun in the covered frames, the log lines,
// and the hint a run without the option gives when its lost frames look like totality.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "eclipse/frame_phase.hpp"
#include "sun_align/run_control.hpp"
#include "sun_align/types.hpp"

namespace sun_align::eclipse {

/// One frame's reading in the detection stage, with its capture time.
struct FrameRecord {
    Phase phase = Phase::unknown;
    std::optional<LimbFit> moon;
    std::optional<double> time;
    /// how well the sun's limb shows its centre (photosphere frames): a copy of its fit without edges
    std::optional<LimbFit> sun_quality;
};

/// Reads a decoded frame taken at `time` (seconds, read from the same bytes as the pixels). The sun's limb
/// goes to `sun` (photosphere frames only).
FrameRecord read_frame(std::optional<double> time, const cv::Mat& image, int reduce_factor,
                       std::optional<LimbFit>& sun);

/// Places the sun in the dark-disc frames and writes their circles into `detections` (reduced
/// coordinates, as the run keeps them); logs one line per phase and the relative motion through `log`.
/// A frame of no phase without a detection, a crescent too thin for its limb, is read again from `files`
/// and placed by the crescent's shape where it shows one. Returns, per frame, whether its place vouches
/// for itself: a dark-disc frame placed at a moon whose limb is sound by its own fit (see
/// self_vouching_fits, among the series' dark-disc moons).
std::vector<bool> place_covered_frames(const std::vector<FrameRecord>& records,
                                       const std::vector<std::filesystem::path>& files,
                                       std::vector<std::optional<Circle>>& detections, int reduce_factor,
                                       const std::function<void(const std::string&)>& log,
                                       const CancelFlag& cancel);

/// The log line of a run without the option when one of `unaccepted` (frames without an accepted
/// detection) shows a dark disc ringed by light; empty otherwise. Looks at the frames one by one and stops
/// at the first.
std::optional<std::string> totality_hint(const std::vector<std::filesystem::path>& unaccepted,
                                         int reduce_factor, const CancelFlag& cancel);

}  // namespace sun_align::eclipse
