// The film made again from a completed run's frames.
#include "film_remake.hpp"

#include <utility>

#include "lumetra_job/film_after_run.hpp"
#include "lumetra_job/run_checks.hpp"
#include "platform.hpp"
#include "result_panel.hpp"

namespace lumetra {

job::FilmSettings remade_film_settings(const RunFields& fields, const sun_align::PipelineOptions& run,
                                       const sun_align::PipelineSummary& summary) {
    job::JobSettings settings;
    settings.run = run;
    job::FilmSettings film;
    film.file = job::film_in_output_folder(summary.output_dir);
    film.fps = parse_float_field(fields.fps, "Bilder/s");
    film.full_size = fields.video_full_size;
    settings.film = film;
    if (const auto breach = job::first_breach(settings)) throw sun_align::Error(*breach);
    return film;
}

FilmRemake film_remake(sun_align::PipelineSummary summary, sun_align::PipelineOptions run,
                       job::FilmSettings film, std::shared_ptr<JobLane> read_ahead) {
    FilmRemake remake;
    summary.folder_lock.reset();
    remake.run = [summary = std::move(summary)](const sun_align::PipelineOptions&) {
        lower_this_thread_priority();
        sun_align::PipelineSummary held = summary;
        // The hold a run takes on its folder: no run enters it while the film is written, and a run
        // under way there refuses the film with the name of its holder.
        held.folder_lock = std::make_shared<sun_align::OutputFolderLock>(held.output_dir);
        return held;
    };
    remake.after_run = [run = std::move(run), film = std::move(film), lane = std::move(read_ahead)](
                           const sun_align::PipelineSummary& held, const std::function<void(UiMessage)>& post,
                           const sun_align::CancelFlag& cancel) {
        return write_video_after_run(held, run, film, post, cancel, read_ahead_on(lane));
    };
    return remake;
}

}  // namespace lumetra
