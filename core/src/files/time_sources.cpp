/*
 * Counts frames by the origin of their capture time and turns the counts into one German log line.
 * Each frame goes through count once, with an empty source if it had no time, and
 * time_sources_line then reads the finished tally.
 */
#include "files/time_sources.hpp"

namespace sun_align::detail {

void TimeSourceTally::count(std::optional<TimeSource> source) {
    if (!source) {
        ++none;
        return;
    }
    switch (*source) {
        case TimeSource::exif:
            ++exif;
            break;
        case TimeSource::fits_date_obs:
            ++fits_date_obs;
            break;
        case TimeSource::ser_stamp:
            ++ser_stamp;
            break;
        case TimeSource::video_stream:
            ++video_stream;
            break;
    }
}

std::optional<std::string> time_sources_line(const TimeSourceTally& tally) {
    std::string parts;
    // Zero counts leave no trace, not even a comma, so an empty result means that every counter
    // was zero.
    const auto add = [&](int n, const char* what) {
        if (n == 0) return;
        if (!parts.empty()) parts += ", ";
        parts += std::to_string(n) + what;
    };
    add(tally.exif, " aus EXIF");
    add(tally.fits_date_obs, " aus FITS DATE-OBS");
    add(tally.ser_stamp, " aus SER-Zeitstempeln");
    add(tally.video_stream, " aus der Entstehungszeit des Videos");
    // Only this entry counts pictures by name, so it alone needs a singular form.
    add(tally.none, tally.none == 1 ? " Bild ohne Aufnahmezeit" : " Bilder ohne Aufnahmezeit");
    if (parts.empty()) return std::nullopt;
    return "  Aufnahmezeiten: " + parts;
}

}  // namespace sun_align::detail
