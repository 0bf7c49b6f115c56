// When a frame was taken, from its EXIF tags: the time scale of anything that moves across a series.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace sun_align {

/// Seconds since 1970-01-01 00:00 of the moment in `date_time` ("YYYY:MM:DD HH:MM:SS", as EXIF
/// DateTimeOriginal), plus the fraction in `sub_sec` (the digits after the decimal point, as
/// SubSecTimeOriginal), less the offset from UTC in `offset` ("+HH:MM" / "-HH:MM", as OffsetTimeOriginal).
/// Without an offset the clock time is taken as it is, which keeps the differences within one series.
/// Surrounding blanks and NULs are ignored; an unreadable `sub_sec` or `offset` is left out; empty when
/// `date_time` is not a valid moment.
std::optional<double> parse_capture_time(std::string_view date_time, std::string_view sub_sec = {},
                                         std::string_view offset = {});

/// The capture time of an image file by parse_capture_time from its Exif.Photo tags (DateTimeOriginal,
/// SubSecTimeOriginal, OffsetTimeOriginal). Empty when the file has none or its metadata cannot be read;
/// never throws.
std::optional<double> read_capture_time(const std::filesystem::path& path);

}  // namespace sun_align
