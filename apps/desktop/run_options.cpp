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

#include "app_info.hpp"
#include "lumetra_job/film_after_run.hpp"
#include "lumetra_job/run_checks.hpp"
#include "lumetra_job/run_input.hpp"

namespace {

// Field texts are trimmed and parsed here, and the first one that does not convert ends the work
// with a sun_align::Error that carries the message. settings_from_fields is the widest path: it
// converts the fields of the run itself, adds crop and film, and applies the shared rules last,
// when the settings are complete. options_from_fields hands on just the run part of that result.
// The remaining functions word questions, summaries, titles and progress from values passed in.
// Nothing is remembered between calls; only note_for_verdict changes an argument, as it collects
// from one log line at a time.
constexpr std::string_view kBlanks = " \t\n\r\f\v";

/// The text after one optional leading sign, and whether the sign was a minus. Empty when a second sign
/// follows, so "+-3" is no number.
std::optional<std::pair<std::string_view, bool>> split_sign(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A lone sign and an empty text end here too, so callers get at least one character. Without
    // the test for a second sign, "--3" would lose its first minus, std::from_chars would read the
    // second one, and the result would be turned into plus 3.
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    // The view points into the caller's text, which must outlive it; the parsers below keep the
    // trimmed text in a named string for that.
    return std::pair{text, negative};
}

}  // namespace

std::string trim_blanks(std::string_view text) {
    const auto first = text.find_first_not_of(kBlanks);
    // Empty text and text of blanks alone both end here, so last below is always found.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kBlanks);
    // Both positions are inclusive, hence the plus one: for "  12 " first is 2 and last is 3,
    // which gives two characters.
    return std::string(text.substr(first, last - first + 1));
}

