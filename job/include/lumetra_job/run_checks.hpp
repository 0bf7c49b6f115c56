// The checks of a run's settings that both front ends make before anything is touched: ranges and
// combinations the run cannot use, each with the one German message both show.
#pragma once

#include <optional>
#include <string>

#include "sun_align_core.hpp"

namespace lumetra::job {

/// Inclusive range of the JPEG quality a run writes with (the codec's own range).
inline constexpr int MIN_JPEG_QUALITY = 0;
inline constexpr int MAX_JPEG_QUALITY = 100;

/// The first setting of `options` that breaks a rule, as its German message; empty when every rule holds.
/// The rules are checked in a fixed order, so a user hears of one failure at a time and always of the
/// same one first. Nothing is read from disk.
std::optional<std::string> first_breach(const sun_align::PipelineOptions& options);

}  // namespace lumetra::job
