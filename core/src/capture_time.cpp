// Capture times from EXIF: the three tags of the moment a frame was taken, read with Exiv2.
#include "sun_align/capture_time.hpp"

#include <chrono>
#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "metadata_copy.hpp"

// Exiv2 0.27 hands its images out as std::auto_ptr, which C++17 deprecates.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

namespace sun_align {
namespace {

// EXIF pads its ASCII fields with NULs and blanks, and cameras leave unknown fields blank.
std::string_view trimmed(std::string_view s) {
    const auto is_pad = [](char c) { return c == ' ' || c == '\0' || c == '\t'; };
    while (!s.empty() && is_pad(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_pad(s.back())) s.remove_suffix(1);
    return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The number in s[pos, pos + width), all of it digits.
std::optional<int> digits(std::string_view s, std::size_t pos, std::size_t width) {
    if (pos + width > s.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = pos; i < pos + width; ++i) {
        if (!is_digit(s[i])) return std::nullopt;
        value = value * 10 + (s[i] - '0');
    }
    return value;
}

std::optional<double> fraction_of(std::string_view sub_sec) {
    sub_sec = trimmed(sub_sec);
    if (sub_sec.empty()) return std::nullopt;
    double value = 0.0;
    double scale = 0.1;
    // Beyond nanoseconds the digits carry nothing a camera measures.
    for (std::size_t i = 0; i < sub_sec.size(); ++i) {
        if (!is_digit(sub_sec[i])) return std::nullopt;
        if (i < 9) value += scale * (sub_sec[i] - '0');
        scale /= 10.0;
    }
    return value;
}

std::optional<int> offset_seconds(std::string_view offset) {
    offset = trimmed(offset);
    if (offset.size() != 6 || (offset[0] != '+' && offset[0] != '-') || offset[3] != ':') return std::nullopt;
    const auto h = digits(offset, 1, 2);
    const auto m = digits(offset, 4, 2);
    if (!h || !m || *h > 14 || *m > 59) return std::nullopt;
    const int seconds = (*h * 60 + *m) * 60;
    return offset[0] == '-' ? -seconds : seconds;
}

// An unknown key (older Exiv2 tag tables) or an unreadable value reads as a missing tag.
std::string tag_text(const Exiv2::ExifData& exif, const char* key) {
    try {
        const auto it = exif.findKey(Exiv2::ExifKey(key));
        if (it == exif.end()) return {};
        // A hostile file may declare a huge field; a moment needs a few dozen characters.
        if (it->size() > 64) return {};
        return it->toString();
    } catch (...) {
        return {};
    }
}

}  // namespace

std::optional<double> parse_capture_time(std::string_view date_time, std::string_view sub_sec,
                                         std::string_view offset) {
    date_time = trimmed(date_time);
    if (date_time.size() != 19 || date_time[4] != ':' || date_time[7] != ':' || date_time[10] != ' ' ||
        date_time[13] != ':' || date_time[16] != ':') {
        return std::nullopt;
    }
    const auto y = digits(date_time, 0, 4);
    const auto mo = digits(date_time, 5, 2);
    const auto d = digits(date_time, 8, 2);
    const auto h = digits(date_time, 11, 2);
    const auto mi = digits(date_time, 14, 2);
    const auto s = digits(date_time, 17, 2);
    if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year{*y},
                                           std::chrono::month{static_cast<unsigned>(*mo)},
                                           std::chrono::day{static_cast<unsigned>(*d)}};
    if (!date.ok() || *y == 0) return std::nullopt;
    const auto days = std::chrono::sys_days{date}.time_since_epoch().count();
    double seconds = static_cast<double>(days) * 86400.0 + *h * 3600.0 + *mi * 60.0 + *s;
    seconds += fraction_of(sub_sec).value_or(0.0);
    seconds -= offset_seconds(offset).value_or(0);
    return seconds;
}

std::optional<double> read_capture_time(const std::filesystem::path& path) {
    detail::prepare_exiv2();
    // Damaged or hostile metadata: the frame simply has no capture time.
    try {
        auto image = Exiv2::ImageFactory::open(path.string());
        if (image.get() == nullptr) return std::nullopt;
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        if (exif.empty()) return std::nullopt;
        return parse_capture_time(tag_text(exif, "Exif.Photo.DateTimeOriginal"),
                                  tag_text(exif, "Exif.Photo.SubSecTimeOriginal"),
                                  tag_text(exif, "Exif.Photo.OffsetTimeOriginal"));
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace sun_align

#pragma GCC diagnostic pop
