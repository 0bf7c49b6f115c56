/*
 * Turns a completed run and the user's film settings into the options for making the film.
 */
#include "lumetra_job/film_after_run.hpp"

namespace lumetra::job {

std::filesystem::path film_in_output_folder(const std::filesystem::path& output_dir) {
    return output_dir / sun_align::FILM_FILE_NAME;
}

bool film_centres_other_sizes(const sun_align::PipelineOptions& run) { return !common_target(run); }

video::TimelapseOptions film_options(const sun_align::PipelineSummary& summary,
                                     const sun_align::PipelineOptions& run, const FilmSettings& film) {
    video::TimelapseOptions v;
    // The path the run holds goes first; the one from the settings serves only when the run has
    // none.
    v.output = summary.outputs.film.value_or(film.file);
    v.run = summary.outputs;
    // The cast drops a fraction (29.97 would become 29), so first_breach must have passed before.
    v.fps = static_cast<int>(film.fps);
    v.centre_other_sizes = film_centres_other_sizes(run);
    v.max_long_side = film.full_size ? 0 : video::DEFAULT_MAX_LONG_SIDE;
    return v;
}

}  // namespace lumetra::job
