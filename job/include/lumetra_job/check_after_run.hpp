// The check of a run's written frames by a judge that shares no code with the detection: each frame's disc
// found again by a limb fit along rays, and, for a turned run, the turn left between the frames.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "output_check.hpp"
#include "residual_rotation.hpp"
#include "sun_align_core.hpp"

namespace lumetra::job {

/// The disc of every frame the run wrote, where the run says it put it (its target, its crop, its scale).
/// A failed frame's older file of the same name is left out: it is not this run's output.
std::vector<sun_align::verify::CheckedFrame> check_written(const sun_align::PipelineSummary& summary,
                                                           const sun_align::PipelineOptions& run);

/// The turn of every checked frame against the first, read off the disc's own features; `turns` receives
/// it per output file name, for the plot.
sun_align::verify::ResidualRotation measure_turns(const std::vector<sun_align::verify::CheckedFrame>& checked,
                                                  std::map<std::string, double>& turns);

}  // namespace lumetra::job
