// "Video neu erstellen": the film of a completed run made again from the frames it wrote, with the film
// fields as they are now, on the window's worker like the film after a run.
#pragma once

#include <memory>

#include "job_lane.hpp"
#include "lumetra_job/settings.hpp"
#include "run_controller.hpp"
#include "run_options.hpp"
#include "sun_align_core.hpp"

namespace lumetra {

/// The film of a remake: its place in the run's output folder, the frame rate and size of `fields` (the
/// film fields as they are now), checked by the rules both programs share with the run's own settings.
/// Throws sun_align::Error with the German message of the first failure.
job::FilmSettings remade_film_settings(const RunFields& fields, const sun_align::PipelineOptions& run,
                                       const sun_align::PipelineSummary& summary);

/// A remake's work for RunController::start, so that it has a run's progress, cancel, locked fields and
/// final message: `run` takes the output folder as a run does (refused while another run of either program
/// holds it) and hands back the completed run's summary with that hold; `after_run` writes the film through
/// write_video_after_run, which checks its path against the run's outputs again and puts it in place of an
/// existing film only once it is complete. The next frame is read on `read_ahead`.
struct FilmRemake {
    RunController::RunFn run;
    RunController::AfterRunFn after_run;
};
FilmRemake film_remake(sun_align::PipelineSummary summary, sun_align::PipelineOptions run,
                       job::FilmSettings film, std::shared_ptr<JobLane> read_ahead);

}  // namespace lumetra
