// The checks of a run's settings that both programs make before anything is touched: ranges and
// combinations the run cannot use, each with the one German message both show.
#pragma once

#include <optional>
#include <string>

#include "lumetra_job/settings.hpp"

namespace lumetra::job {

/// Inclusive range of the JPEG quality a run writes with (the codec's own range).
inline constexpr int MIN_JPEG_QUALITY = 0;
inline constexpr int MAX_JPEG_QUALITY = 100;
/// Inclusive range of the film's frames per second (whole numbers).
inline constexpr int MIN_FPS = 1;
inline constexpr int MAX_FPS = 240;
/// The widest crop, in diameters of the body; the narrowest is sun_align::MIN_CROP_DIAMETERS.
inline constexpr double MAX_CROP_DIAMETERS = 100.0;

/// The first setting of `settings` that breaks a rule, as its German message; empty when every rule holds.
/// The rules are checked in a fixed order (the fields of the window, top to bottom), so a user hears of
/// one failure at a time and always of the same one first. Nothing is read from disk.
std::optional<std::string> first_breach(const JobSettings& settings);

/// The rules of the run alone (no film).
std::optional<std::string> first_breach(const sun_align::PipelineOptions& run);

}  // namespace lumetra::job
