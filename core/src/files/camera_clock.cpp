// EXIF stores local wall-clock time as text; its offset from UTC sits in a tag of its own since EXIF 2.31.
#include "files/camera_clock.hpp"

#include <charconv>
#include <cmath>
#include <string>

// Exiv2 0.27 hands its images out as std::auto_ptr, which C++17 deprecates.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include "files/metadata_bytes.hpp"
#include "files/metadata_copy.hpp"
#include "formats/container_frame.hpp"
#include "formats/fits_date.hpp"
#include "formats/ser_frame.hpp"

namespace sun_align::detail {
namespace {

using namespace std::chrono;

std::optional<int> digits_at(std::string_view text, std::size_t pos, std::size_t count) {
    if (pos + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    return text;
}

// An unknown key (older Exiv2 tag tables) or an unreadable value reads as a missing tag.
std::optional<std::string> exif_text(const Exiv2::ExifData& exif, const char* key) {
    try {
        const auto it = exif.findKey(Exiv2::ExifKey(key));
        if (it == exif.end()) return std::nullopt;
        // A hostile file may declare a huge field; a moment needs a few dozen characters.
        if (it->size() > 64) return std::nullopt;
        return it->toString();
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<local_time<microseconds>> parse_exif_date_time(std::string_view date_time,
                                                             std::string_view sub_seconds) {
    date_time = trimmed(date_time);
    if (date_time.size() != 19 || date_time[4] != ':' || date_time[7] != ':' || date_time[10] != ' ' ||
        date_time[13] != ':' || date_time[16] != ':')
        return std::nullopt;
    const auto y = digits_at(date_time, 0, 4);
    const auto mo = digits_at(date_time, 5, 2);
    const auto d = digits_at(date_time, 8, 2);
    const auto h = digits_at(date_time, 11, 2);
    const auto mi = digits_at(date_time, 14, 2);
    const auto s = digits_at(date_time, 17, 2);
    if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
    const year_month_day date{year(*y), month(static_cast<unsigned>(*mo)), day(static_cast<unsigned>(*d))};
    if (!date.ok() || *y == 0) return std::nullopt;
    local_time<microseconds> t = local_days(date) + hours(*h) + minutes(*mi) + seconds(*s);
    sub_seconds = trimmed(sub_seconds);
    long long scale = 100000;  // microseconds of the first digit
    for (const char c : sub_seconds) {
        if (c < '0' || c > '9') return std::nullopt;
        if (scale > 0) t += microseconds((c - '0') * scale);
        scale /= 10;
    }
    return t;
}

std::optional<minutes> parse_utc_offset(std::string_view text) {
    text = trimmed(text);
    int sign = 0;
    if (text.starts_with('+')) {
        sign = 1;
        text.remove_prefix(1);
    } else if (text.starts_with('-')) {
        sign = -1;
        text.remove_prefix(1);
    } else if (text.starts_with("\u2212")) {
        sign = -1;
        text.remove_prefix(std::string_view("\u2212").size());
    }
    if (sign == 0 || text.size() != 5 || text[2] != ':') return std::nullopt;
    const auto h = digits_at(text, 0, 2);
    const auto m = digits_at(text, 3, 2);
    if (!h || !m || *m > 59 || *h * 60 + *m > 18 * 60) return std::nullopt;
    return minutes(sign * (*h * 60 + *m));
}

TimeSource time_source_of(TimeSource read, const std::filesystem::path& frame) {
    return read == TimeSource::ser_stamp && is_video_frame(frame) ? TimeSource::video_stream : read;
}

std::optional<CaptureTime> read_camera_clock(const std::filesystem::path& path) {
    try {
        return read_camera_clock(metadata_bytes(path, {}));
    } catch (...) {
        return std::nullopt;  // a file that cannot be read has no capture time
    }
}

std::optional<CaptureTime> read_camera_clock(std::span<const unsigned char> bytes) {
    if (bytes.empty()) return std::nullopt;
    // A FITS keeps no EXIF; its DATE-OBS is UTC.
    if (const auto date_obs = fits_date_obs(bytes))
        return CaptureTime{std::chrono::local_time<std::chrono::microseconds>(date_obs->time_since_epoch()),
                           std::chrono::minutes(0), TimeSource::fits_date_obs};
    // A recording's frame keeps its UTC time after its samples.
    if (const auto seconds = ser_frame_seconds(bytes)) {
        const auto micros = std::chrono::microseconds(std::llround(*seconds * 1e6));
        return CaptureTime{std::chrono::local_time<std::chrono::microseconds>(micros),
                           std::chrono::minutes(0), TimeSource::ser_stamp};
    }
    prepare_exiv2();
    try {
        auto image = Exiv2::ImageFactory::open(bytes.data(), static_cast<long>(bytes.size()));
        if (image.get() == nullptr) return std::nullopt;
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        const auto date_time = exif_text(exif, "Exif.Photo.DateTimeOriginal");
        if (!date_time) return std::nullopt;
        const auto sub = exif_text(exif, "Exif.Photo.SubSecTimeOriginal");
        auto local = parse_exif_date_time(*date_time, sub.value_or(std::string()));
        if (!local && sub) local = parse_exif_date_time(*date_time);  // a garbled fraction is left out
        if (!local) return std::nullopt;
        CaptureTime time{*local, std::nullopt};
        if (const auto offset = exif_text(exif, "Exif.Photo.OffsetTimeOriginal"))
            time.utc_offset = parse_utc_offset(*offset);
        return time;
    } catch (...) {
        // Damaged or hostile metadata: the frame simply has no capture time.
        return std::nullopt;
    }
}

std::optional<CaptureInstant> capture_time_utc(const CaptureTime& time,
                                               std::optional<minutes> fallback_offset) {
    const std::optional<minutes> offset = time.utc_offset ? time.utc_offset : fallback_offset;
    if (!offset) return std::nullopt;
    return CaptureInstant(time.local.time_since_epoch() - *offset);
}

}  // namespace sun_align::detail

#pragma GCC diagnostic pop
