// The film an earlier run left in the output folder: once a new run has replaced that run's frames, the film
// no longer shows them and must not stay beside the new frames as if it were theirs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "sun_align/run_outputs.hpp"

namespace lumetra {

/// The film as it was found before the run, so that only that very file is removed after it.
struct EarlierFilm {
    std::filesystem::path file;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type time;
};

/// The film of the window's name in `output_dir` when it is a plain file (not a link); empty otherwise.
std::optional<EarlierFilm> find_earlier_film(const std::filesystem::path& output_dir);

/// Removes the film when it is still the file that was found (same size and time, still no link) and the
/// run's output checks let its path be the run's film (never a source, never another of the run's outputs),
/// and returns the log line that says so; empty when it is gone or has changed (then it is the user's and
/// stays); a line that says why when it is refused or cannot be removed.
std::optional<std::string> remove_earlier_film(const EarlierFilm& film, const sun_align::RunOutputs& run);

/// The log line when a new film was asked for but not made: the earlier film stays and shows the earlier
/// frames, not the new ones.
std::string kept_earlier_film_line(const EarlierFilm& film);

}  // namespace lumetra
