// Where a frame was taken, from the camera's EXIF GPS block.
#pragma once

#include <filesystem>
#include <optional>

#include "rotation/sky_place.hpp"

namespace sun_align::rotation {

/// GPSLatitude/GPSLatitudeRef and GPSLongitude/GPSLongitudeRef; empty when any of them is missing or out
/// of range.
std::optional<Observer> read_gps_position(const std::filesystem::path& path);

}  // namespace sun_align::rotation
