// The settings of field derotation that a run takes: what to keep upright, which body, where and when.
#pragma once

#include <optional>
#include <string_view>

namespace sun_align::rotation {

/// Off; celestial north keeps the direction it had in the first frame; the sun's rotation axis points up.
enum class Derotate { off, sky, body };

enum class Body { sun, moon };

/// A place on the Earth: degrees, north and east positive, at sea level.
struct Observer {
    double latitude_deg = 0.0;
    double longitude_deg = 0.0;
};

/// "LAT,LON" in decimal degrees with a decimal point, north and east positive (spaces around the numbers
/// allowed); empty for anything else or out of range.
std::optional<Observer> parse_location(std::string_view text);

/// "+HH:MM" or "-HH:MM" within 18 hours, as minutes east of UTC; empty otherwise.
std::optional<int> parse_utc_offset_minutes(std::string_view text);

}  // namespace sun_align::rotation
