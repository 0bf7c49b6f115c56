// The film of a run: where it goes and how its frames are placed, the same in both programs.
#pragma once

#include "lumetra_job/settings.hpp"
#include "lumetra_video/timelapse.hpp"

namespace lumetra::job {

/// The film's place in `output_dir` when the desktop program makes it.
std::filesystem::path film_in_output_folder(const std::filesystem::path& output_dir);

/// Frames of another size keep the body still: with a common absolute target (the median, uncropped)
/// their top-left corner goes on the film's, with every other placement their middle on the film's middle.
bool film_centres_other_sizes(const sun_align::PipelineOptions& run);

/// The film's settings for a completed run: its path as the run approved it, the placement rule, the size
/// limit, and the run's outputs to check the path against again. Progress, read-ahead and cancel are left
/// to the caller.
video::TimelapseOptions film_options(const sun_align::PipelineSummary& summary,
                                     const sun_align::PipelineOptions& run, const FilmSettings& film);

}  // namespace lumetra::job
