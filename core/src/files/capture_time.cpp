// Capture times from EXIF as seconds: the time scale of anything that moves across a series.
#include "sun_align/capture_time.hpp"

#include <chrono>

#include "files/camera_clock.hpp"

namespace sun_align {
namespace {

// Taking the offset off the wall-clock time gives UTC: 12:00 at +02:00 becomes 10:00. Without an
// offset the local time counts as if it were UTC, so such times compare only with others from the
// same clock setting.
double seconds_of(const detail::CaptureTime& time) {
    const auto since_epoch =
        time.local.time_since_epoch() - time.utc_offset.value_or(std::chrono::minutes(0));
    return std::chrono::duration<double>(since_epoch).count();
}

}  // namespace

std::optional<double> parse_capture_time(std::string_view date_time, std::string_view sub_sec,
                                         std::string_view offset) {
    auto local = detail::parse_exif_date_time(date_time, sub_sec);
    if (!local) local = detail::parse_exif_date_time(date_time);  // a garbled fraction is left out
    if (!local) return std::nullopt;
    // An unreadable offset comes back empty, which seconds_of treats as zero; it does not discard
    // the time.
    return seconds_of(detail::CaptureTime{*local, detail::parse_utc_offset(offset)});
}

std::optional<double> read_capture_time(const std::filesystem::path& path) {
    const auto time = detail::read_camera_clock(path);
    if (!time) return std::nullopt;
    return seconds_of(*time);
}

std::optional<double> detail::read_capture_seconds(std::span<const unsigned char> bytes) {
    const auto time = read_camera_clock(bytes);
    if (!time) return std::nullopt;
    return seconds_of(*time);
}

std::optional<detail::TimedCapture> detail::read_timed_capture(std::span<const unsigned char> bytes) {
    const auto time = read_camera_clock(bytes);
    if (!time) return std::nullopt;
    // A film's frame still carries ser_stamp here, since the bytes alone do not tell it apart;
    // time_source_of does that from the frame's name.
    return TimedCapture{seconds_of(*time), time->source};
}

}  // namespace sun_align