// Reports failure by an empty result instead of throwing, so that each caller can choose its own
// message. " -1.5 " gives -1.5; "1,5" gives nothing, as parsing stops at the comma.
std::optional<double> parse_number(std::string_view text) {
    const std::string trimmed = trim_blanks(text);
    const auto signed_part = split_sign(trimmed);
    if (!signed_part) return std::nullopt;
    const auto [digits, negative] = *signed_part;
    double value = 0.0;
    const auto [end, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::general);
    // std::from_chars succeeds on a valid beginning, so only the comparison of the end refuses
    // "12px". It also accepts "inf" and "nan", which the last test keeps out of the settings.
    if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// An empty field fails like any other text that is no number; ranges are left to the caller.
double parse_float_field(std::string_view text, std::string_view name) {
    if (const auto value = parse_number(text)) return *value;
    throw sun_align::Error(fmt::format("'{}' muss eine Zahl sein.", name));
}

// An empty field is a valid answer and comes back as an empty optional, while a malformed one
// throws. The range is not judged here: "-2" comes back as -2.
std::optional<int> parse_workers(std::string_view text) {
    const std::string trimmed = trim_blanks(text);
    if (trimmed.empty()) return std::nullopt;
    const auto fail = [&] { return sun_align::Error(fmt::format("Ungültige ganze Zahl: '{}'", trimmed)); };
    const auto signed_part = split_sign(trimmed);
    if (!signed_part) throw fail();
    const auto [digits, negative] = *signed_part;
    // Parsed with its sign so that the most negative int is still representable.
    std::string with_sign;
    // Only a minus is put back, since std::from_chars accepts no plus. With a 32-bit int,
    // 2147483648 would overflow without its sign, but -2147483648 fits.
    if (negative) with_sign.push_back('-');
    with_sign.append(digits);
    int value = 0;
    const auto [end, ec] = std::from_chars(with_sign.data(), with_sign.data() + with_sign.size(), value);
    // "2.5" stops at the point and is refused rather than shortened to 2; a number too large for
    // int is reported through ec.
    if (ec != std::errc() || end != with_sign.data() + with_sign.size()) throw fail();
    return value;
}

// Two empty fields mean no place, which is allowed; a single filled one is an error, because half
// a position is of no use.
std::optional<sun_align::rotation::Observer> parse_place_fields(std::string_view latitude,
                                                                std::string_view longitude) {
    const std::string lat_text = trim_blanks(latitude);
    const std::string lon_text = trim_blanks(longitude);
    if (lat_text.empty() && lon_text.empty()) return std::nullopt;
    if (lat_text.empty() || lon_text.empty()) {
        throw sun_align::Error("Für den Aufnahmeort bitte Breite und Länge angeben.");
    }
    // A decimal comma is the German habit; the fields take the point, and say so with the user's own number.
    const auto refuse_comma = [](const std::string& text, std::string_view name) {
        std::string with_point = text;
        std::replace(with_point.begin(), with_point.end(), ',', '.');
        // Returns quietly when there was no comma or when a point would not make it a number
        // either: "48,14" is refused with "48.14" as the suggestion, while "48,1,4" goes on to the
        // general message below.
        if (with_point == text || !parse_number(with_point)) return;
        throw sun_align::Error(
            fmt::format("'{}' braucht einen Punkt als Dezimaltrennzeichen, kein Komma: z.B. {} statt {}.",
                        name, with_point, text));
    };
    // Has to come before the parsing below, which would refuse a comma too, but with the message
    // about the range.
    refuse_comma(lat_text, "Breite");
    refuse_comma(lon_text, "Länge");
    const auto lat = parse_number(lat_text);
    // The limits themselves are allowed: 90 passes, 90.5 does not.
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
    if (const auto minutes = sun_align::rotation::parse_utc_offset_minutes(trimmed)) return minutes;
    throw sun_align::Error("'UTC-Abstand' muss die Form +HH:MM oder -HH:MM haben, z.B. +02:00.");
}

// The second line is either the path as typed, without outer blanks, or the advice to choose a
// folder when the field is empty.
std::string missing_input_text(std::string_view input) {
    const std::string trimmed = trim_blanks(input);
    std::string text = "Der Bilder-Ordner existiert nicht.";
    return text + "\n" +
           (trimmed.empty()
                ? std::string("Bitte zuerst einen Bilder-Ordner wählen (Durchsuchen... oder Strg+O).")
                : trimmed);
}

std::filesystem::path resolved_output_folder(const std::filesystem::path& input_dir,
                                             const std::filesystem::path& output) {
    // A relative folder is placed below the input folder, not below the program's working
    // directory: "out" with input "/photos" becomes "/photos/out".
    return output.is_absolute() ? output : input_dir / output;
}

namespace {

// Every conversion of the fields of the run itself; the rules come once the film is known too.
sun_align::PipelineOptions converted_options(const RunFields& fields) {
    const std::string input_dir = trim_blanks(fields.input);
    const std::string output_dir = trim_blanks(fields.output);
    const auto input =
        input_dir.empty() ? std::nullopt : lumetra::job::run_input_of(sun_align::path_from_text(input_dir));
    if (!input) throw sun_align::Error(missing_input_text(input_dir));
    if (output_dir.empty()) throw sun_align::Error("Bitte einen Ausgabe-Ordner angeben.");

    sun_align::PipelineOptions options;
    // One file of many frames is read through the pattern of its name alone.
    options.input_dir = input->folder;
    if (input->pattern) options.patterns = std::vector<std::string>{*input->pattern};
    // Needs options.input_dir set above. For a single input file the base is therefore the folder
    // found for it, not the typed path.
    options.output_dir = resolved_output_folder(options.input_dir, sun_align::path_from_text(output_dir));
    options.smooth_sigma = parse_float_field(fields.smooth, "Glättung");
    // Truncated like any conversion to a whole number; values no int can hold are held at its limits
    // instead of being undefined, and then refused with the other values out of range.
    const double quality = std::trunc(parse_float_field(fields.quality, "JPEG-Qualität"));
    // 95.9 has become 95, and 1e12 is held at the largest int. NaN, which std::clamp would pass on
    // to the cast, was already refused by parse_number.
    options.jpeg_quality = static_cast<int>(std::clamp(quality, double(std::numeric_limits<int>::min()),
                                                       double(std::numeric_limits<int>::max())));
    // The field is in percent, the option a fraction: 5 becomes 0.05.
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
    options.output_format = fields.output_format;
    // While derotation is off, the place and time fields are not even parsed, so a faulty text
    // left in them does not stop a run.
    if (fields.derotate != sun_align::rotation::Derotate::off) {
        options.derotate = fields.derotate;
        // The moon with the sun's axis up is refused by the run itself, with its own words.
        options.body = fields.body;
        options.location = parse_place_fields(fields.latitude, fields.longitude);
        options.utc_offset_minutes = parse_utc_offset_field(fields.utc_offset);
        // An empty field keeps the option's default; parse_float_field would throw on it.
        if (!trim_blanks(fields.clock_offset).empty())
            options.clock_offset_seconds = parse_float_field(fields.clock_offset, "Uhr-Korrektur");
    }
    return options;
}

}  // namespace

lumetra::job::JobSettings settings_from_fields(const RunFields& fields) {
    lumetra::job::JobSettings settings;
    // Comes first because the film's path is built from the resolved output folder.
    settings.run = converted_options(fields);
    if (fields.crop)
        settings.run.crop_diameters = parse_float_field(fields.crop_diameters, "Ausschnitt um das Objekt");
    if (fields.video) {
        lumetra::job::FilmSettings film;
        film.file = lumetra::job::film_in_output_folder(settings.run.output_dir);
        film.fps = parse_float_field(fields.fps, "Bilder/s");
        film.full_size = fields.video_full_size;
        settings.film = film;
    }
    // The rules the batch driver checks too, with the same words; before any question about the folder.
    if (const auto breach = lumetra::job::first_breach(settings)) throw sun_align::Error(*breach);
    // The run checks the film's path with all of its other outputs before the long detection.
    if (settings.film) settings.run.film_output = settings.film->file;
    return settings;
}

// Crop and film fields are converted and checked here as well, so a bad frame rate throws even
// though only the run part is returned.
sun_align::PipelineOptions options_from_fields(const RunFields& fields) {
    return settings_from_fields(fields).run;
}

std::string earlier_frames_question(int frames, bool film, bool new_film) {
    std::string text =
        frames == 1
            ? std::string("Im Ausgabe-Ordner liegt 1 Bild eines früheren Laufs. Ersetzen?")
            : fmt::format("Im Ausgabe-Ordner liegen {} Bilder eines früheren Laufs. Ersetzen?", frames);
    // new_film counts only when an earlier film exists; without one the question stays at its
    // first line.
    if (film && new_film)
        text += "\nSein Video (timelapse.mp4) wird durch das neue ersetzt, sobald dieses fertig ist.";
    else if (film)
        text += "\nSein Video (timelapse.mp4) gehört nicht zu den neuen Bildern und wird ebenfalls entfernt.";
    return text;
}

std::string summary_text(const sun_align::PipelineSummary& s) {
    std::string text = fmt::format("{} Bilder verarbeitet, {} erfolgreich gespeichert.", s.n_files, s.n_ok);
    // Skipped frames are taken as part of n_bad, so they are subtracted to avoid naming them
    // twice: 5 bad with 2 skipped reports 3 interpolated.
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

// Meant for one log line per call. A line that matches neither pattern leaves the verdict as it
// is, and a later match replaces an earlier one.
void note_for_verdict(RunVerdict& verdict, const std::string& log_line) {
    const std::string line = trim_blanks(log_line);
    constexpr std::string_view kTurn = "Bildfeld-Drehung: ";
    if (line.starts_with(kTurn)) verdict.turn = line.substr(kTurn.size());
    // The run's hint for frames of a totality that it left out without "Totale Finsternis".
    if (line.starts_with("Hinweis: ") && line.find("dunkle Scheibe mit hellem Ring") != std::string::npos)
        verdict.eclipse_hint = line;
}

// Each part brings its own leading line break, so the text can follow another directly; it is
// empty when there is nothing to tell.
std::string verdict_text(const RunVerdict& v, std::size_t max_named) {
    std::string text;
    if (v.film == RunVerdict::Film::written) text += "\nZeitraffer-Video geschrieben.";
    if (v.film == RunVerdict::Film::failed) text += "\nZeitraffer-Video nicht geschrieben (siehe Protokoll).";
    if (!v.turn.empty()) text += "\nBildfeld-Drehung ausgeglichen: " + v.turn;
    if (!v.eclipse_hint.empty()) text += "\n" + v.eclipse_hint;
    // Holds pointers into v.left_out, which stays unchanged during the call. Items that were not
    // skipped are neither named nor counted.
    std::vector<const sun_align::FlaggedItem*> skipped;
    for (const auto& item : v.left_out) {
        if (item.skipped) skipped.push_back(&item);
    }
    if (!skipped.empty()) {
        text += skipped.size() == 1 ? std::string("\nAusgelassen wurde 1 Bild:")
                                    : fmt::format("\nAusgelassen wurden {} Bilder:", skipped.size());
        for (std::size_t i = 0; i < skipped.size() && i < max_named; ++i) {
            text += "\n  " + sun_align::path_text(skipped[i]->path.filename());
            if (!skipped[i]->reason.empty()) text += " (" + skipped[i]->reason + ")";
        }
        // The guard also keeps the unsigned subtraction from wrapping. With 12 skipped and
        // max_named 10, ten names are followed by "und 2 weitere".
        if (skipped.size() > max_named) {
            const std::size_t rest = skipped.size() - max_named;
            text += rest == 1 ? std::string("\n  und 1 weiteres (siehe Protokoll)")
                              : fmt::format("\n  und {} weitere (siehe Protokoll)", rest);
        }
    }
    return text;
}

std::string window_title(std::optional<int> percent) {
    const std::string title = std::string(APP_TITLE) + " " + std::string(APP_VERSION);
    return percent ? fmt::format("{} % – {}", *percent, title) : title;
}

int progress_percent(int done, int total) {
    if (total == 0) return 0;
    // The cast avoids whole-number division, which would give 0 until the end. The result is cut,
    // not rounded: 999 of 1000 shows 99, so 100 appears only once done reaches total.
    const double percent = static_cast<double>(done) / total * 100.0;
    return static_cast<int>(std::clamp(percent, 0.0, 100.0));
}

std::string progress_bar_text(int percent, std::optional<double> seconds_left) {
    std::string text = fmt::format("{} %", percent);
    if (seconds_left) text += ", noch " + sun_align::duration_text(*seconds_left);
    return text;
}

std::string stage_label_text(lumetra::RunStage stage, int done, int total) {
    // Stays empty for a value outside the cases below, which would leave just the counts in the
    // text.
    std::string_view label;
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
