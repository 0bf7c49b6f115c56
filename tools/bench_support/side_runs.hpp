// The two sides of the batch benchmark: the real run, and the least work any batch run must do.
#pragma once

#include <filesystem>

#include "process_stats.hpp"
#include "sun_align/field_rotation.hpp"
#include "sun_align/pipeline.hpp"

namespace bench {

/// Counters over the detection stage, the alignment stage and the whole call.
struct StageTimes {
    ProcessTimes detect;
    ProcessTimes align;
    ProcessTimes total;
};

/// run_pipeline over every frame of `input_dir`, outputs into `output_dir`, with the given reduction factor
/// and thread count (and precise_limb, derotate) and defaults otherwise. The stage boundaries are taken from
/// the run's log lines. Throws std::runtime_error when a frame fails or a stage boundary is missing.
StageTimes run_pipeline_side(const std::filesystem::path& input_dir, const std::filesystem::path& output_dir,
                             int reduce_factor, int threads, bool precise_limb = false,
                             sun_align::rotation::Derotate derotate = sun_align::rotation::Derotate::off);

/// run_pipeline with `options` as given (their log callback replaced), timed as run_pipeline_side.
StageTimes run_options_side(sun_align::PipelineOptions options);

/// The same work without the pipeline around it: `threads` plain threads take the frames in turn; each
/// decodes its frame reduced, extracts the hull and fits the circle; then each decodes its frame at full
/// size, shifts it to the middle with warpAffine, encodes it with the run's settings and writes the bytes.
StageTimes run_floor_side(const std::filesystem::path& input_dir, const std::filesystem::path& output_dir,
                          int reduce_factor, int threads);

}  // namespace bench
