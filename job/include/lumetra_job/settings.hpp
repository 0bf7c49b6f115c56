// One run as the user asks for it: the core's options and what both programs make after it.
#pragma once

#include <filesystem>
#include <optional>

#include "sun_align_core.hpp"

namespace lumetra::job {

/// Where each frame's centre is put.
enum class Target {
    frame_middle,  ///< the middle of that frame (the core's "canvas")
    median,        ///< the series' median position (the core's "auto")
};

/// The core's word for a target: "canvas" or "auto".
const char* target_text(Target target);

/// The target a run's options ask for; any text but exactly "auto" is the frame's middle, as in the core.
Target target_of(const sun_align::PipelineOptions& run);

/// Whether every frame's body is put on one common point of the frame (the median, uncropped); otherwise
/// it sits in the middle of each written frame.
bool common_target(const sun_align::PipelineOptions& run);

/// The film made from the written frames once they all are.
struct FilmSettings {
    std::filesystem::path file;
    double fps = 25;         ///< a whole number in [MIN_FPS, MAX_FPS]; checked with the other rules
    bool full_size = false;  ///< the frames' own size; otherwise at most 4K on the longer side
};

/// Everything one run is asked to do: the core's run, then the film, the plot and the check of the written
/// frames. Both programs build one, check it with first_breach and hand the run to the core.
struct JobSettings {
    sun_align::PipelineOptions run;
    std::optional<FilmSettings> film;
    bool plot = false;
    bool verify = false;
};

}  // namespace lumetra::job
