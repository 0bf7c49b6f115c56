/*
 * Reads a run's target text and crop to tell whether all bodies share one point or sit in their
 * frames' middles.
 */
#include "lumetra_job/settings.hpp"

namespace lumetra::job {

const char* target_text(Target target) { return target == Target::median ? "auto" : "canvas"; }

Target target_of(const sun_align::PipelineOptions& run) {
    return run.target == "auto" ? Target::median : Target::frame_middle;
}

bool common_target(const sun_align::PipelineOptions& run) {
    return target_of(run) == Target::median && !run.crop_diameters.has_value();
}

}  // namespace lumetra::job
