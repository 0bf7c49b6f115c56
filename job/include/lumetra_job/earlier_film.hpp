// The film an earlier run left in the output folder: once a new run has replaced that run's frames, the film
// no longer shows them and must not stay beside the new frames as if it were theirs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "sun_align/run_outputs.hpp"

namespace lumetra::job {

/// The film as the folder's record lists it, so that only that very file is removed after the run.
using EarlierFilm = sun_align::RecordedOutput;

/// The film of the window's name in `output_dir` when an earlier run of this program wrote it and it has
/// not changed since (the folder's record lists it with its size, time and content); empty otherwise, also
/// for a film of that name that the user made.
std::optional<EarlierFilm> find_earlier_film(const std::filesystem::path& output_dir);

/// Removes the film when it is still the file that was found (same size, time and content, still no link)
/// and the run's output checks let its path be the run's film (never a source, never another of the run's
/// outputs), and returns the log line that says so; empty when it is gone or has changed (then it is the
/// user's and stays); a line that says why when it is refused or cannot be removed.
std::optional<std::string> remove_earlier_film(const EarlierFilm& film, const sun_align::RunOutputs& run);

/// The log line when a new film was asked for but not made: the earlier film stays and shows the earlier
/// frames, not the new ones.
std::string kept_earlier_film_line(const EarlierFilm& film);

}  // namespace lumetra::job
