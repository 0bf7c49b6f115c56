// Frames are turned about the body's centre by an angle read off the sky at their capture time.
#include "rotation/derotation.hpp"

#include <cmath>
#include <string>

#include "files/camera_clock.hpp"
#include "files/metadata_bytes.hpp"
#include "rotation/gps_position.hpp"
#include "sun_align/errors.hpp"
#include "sun_align/image_io.hpp"
#include "sun_align/run_outputs.hpp"
#include "sun_align/text_format.hpp"

namespace sun_align::rotation {
namespace {

std::string frame_name(const std::filesystem::path& p) {
    // Appended, not concatenated: g++ 12 warns falsely about a literal before a string (-Wrestrict).
    std::string quoted(1, '\'');
    quoted += path_text(p.filename());
    quoted += '\'';
    return quoted;
}

// One decimal with a real minus sign; a value that rounds to nothing carries no sign.
std::string signed_degrees(double value) {
    // The sign is chosen after rounding: -0.04 gives the digits "0.0" and returns early, while
    // -23.44 gives "23.4" and then gets its minus in front.
    const std::string digits = format_fixed(std::abs(value), 1);
    if (digits == "0.0") return digits + "\u00b0";
    return (value < 0 ? "\u2212" : "+") + digits + "\u00b0";
}

}  // namespace

std::string iso_utc(UtcInstant when) {
    using namespace std::chrono;
    // floor rounds towards the past, so the time of day stays between 0 and 24 hours even for an
    // instant before 1970.
    const auto day = floor<days>(when);
    const year_month_day date(day);
    const hh_mm_ss<microseconds> time(when - day);
    // The cast cuts off instead of rounding: 3.2509 s prints as 03.250, and 3.9996 s as 03.999, so
    // no carry into the seconds can arise.
    const long long millis = duration_cast<milliseconds>(time.subseconds()).count();
    return format_zero_padded(static_cast<int>(date.year()), 4) + "-" +
           format_zero_padded(static_cast<unsigned>(date.month()), 2) + "-" +
           format_zero_padded(static_cast<unsigned>(date.day()), 2) + "T" +
           format_zero_padded(time.hours().count(), 2) + ":" + format_zero_padded(time.minutes().count(), 2) +
           ":" + format_zero_padded(time.seconds().count(), 2) + "." + format_zero_padded(millis, 3) + "Z";
}

std::optional<int> parse_utc_offset_minutes(std::string_view text) {
    const auto offset = detail::parse_utc_offset(text);
    if (!offset) return std::nullopt;
    return static_cast<int>(offset->count());
}

// Each pass appends exactly one entry or throws, so the result has the length and order of
// `files`; require_above_horizon and the turns planned later rely on that shared index.
std::vector<std::optional<FrameSky>> frame_skies(const std::vector<std::filesystem::path>& files,
                                                 const PlaceHints& hints, const CancelFlag& cancel) {
    std::vector<std::optional<FrameSky>> skies;
    skies.reserve(files.size());
    for (const auto& file : files) {
        if (cancel && cancel->load()) throw Cancelled();
        std::vector<unsigned char> bytes;
        try {
            bytes = detail::metadata_bytes(file, cancel);
        } catch (const Cancelled&) {
            // Caught ahead of the general handler, so that a cancel request ends the run and
            // cannot pass for an unreadable file.
            throw;
        } catch (const std::exception&) {
            skies.emplace_back();  // not a frame at all: the detection says why
            continue;
        }
        // The bytes are read once per file and serve both the clock here and the GPS position
        // below.
        const auto time = detail::read_camera_clock(bytes);
        if (!time) {
            throw Error("Drehung ausgleichen: Bild " + frame_name(file) +
                        " hat keine Aufnahmezeit (EXIF DateTimeOriginal).");
        }
        const auto when = detail::capture_time_utc(*time, hints.utc_offset);
        if (!when) {
            throw Error("Drehung ausgleichen: Bild " + frame_name(file) +
                        " nennt keine Zeitzone (EXIF OffsetTimeOriginal). Bitte den Abstand der Kamerauhr zu "
                        "UTC angeben (±HH:MM).");
        }
        const auto where = read_gps_position(bytes);
        // The frame's own position wins; the user's place is needed only where the frame has none.
        // After this check the hint can be dereferenced below.
        if (!where && !hints.location) {
            throw Error(
                "Drehung ausgleichen: Bild " + frame_name(file) +
                " nennt keinen Aufnahmeort (EXIF GPS). Bitte den Ort angeben (Breite,Länge in Grad).");
        }
        // The correction is added to the UTC instant, whichever source the offset came from:
        // 18:17:03 with +90 s becomes 18:18:33. The two flags record which values the user
        // supplied, for the message of require_above_horizon.
        skies.push_back(FrameSky{*when + hints.clock_correction, where ? *where : *hints.location,
                                 !time->utc_offset.has_value(), !where.has_value(),
                                 detail::time_source_of(time->source, file)});
    }
    return skies;
}

namespace {

// The letter carries the sign, so the number is printed without one: -33.856 with "N" and "S"
// gives "33.86° S". Zero takes the positive letter.
std::string degrees_of_place(double value, const char* positive, const char* negative) {
    return format_fixed(std::abs(value), 2) + "\u00b0 " + (value < 0 ? negative : positive);
}

}  // namespace

void require_above_horizon(Body body, const std::vector<std::optional<FrameSky>>& skies,
                           const std::vector<std::filesystem::path>& files) {
    for (std::size_t i = 0; i < skies.size() && i < files.size(); ++i) {
        if (!skies[i]) continue;
        const FrameSky& sky = *skies[i];
        const double altitude = sky_place(body, sky.when, sky.where).altitude_deg;
        // The limit itself still passes: -2.0 goes on, -2.1 throws. Altitude is negative from here
        // on, so the message negates it to tell the degrees below the horizon.
        if (altitude >= LOWEST_VISIBLE_ALTITUDE_DEG) continue;
        const std::string name = body == Body::moon ? "der Mond" : "die Sonne";
        throw Error("Drehung ausgleichen: zur Aufnahmezeit von Bild " + frame_name(files[i]) + " (" +
                    iso_utc(sky.when) + ") steht " + name + " " + format_fixed(-altitude, 1) +
                    "\u00b0 unter dem Horizont von " + degrees_of_place(sky.where.latitude_deg, "N", "S") +
                    ", " + degrees_of_place(sky.where.longitude_deg, "O", "W") +
                    ". Aufnahmezeit, Zeitzone oder Ort stimmen nicht: die Zeit kommt aus EXIF "
                    "DateTimeOriginal, die Zeitzone " +
                    (sky.zone_from_hint ? "aus der Angabe zur Kamerauhr" : "aus EXIF OffsetTimeOriginal") +
                    ", der Ort " + (sky.place_from_hint ? "aus der Ortsangabe." : "aus EXIF GPS."));
    }
}

// Returns one turn per sky, in the same order. The skies come without gaps: the caller drops the
// empty ones first and afterwards hands the turns back to their files by counting along.
std::vector<FrameTurn> plan_turns(Derotate mode, Body body, const std::vector<FrameSky>& skies) {
    if (mode == Derotate::off) throw Error("Drehung ausgleichen ist ausgeschaltet.");
    if (mode == Derotate::body && body == Body::moon) {
        throw Error(
            "Drehung ausgleichen: „Sonnennord oben“ gibt es nur für die Sonne. Für den Mond bitte "
            "„Himmelsnord bleibt oben“ wählen.");
    }
    std::vector<FrameTurn> turns;
    turns.reserve(skies.size());
    for (const auto& sky : skies) {
        const double q = sky_place(body, sky.when, sky.where).parallactic_angle_deg;
        // The reference is the first frame's parallactic angle, not its applied turn, which is 0.
        // While `turns` is still empty, q stands in for it: angles of 10 and 33.4 give turns of 0
        // and 23.4.
        const double applied = mode == Derotate::sky ? q - (turns.empty() ? q : turns.front().parallactic_deg)
                                                     : q - sun_axis_position_angle_deg(sky.when);
        // Brings the turn into -180 to 180 degrees, the short way round: from q = 170 to q = -170
        // the difference is -340, which becomes 20.
        turns.push_back(FrameTurn{sky.when, q, std::remainder(applied, 360.0)});
    }
    return turns;
}

std::string turn_log_line(const std::vector<FrameTurn>& turns) {
    // front() and back() need at least one turn. They are the first and last frame's turns, not
    // the smallest and largest.
    if (turns.empty()) return "Bildfeld-Drehung: keine Bilder";
    return "Bildfeld-Drehung: " + signed_degrees(turns.front().applied_deg) + " \u2026 " +
           signed_degrees(turns.back().applied_deg);
}

}  // namespace sun_align::rotation
