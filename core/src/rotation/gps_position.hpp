// Where a frame was taken, from the camera's EXIF GPS block.
#pragma once

#include <filesystem>
#include <optional>
#include <span>

#include "sun_align/sky_place.hpp"

namespace sun_align::rotation {

/// GPSLatitude/GPSLatitudeRef and GPSLongitude/GPSLongitudeRef of a frame's bytes (the whole file, or what
/// metadata_bytes gives); empty when any of them is missing or out of range. Never throws.
std::optional<Observer> read_gps_position(std::span<const unsigned char> bytes);
/// The same for a file read by metadata_bytes; empty also when it cannot be read.
std::optional<Observer> read_gps_position(const std::filesystem::path& path);

}  // namespace sun_align::rotation
