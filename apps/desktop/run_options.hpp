// The texts of the main window's fields turned into the settings of one run, and the texts shown about a run.
// Free of any widget toolkit so the rules can be tested on their own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumetra_job/settings.hpp"
#include "run_stage.hpp"
#include "sun_align_core.hpp"

/// Where the run puts the body, as "Ziel-Position" offers it: the frame's middle or the median position.
enum class TargetChoice { frame_middle, median };

/// The run settings exactly as the window's fields hold them: numbers typed by the user are still text.
struct RunFields {
    std::string input;
    std::string output;
    std::string smooth = "0";
    std::string quality = "95";
    std::string radius_thresh = "10";
    std::string disp_factor = "3";
    int reduce_factor = 1;  ///< chosen from a fixed list, never typed
    std::string workers;
    TargetChoice target = TargetChoice::frame_middle;
    bool normalize_scale = false;
    bool sequential_names = true;
    bool numbers_only = false;
    bool precise_limb = false;
    bool total_eclipse = false;
    sun_align::OutputFormat output_format = sun_align::OutputFormat::same;
    // "Drehung ausgleichen": the body, place and clock offset matter only when a turn is chosen.
    sun_align::rotation::Derotate derotate = sun_align::rotation::Derotate::off;
    sun_align::rotation::Body body = sun_align::rotation::Body::sun;
    std::string latitude;      ///< degrees, north positive; blank when the frames carry GPS
    std::string longitude;     ///< degrees, east positive
    std::string utc_offset;    ///< "+HH:MM" of the camera clock; blank when the frames carry their offset
    std::string clock_offset;  ///< seconds added to every capture time; blank: none
    // "Ergebnis": the crop goes to the run, the film to the job's settings.
    bool crop = false;
    std::string crop_diameters = "1.5";
    bool video = false;
    std::string fps = "25";
    bool video_full_size = false;
};

/// `text` without leading and trailing white space (blank, tab, line breaks).
std::string trim_blanks(std::string_view text);

/// A floating-point number in the usual notation: optional sign, a point as decimal separator, optional
/// exponent, white space around it allowed. Empty for anything else: an empty text, a decimal comma,
/// digit group separators, and "inf"/"nan" or values beyond the double range (no run setting can use them).
std::optional<double> parse_number(std::string_view text);

/// parse_number, or throws sun_align::Error "'{name}' muss eine Zahl sein.".
double parse_float_field(std::string_view text, std::string_view name);

/// The thread count: blank gives absent (automatic); otherwise a whole decimal number with optional sign.
/// Throws sun_align::Error naming the rejected text, "Ungültige ganze Zahl: '{text}'".
std::optional<int> parse_workers(std::string_view text);

/// The place typed for frames without GPS: both fields blank give none; otherwise both must be numbers in
/// range (latitude -90 to 90, longitude -180 to 180). Throws sun_align::Error naming the field.
std::optional<sun_align::rotation::Observer> parse_place_fields(std::string_view latitude,
                                                                std::string_view longitude);

/// The camera clock's offset typed for frames without one, in minutes east of UTC: blank gives none.
/// Throws sun_align::Error for any other text than "+HH:MM" or "-HH:MM".
std::optional<int> parse_utc_offset_field(std::string_view text);

/// "Der Bilder-Ordner existiert nicht." and, when `input` (trimmed) names a path, that path on a line of its
/// own, so the user sees which text was taken; for an empty field a line that asks the user to choose one.
std::string missing_input_text(std::string_view input);

/// The output folder a run writes to: `output` itself when absolute; a relative one is taken inside the
/// input folder, as the automatic "centered" is, never in the program's working folder.
std::filesystem::path resolved_output_folder(const std::filesystem::path& input_dir,
                                             const std::filesystem::path& output);

/// The checks and conversions of a Start, in the order in which the user hears of a failure:
/// input folder, output folder, then the number fields, then the place and clock of a derotation, then
/// the crop and the film's frame rate as numbers, then the rules both programs share
/// (lumetra::job::first_breach: the JPEG quality's range, the moon with "Sonnennord oben", the crop's and
/// the frame rate's ranges). Throws sun_align::Error with the first failure's German message. Other numbers
/// get no range test: they go to the run as converted. With derotation off the run gets none of its
/// settings, whatever the fields hold. Callbacks and cancel flag are left empty for the caller; the film,
/// when asked for, is "timelapse.mp4" in the output folder and the run's film output.
lumetra::job::JobSettings settings_from_fields(const RunFields& fields);

/// settings_from_fields(fields).run.
sun_align::PipelineOptions options_from_fields(const RunFields& fields);

/// The question before a run that would replace `frames` frames of an earlier run in the output folder:
/// "Im Ausgabe-Ordner liegen 22 Bilder eines früheren Laufs. Ersetzen?", and a line about that run's film
/// when `film` says it goes with them: removed, or replaced once complete when the run makes a `new_film`.
std::string earlier_frames_question(int frames, bool film, bool new_film = false);

/// The closing summary, one line per count that is not 0, lines separated by "\n".
std::string summary_text(const sun_align::PipelineSummary& summary);

/// What the summary box says beyond the counts, so that nothing a photographer must know hides in the log.
struct RunVerdict {
    std::string turn;          ///< the turn taken out, "0.0° … +47.3°"; empty when none was
    std::string eclipse_hint;  ///< the run's hint that left-out frames show a totality; empty when none
    /// the film: none asked for, written, failed (cancelled runs show no summary)
    enum class Film { none, written, failed } film = Film::none;
    std::vector<sun_align::FlaggedItem> left_out;  ///< the frames left out, with their reasons
};

/// Takes from one log line of the run what the verdict needs: the turn taken out, the totality hint.
void note_for_verdict(RunVerdict& verdict, const std::string& log_line);

/// The lines of `verdict`, each after a line break, to follow summary_text; empty when there is nothing to
/// add. At most `max_named` left-out frames are named, the rest counted.
std::string verdict_text(const RunVerdict& verdict, std::size_t max_named = 8);

/// The window's title during a run: "37 % – Lumetra 1.0.2", so the progress shows in the task bar too;
/// without a percentage the title of an idle window.
std::string window_title(std::optional<int> percent);

/// The progress bar's value, 0 to 100, truncated so that 100 shows only when the stage is complete.
int progress_percent(int done, int total);

/// The text in the progress bar: "37 %", and ", noch 1:23" when the time left is known.
std::string progress_bar_text(int percent, std::optional<double> seconds_left);

/// "Schritt 1/2: Objekt erkennen (37/120)", "Schritt 2/2: Bilder ausrichten (5/120)" or
/// "Zeitraffer-Video schreiben (5/56)".
std::string stage_label_text(lumetra::RunStage stage, int done, int total);
