// The camera's clock as a frame's EXIF records it: wall-clock time and, when known, its offset from UTC.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace sun_align::detail {

using CaptureInstant = std::chrono::sys_time<std::chrono::microseconds>;

/// Where a frame's capture time was found.
enum class TimeSource {
    exif,           ///< DateTimeOriginal, with its fraction and offset where written
    fits_date_obs,  ///< a FITS image's DATE-OBS (UTC)
    ser_stamp,      ///< the UTC time a SER recording keeps for each frame
    video_stream,   ///< a film's creation time plus the frame's presentation time
};

/// The source of a time read from the bytes of `frame`: a film's frame travels as a one-frame SER, so its
/// time reads as a SER's stamp, and is told apart here by the name.
TimeSource time_source_of(TimeSource read, const std::filesystem::path& frame);

/// The camera's clock as the frame records it: wall-clock time and, when the camera wrote it, its offset
/// from UTC.
struct CaptureTime {
    std::chrono::local_time<std::chrono::microseconds> local;
    std::optional<std::chrono::minutes> utc_offset;
    TimeSource source = TimeSource::exif;
};

/// A capture time as seconds since 1970 (UTC where the frame says how), and where it was found.
struct TimedCapture {
    double seconds = 0.0;
    TimeSource source = TimeSource::exif;
};

/// "YYYY:MM:DD HH:MM:SS" with an optional fraction of a second given as its digits ("12" is 0.12 s).
/// Surrounding blanks and NULs are ignored. Empty for anything else, including impossible dates and year 0.
std::optional<std::chrono::local_time<std::chrono::microseconds>> parse_exif_date_time(
    std::string_view date_time, std::string_view sub_seconds = {});

/// "+HH:MM" or "-HH:MM" (also with the Unicode minus), within +-18 hours; empty otherwise.
std::optional<std::chrono::minutes> parse_utc_offset(std::string_view text);

/// DateTimeOriginal with SubSecTimeOriginal and OffsetTimeOriginal of a frame's bytes (the whole file, or
/// what metadata_bytes gives); empty when they hold no readable DateTimeOriginal (or no metadata at all).
/// An unreadable fraction or offset is left out. Never throws.
std::optional<CaptureTime> read_camera_clock(std::span<const unsigned char> bytes);
/// The same for a file read by metadata_bytes; empty also when it cannot be read.
std::optional<CaptureTime> read_camera_clock(const std::filesystem::path& path);

/// Seconds since 1970 of the frame's capture (its own UTC offset taken off where it has one), as
/// read_capture_time gives them for a file.
std::optional<double> read_capture_seconds(std::span<const unsigned char> bytes);
/// The same with where the time was found.
std::optional<TimedCapture> read_timed_capture(std::span<const unsigned char> bytes);

/// The instant in UTC: the frame's own offset wins over `fallback_offset`; empty when neither is known.
std::optional<CaptureInstant> capture_time_utc(const CaptureTime& time,
                                               std::optional<std::chrono::minutes> fallback_offset);

}  // namespace sun_align::detail
