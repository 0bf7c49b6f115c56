// The capture time a FITS header records (DATE-OBS, UTC), read from the header cards themselves so that
// the callers that look for a frame's time in its metadata find it without opening the image.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string_view>

namespace sun_align::detail {

using FitsInstant = std::chrono::sys_time<std::chrono::microseconds>;

/// "YYYY-MM-DD" or "YYYY-MM-DDThh:mm:ss" with an optional fraction of a second, in quotes or not, blanks
/// around ignored; empty for anything else (the old "DD/MM/YY" form among it) and for impossible dates.
std::optional<FitsInstant> parse_fits_date(std::string_view text);

/// DATE-OBS from the primary header at the start of `bytes`; empty when they are no FITS, the card is
/// missing before END, or its value does not parse. Never throws.
std::optional<FitsInstant> fits_date_obs(std::span<const unsigned char> bytes);

}  // namespace sun_align::detail
