// GPS coordinates are stored as degrees, minutes and seconds, each an unsigned rational, with a letter
// for the hemisphere.
#include "rotation/gps_position.hpp"

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

// Exiv2 0.27 hands its images out as std::auto_ptr, which C++17 deprecates.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include "files/metadata_bytes.hpp"
#include "files/metadata_copy.hpp"

namespace sun_align::rotation {
namespace {

// Reads one coordinate as signed degrees. The stored parts carry no sign, so a missing or unknown
// hemisphere letter makes the whole coordinate unusable rather than positive.
std::optional<double> degrees_of(const Exiv2::ExifData& exif, const char* value_key, const char* ref_key,
                                 char negative_ref, char positive_ref, double limit) {
    const auto value = exif.findKey(Exiv2::ExifKey(value_key));
    const auto ref = exif.findKey(Exiv2::ExifKey(ref_key));
    if (value == exif.end() || ref == exif.end() || value->count() != 3) return std::nullopt;
    double sum = 0.0;
    double unit = 1.0;
    // The unit runs through 1, 1/60 and 1/3600: 48/1, 8/1 and 1500/100 add up to 48 + 0.13333 +
    // 0.00417 = 48.1375 degrees.
    for (long i = 0; i < 3; ++i, unit /= 60.0) {
        const Exiv2::Rational part = value->toRational(i);
        // A zero denominator must be refused before the division below. Negative parts are refused
        // too, since only the letter may set the sign.
        if (part.second == 0 || part.first < 0 || part.second < 0) return std::nullopt;
        sum += unit * static_cast<double>(part.first) / static_cast<double>(part.second);
    }
    const std::string hemisphere = ref->toString();
    // The sum is not negative yet, so one comparison covers both hemispheres; the limit itself is
    // allowed.
    if (sum > limit || hemisphere.empty()) return std::nullopt;
    if (hemisphere[0] == negative_ref) return -sum;
    if (hemisphere[0] == positive_ref) return sum;
    return std::nullopt;
}

// Independent of the process's locale: a decimal point always.
std::optional<double> number_of(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    // std::from_chars reads a leading minus but not a plus.
    if (text.starts_with('+')) text.remove_prefix(1);
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up, so "48.1x" is refused. std::from_chars also accepts "inf"
    // and "nan", which the last test turns away.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<Observer> read_gps_position(const std::filesystem::path& path) {
    try {
        // The empty cancel flag means that this read cannot be cancelled.
        return read_gps_position(detail::metadata_bytes(path, {}));
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<Observer> read_gps_position(std::span<const unsigned char> bytes) {
    if (bytes.empty()) return std::nullopt;
    detail::prepare_exiv2();
    try {
        auto image = Exiv2::ImageFactory::open(bytes.data(), static_cast<long>(bytes.size()));
        if (image.get() == nullptr) return std::nullopt;
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        const auto lat =
            degrees_of(exif, "Exif.GPSInfo.GPSLatitude", "Exif.GPSInfo.GPSLatitudeRef", 'S', 'N', 90.0);
        const auto lon =
            degrees_of(exif, "Exif.GPSInfo.GPSLongitude", "Exif.GPSInfo.GPSLongitudeRef", 'W', 'E', 180.0);
        // One coordinate alone is no place: both must be present and valid.
        if (!lat || !lon) return std::nullopt;
        return Observer{*lat, *lon};
    } catch (...) {
        return std::nullopt;  // damaged or hostile metadata: the frame names no place
    }
}

// Latitude comes first, in signed degrees. The text is split at the first comma and any further
// one ends up in the longitude, where number_of refuses it: "48,1,11,6" gives nothing, "48.1,
// 11.6" is read.
std::optional<Observer> parse_location(std::string_view text) {
    const auto comma = text.find(',');
    if (comma == std::string::npos) return std::nullopt;
    const auto lat = number_of(text.substr(0, comma));
    const auto lon = number_of(text.substr(comma + 1));
    if (!lat || !lon || std::abs(*lat) > 90.0 || std::abs(*lon) > 180.0) return std::nullopt;
    return Observer{*lat, *lon};
}

}  // namespace sun_align::rotation

#pragma GCC diagnostic pop
