// Removal of an earlier run's film, and of nothing that changed since it was found.
#include "lumetra_job/earlier_film.hpp"

#include <system_error>

#include "sun_align_core.hpp"

namespace lumetra::job {

namespace fs = std::filesystem;

std::optional<EarlierFilm> find_earlier_film(const fs::path& output_dir) {
    return sun_align::recorded_output(output_dir, sun_align::FILM_FILE_NAME);
}

std::optional<std::string> remove_earlier_film(const EarlierFilm& film, const sun_align::RunOutputs& run) {
    // Tested before the path check, so that a film that is gone or has changed ends without a line
    // instead of with a refusal.
    if (!sun_align::still_as_recorded(film)) return std::nullopt;
    const std::string name = sun_align::path_text(film.file.filename());
    try {
        // A refusal arrives as an exception, which keeps the removal below from being reached; its
        // text becomes the reason in the log line.
        sun_align::check_output(run, film.file, sun_align::OutputKind::film);
    } catch (const sun_align::Error& e) {
        return "  Hinweis: Video eines früheren Laufs nicht entfernt: " + std::string(e.what());
    }
    std::error_code ec;
    // remove returns false without an error when the file has vanished in the meantime, so both
    // results are tested, and a reason is added only when ec holds one.
    if (!fs::remove(film.file, ec) || ec) {
        return "  Hinweis: Video eines früheren Laufs konnte nicht entfernt werden: " + name +
               (ec ? ": " + sun_align::system_reason(ec) : std::string());
    }
    return "  Hinweis: Video eines früheren Laufs entfernt: " + name;
}

std::string kept_earlier_film_line(const EarlierFilm& film) {
    return "  Hinweis: Das Video des früheren Laufs bleibt (" + sun_align::path_text(film.file.filename()) +
           "); es zeigt dessen Bilder, nicht die neuen.";
}

}  // namespace lumetra::job
