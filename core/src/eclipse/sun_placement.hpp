// Where the sun stands in frames that do not show it: from the moon's limb and the moon's motion
// relative to the sun, or else on the sun's path between its neighbours in time.
#pragma once

#include <optional>
#include <vector>

#include "eclipse/capture_time_check.hpp"
#include "eclipse/frame_phase.hpp"
#include "eclipse/relative_motion.hpp"
#include "sun_align/types.hpp"

namespace sun_align::eclipse {

/// A series' readings, one entry per frame in frame order; circles in full coordinates.
struct SeriesReadings {
    std::vector<Phase> phase;
    std::vector<std::optional<double>> time;  ///< capture time in seconds, where the frame has one
    std::vector<std::optional<Circle>> sun;   ///< the sun's circle of photosphere frames (final fit)
    std::vector<std::optional<LimbFit>> moon;
    /// the sun's limb fit of photosphere frames (its edges need not be kept); empty entries count as
    /// well-determined
    std::vector<std::optional<LimbFit>> sun_quality;
};

struct SunPlacement {
    std::vector<std::optional<Circle>> sun;  ///< photosphere frames as given, dark-disc frames placed
    std::optional<RelativeMotion> motion;
    bool index_as_time = false;  ///< some frame had no capture time, or the times contradict the frames:
                                 ///< the frame index is the time scale
    std::optional<TimeConflict> time_conflict;  ///< why the capture times were not used, when they were not
    int n_by_moon = 0;                          ///< dark-disc frames placed from their moon
    int n_by_path = 0;             ///< dark-disc frames placed on the sun's path between neighbours
    std::vector<double> times;     ///< the time scale used, one per frame
    double sun_r = 0.0;            ///< the series' sun radius; 0 without a photosphere frame
    std::optional<double> moon_r;  ///< the moon's radius, where its limb was fitted
};

/// Places the sun in every dark-disc frame: its centre at the moon's centre less the relative offset at
/// that frame's time, its radius the median of the photosphere frames'. The partial frames' moon arcs
/// are fitted at the series' common moon radius first; a dark-disc frame without a moon, or a series
/// without a measured motion, takes the sun's path interpolated in time. Capture times that contradict the
/// frames (check_capture_times) are not used: the frame index is the time scale then.
SunPlacement place_sun(const SeriesReadings& readings);

}  // namespace sun_align::eclipse
