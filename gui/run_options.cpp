// Conversion of field texts into run settings, and the texts that report a run.
#include "run_options.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

namespace {

// Turns the texts and choices of the run form into run settings, and words the messages that
// report a run. options_from_fields is the main path: it checks the folders, sends the number
// texts through the parsers above it and throws sun_align::Error at the first field that fails, so
// a caller gets finished options or none. The parsers share trim_blanks, and the two number
// parsers also split_sign; where a field may stay empty, nullopt means "not given" and a bad text
// still throws. The text builders only format what they are handed and keep no state.
constexpr std::string_view kBlanks = " \t\n\r\f\v";

/// The text after one optional leading sign, and whether the sign was a minus. Empty when a second sign
/// follows, so "+-3" is no number.
std::optional<std::pair<std::string_view, bool>> split_sign(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A lone "-" is empty by now and is refused as well. from_chars accepts a minus of its own, so
    // without this test "--3" would be read as -3 and then negated to 3.
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    return std::pair{text, negative};
}

}  // namespace

std::string trim_blanks(std::string_view text) {
    const auto first = text.find_first_not_of(kBlanks);
    // A text of nothing but blanks becomes empty, which the callers treat like an untouched field.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kBlanks);
    return std::string(text.substr(first, last - first + 1));
}

std::optional<double> parse_number(std::string_view text) {
    // Held in a named string because split_sign returns a view into it; the digits would dangle if
    // a temporary were passed instead.
    const std::string trimmed = trim_blanks(text);
    const auto signed_part = split_sign(trimmed);
    if (!signed_part) return std::nullopt;
    const auto [digits, negative] = *signed_part;
    double value = 0.0;
    // from_chars takes no leading plus, which is why the sign was split off first. It ignores the
    // locale, so the decimal separator is a point on every system, and "1e3" is accepted.
    const auto [end, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::general);
    // The end test refuses trailing text: "1,5" stops at the comma after reading 1. from_chars
    // also understands "inf" and "nan", which only the finite test keeps out of the settings.
    if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// `name` is the field's label as the user sees it, so the message tells which entry to correct.
double parse_float_field(std::string_view text, std::string_view name) {
    if (const auto value = parse_number(text)) return *value;
    throw sun_align::Error(fmt::format("'{}' muss eine Zahl sein.", name));
}

// An empty field gives nullopt, so the run gets no explicit number. No range is tested here: 0 and
// negative numbers pass through to the run.
std::optional<int> parse_workers(std::string_view text) {
    const std::string trimmed = trim_blanks(text);
    if (trimmed.empty()) return std::nullopt;
    const auto fail = [&] { return sun_align::Error(fmt::format("Ungültige ganze Zahl: '{}'", trimmed)); };
    const auto signed_part = split_sign(trimmed);
    if (!signed_part) throw fail();
    const auto [digits, negative] = *signed_part;
    // Parsed with its sign so that the most negative int is still representable.
    std::string with_sign;
    if (negative) with_sign.push_back('-');
    with_sign.append(digits);
    int value = 0;
    const auto [end, ec] = std::from_chars(with_sign.data(), with_sign.data() + with_sign.size(), value);
    // "3.5" stops at the point and "3000000000" does not fit an int; both are errors, never a
    // shortened or wrapped number.
    if (ec != std::errc() || end != with_sign.data() + with_sign.size()) throw fail();
    return value;
}

std::optional<sun_align::rotation::Observer> parse_place_fields(std::string_view latitude,
                                                                std::string_view longitude) {
    const std::string lat_text = trim_blanks(latitude);
    const std::string lon_text = trim_blanks(longitude);
    // Leaving both fields empty is a valid choice, but a single coordinate is no place, so the
    // next test refuses it.
    if (lat_text.empty() && lon_text.empty()) return std::nullopt;
    if (lat_text.empty() || lon_text.empty()) {
        throw sun_align::Error("Für den Aufnahmeort bitte Breite und Länge angeben.");
    }
    const auto lat = parse_number(lat_text);
    // The missing number is tested first because *lat may only be read when there is one. The
    // limits themselves are valid: 90 passes, 90.5 does not.
    if (!lat || std::abs(*lat) > 90.0) {
        throw sun_align::Error(
            "'Breite' muss eine Zahl von -90 bis 90 sein (Grad, Nord positiv), z.B. 48.14.");
    }
    const auto lon = parse_number(lon_text);
    if (!lon || std::abs(*lon) > 180.0) {
        throw sun_align::Error(
            "'Länge' muss eine Zahl von -180 bis 180 sein (Grad, Ost positiv), z.B. 11.58.");
    }
    return sun_align::rotation::Observer{*lat, *lon};
}

std::optional<int> parse_utc_offset_field(std::string_view text) {
    const std::string trimmed = trim_blanks(text);
    if (trimmed.empty()) return std::nullopt;
    // A text that cannot be read must throw, since nullopt already tells the caller that no offset
    // was given.
    if (const auto minutes = sun_align::rotation::parse_utc_offset_minutes(trimmed)) return minutes;
    throw sun_align::Error("'UTC-Abstand' muss die Form +HH:MM oder -HH:MM haben, z.B. +02:00.");
}

std::string missing_input_text(std::string_view input) {
    const std::string trimmed = trim_blanks(input);
    std::string text = "Der Bilder-Ordner existiert nicht.";
    // Without a path the sentence stands alone; otherwise the trimmed path follows on a second
    // line.
    return trimmed.empty() ? text : text + "\n" + trimmed;
}

sun_align::PipelineOptions options_from_fields(const RunFields& fields) {
    namespace fs = std::filesystem;
    const std::string input_dir = trim_blanks(fields.input);
    const std::string output_dir = trim_blanks(fields.output);
    std::error_code ec;
    // With `ec` the test does not throw: a folder that cannot be examined counts as missing, and
    // the user reads the same message instead of a file system error.
    if (input_dir.empty() || !fs::is_directory(sun_align::path_from_text(input_dir), ec)) {
        throw sun_align::Error(missing_input_text(input_dir));
    }
    // The output folder only has to be named; whether it exists is not tested here.
    if (output_dir.empty()) throw sun_align::Error("Bitte einen Ausgabe-Ordner angeben.");

    sun_align::PipelineOptions options;
    options.input_dir = sun_align::path_from_text(input_dir);
    options.output_dir = sun_align::path_from_text(output_dir);
    options.smooth_sigma = parse_float_field(fields.smooth, "Glättung");
    // Truncated like any conversion to a whole number; values no int can hold are held at its limits
    // instead of being undefined, since no range test is made here.
    const double quality = std::trunc(parse_float_field(fields.quality, "JPEG-Qualität"));
    // "95.7" gives 95 and "1e12" is held at 2147483647. NaN cannot arrive here, as parse_number
    // refuses it; clamp would have passed it on to the cast.
    options.jpeg_quality = static_cast<int>(std::clamp(quality, double(std::numeric_limits<int>::min()),
                                                       double(std::numeric_limits<int>::max())));
    // Entered in percent, stored as a fraction: "5" becomes 0.05.
    options.radius_thresh = parse_float_field(fields.radius_thresh, "Radius-Toleranz") / 100.0;
    options.disp_factor = parse_float_field(fields.disp_factor, "Sprung-Toleranz");
    options.reduce_factor = fields.reduce_factor;
    options.workers = parse_workers(fields.workers);

    options.target = fields.target == TargetChoice::frame_middle ? "canvas" : "auto";
    options.normalize_scale = fields.normalize_scale;
    options.sequential_names = fields.sequential_names;
    options.numbers_only = fields.numbers_only;
    options.precise_limb = fields.precise_limb;
    options.total_eclipse = fields.total_eclipse;
    // With derotation off the place and the UTC offset are not even parsed, so a half-filled place
    // does not stop a run that has no use for it.
    if (fields.derotate != sun_align::rotation::Derotate::off) {
        options.derotate = fields.derotate;
        // The moon with the sun's axis up is refused by the run itself, with its own words.
        options.body = fields.body;
        options.location = parse_place_fields(fields.latitude, fields.longitude);
        options.utc_offset_minutes = parse_utc_offset_field(fields.utc_offset);
    }
    return options;
}

std::string earlier_frames_question(int frames, bool film, bool new_film) {
    std::string text =
        frames == 1
            ? std::string("Im Ausgabe-Ordner liegt 1 Bild eines früheren Laufs. Ersetzen?")
            : fmt::format("Im Ausgabe-Ordner liegen {} Bilder eines früheren Laufs. Ersetzen?", frames);
    // `film` says that an earlier film exists, `new_film` that this run makes one. Without an
    // earlier film neither sentence appears, whatever the run makes.
    if (film && new_film)
        text += "\nSein Video (timelapse.mp4) wird durch das neue ersetzt, sobald dieses fertig ist.";
    else if (film)
        text += "\nSein Video (timelapse.mp4) gehört nicht zu den neuen Bildern und wird ebenfalls entfernt.";
    return text;
}

std::string summary_text(const sun_align::PipelineSummary& s) {
    std::string text = fmt::format("{} Bilder verarbeitet, {} erfolgreich gespeichert.", s.n_files, s.n_ok);
    // n_bad includes the skipped frames, so they are taken off to leave the interpolated ones: 5
    // bad with 2 skipped reports 3 here and 2 in the next sentence.
    if (const int n_interp_only = s.n_bad - s.n_skip; n_interp_only != 0) {
        text +=
            fmt::format("\n{} Bilder hatten eine unplausible Erkennung und wurden zu Nachbarn interpoliert.",
                        n_interp_only);
    }
    if (s.n_skip != 0) {
        text += fmt::format(
            "\n{} Bilder hatten eine unplausible Erkennung und wurden ausgelassen statt geraten platziert "
            "(siehe Protokoll).",
            s.n_skip);
    }
    if (s.n_fail != 0) text += fmt::format("\n{} Bilder konnten nicht gespeichert werden.", s.n_fail);
    return text;
}

int progress_percent(int done, int total) {
    // Before the total is known, or with nothing to do, the bar stays at 0 instead of dividing by
    // zero.
    if (total == 0) return 0;
    const double percent = static_cast<double>(done) / total * 100.0;
    // The cast cuts off the fraction, so 999 of 1000 shows 99 and 100 appears only when `done`
    // reaches the total. A count beyond the total is held at 100.
    return static_cast<int>(std::clamp(percent, 0.0, 100.0));
}

std::string progress_bar_text(int percent, std::optional<double> seconds_left) {
    std::string text = fmt::format("{} %", percent);
    // Tests whether an estimate exists, not its value, so an estimate of 0 seconds is still shown.
    if (seconds_left) text += ", noch " + sun_align::duration_text(*seconds_left);
    return text;
}

std::string stage_label_text(lumetra::RunStage stage, int done, int total) {
    std::string_view label;
    // There is no default branch: a stage not listed here would leave the label empty and show
    // only the counts, so a new stage needs its own case.
    switch (stage) {
        case lumetra::RunStage::detect:
            label = "Schritt 1/2: Objekt erkennen";
            break;
        case lumetra::RunStage::align:
            label = "Schritt 2/2: Bilder ausrichten";
            break;
        case lumetra::RunStage::video:
            label = "Zeitraffer-Video schreiben";
            break;
    }
    return fmt::format("{} ({}/{})", label, done, total);
}
