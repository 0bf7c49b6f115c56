// Headless driver of the batch run: every run option on the command line, the run's log lines on stdout,
// a progress bar per stage, Ctrl-C as a clean cancel, and an optional independent check of the outputs.
#include <fmt/format.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "german_cli.hpp"
#include "input_folder.hpp"
#include "lumetra_job/check_after_run.hpp"
#include "lumetra_job/film_after_run.hpp"
#include "lumetra_job/outcome.hpp"
#include "lumetra_job/run_checks.hpp"
#include "lumetra_job/run_input.hpp"
#ifdef LUMETRA_WITH_PLOT
#include <QGuiApplication>

#include "lumetra_plot/plot_render.hpp"
#endif
#include "lumetra_video/task_thread.hpp"
#include "lumetra_video/timelapse.hpp"
#include "malloc_tuning.hpp"
#include "output_check.hpp"
#include "progress_console.hpp"
#include "residual_motion.hpp"
#include "residual_rotation.hpp"
#include "sun_align_core.hpp"

namespace {

namespace sa = sun_align;

using lumetra::job::ExitClass;
using lumetra::job::StepEnd;
// The early returns of main take their codes from the same exit_code() mapping as its last line,
// so both ways out of the program agree on what a number means.
constexpr int EXIT_RUN_FAILED = lumetra::job::exit_code(ExitClass::run_failed);
constexpr int EXIT_USAGE = lumetra::job::exit_code(ExitClass::usage);
constexpr int EXIT_CANCELLED = lumetra::job::exit_code(ExitClass::cancelled);

// The signal handler may only touch a lock-free atomic; it points into the run's cancel flag.
std::atomic<bool>* g_cancel = nullptr;

// Does no more than set the flag and print a fixed text; the run notices the flag later in its own
// threads. The null check covers a call before install_sigint has set the pointer.
extern "C" void on_sigint(int) {
    if (g_cancel) g_cancel->store(true);
    static const char msg[] = "\nAbbruch angefordert: laufende Bilder werden noch fertig gestellt ...\n";
    // write() is async-signal-safe, which fmt and the standard streams are not. sizeof counts the
    // terminating null of the text, hence the minus one. The result is taken only to be dropped,
    // since a handler has nobody to report a failure to.
    const ssize_t ignored = write(STDERR_FILENO, msg, sizeof msg - 1);
    (void)ignored;
}

// g_cancel borrows the atomic without owning it, so the flag behind `flag` has to stay alive while
// a signal may arrive; main holds it in its options. The pointer is set before the handlers are
// installed, so that the first signal already finds it.
void install_sigint(const sa::CancelFlag& flag) {
    // Where the atomic needed a lock, a handler interrupting the lock's holder could hang, so such
    // a platform fails to compile instead.
    static_assert(std::atomic<bool>::is_always_lock_free);
    g_cancel = flag.get();
    struct sigaction action {};
    action.sa_handler = on_sigint;
    sigemptyset(&action.sa_mask);
    // The reset works per signal: after one SIGINT, a first SIGTERM still runs the handler, and
    // only a repeat of the same signal meets the default action.
    action.sa_flags = static_cast<int>(SA_RESETHAND);  // a second Ctrl-C ends the program at once
    // A terminal closed or a polite kill cancels like Ctrl-C: the frames under way are finished whole.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

// A negatable flag's default is said in words; the help shows no stored value beside its names.
std::string default_text(bool value) { return value ? " (Vorgabe: an)" : " (Vorgabe: aus)"; }

// An empty `s` stands for a series too short for this statistic and is said in words, so a missing
// figure is not mistaken for a zero.
void print_stats(const char* title, const std::optional<sa::verify::DistanceStats>& s) {
    if (!s) {
        fmt::print("  {}: zu wenige Bilder\n", title);
        return;
    }
    fmt::print("  {}: Median {:.3f} px, 95%-Perzentil {:.3f} px, Maximum {:.3f} px\n", title, s->median,
               s->p95, s->max);
}

// Frames without features do not enter the three figures; their number is printed beside the
// measured ones so the reader sees how much of the series the figures cover.
void print_turns(const sa::verify::ResidualRotation& turns) {
    if (!turns.from_first) {
        fmt::print("  Restdrehung: nicht messbar (die Scheibe zeigt keine Merkmale)\n");
        return;
    }
    fmt::print(
        "  Restdrehung gegen das erste Bild: Median {:.3f}°, 95%-Perzentil {:.3f}°, Maximum "
        "{:.3f}° ({} Bilder, {} ohne Merkmale)\n",
        turns.from_first->median, turns.from_first->p95, turns.from_first->max, turns.n_measured,
        turns.n_featureless);
}

// `residuals` receives, per output file name, the distance of its centre from the series' median centre,
// and `turns`, when the run turned its frames, its turn against the first.
bool verify_outputs(const sa::PipelineSummary& summary, const sa::PipelineOptions& options,
                    std::map<std::string, double>& residuals, std::map<std::string, double>& turns) {
    fmt::print("Pruefung: Scheibe in jedem ausgegebenen Bild unabhaengig neu vermessen ...\n");
    // Each entry pairs an output path with a fit, which is empty when the disc was not found in
    // that file. The two loops below rely on that.
    const auto checked = lumetra::job::check_written(summary, options);
    std::vector<cv::Point2d> centres;
    for (const auto& c : checked) {
        if (c.fit) {
            centres.emplace_back(c.fit->cx, c.fit->cy);
        } else {
            // An output without a fit is named here and left out of `centres`, so the median rests
            // on found discs alone and the sizes differ at the end.
            fmt::print("  nicht gefunden: {}\n", sa::path_text(c.output));
        }
    }
    const auto motion = sa::verify::residual_motion(centres);
    // A second pass is needed because each distance refers to the median of the whole series. A
    // centre at (103, 54) against a median of (100, 50) gives hypot(3, 4) = 5 px. The key is the
    // bare file name, since write_plot looks frames up by the output_file of the log; a frame
    // without a fit gets no entry.
    for (const auto& c : checked) {
        if (c.fit) {
            residuals[sa::path_text(c.output.filename())] =
                std::hypot(c.fit->cx - motion.median_centre.x, c.fit->cy - motion.median_centre.y);
        }
    }
    fmt::print("  {} von {} Bildern vermessen; Median der Mittelpunkte ({:.2f}, {:.2f})\n", centres.size(),
               checked.size(), motion.median_centre.x, motion.median_centre.y);
    print_stats("Abstand vom Median", motion.from_median);
    // Padded with six blanks to the 18 characters of the title above, so that the figures line up.
    print_stats("Bild zu Bild      ", motion.frame_to_frame);
    // measure_turns does two things at once: it returns the statistics printed here and fills
    // `turns` for the plot. With derotation off it is not called, and the map stays empty.
    if (options.derotate != sa::rotation::Derotate::off)
        print_turns(lumetra::job::measure_turns(checked, turns));
    // One disc not found is enough for false: 9 centres from 10 checked outputs make main count
    // the series as having lost frames.
    return centres.size() == checked.size();
}

// The plot is drawn offscreen: the driver needs no display.
StepEnd write_plot(const sa::PipelineSummary& summary, const std::map<std::string, double>& residuals,
                   const std::map<std::string, double>& turns) {
#ifdef LUMETRA_WITH_PLOT
    // Has to happen before the QGuiApplication is constructed, because that is when Qt picks its
    // platform plugin. A value already set by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // QGuiApplication keeps references to argc and argv, so both must outlive it; as locals
    // declared ahead of `gui` they are destroyed after it. The name is a writable array because
    // argv holds non-const pointers.
    int argc = 1;
    char name[] = "lumetra_batch";
    char* argv[] = {name, nullptr};
    const QGuiApplication gui(argc, argv);
    // The path the run approved with its other outputs.
    const auto file = summary.outputs.plot.value_or(summary.output_dir / sa::PLOT_FILE_NAME);
    // Nothing thrown while loading, joining or drawing leaves this block: it ends as a failed
    // step, so main can still go on to the film.
    try {
        auto data = lumetra::plot::plot_data_from_log(summary.csv_log);
        for (auto& f : data.frames) {
            // Joins the measurements to the rows of the log by output file name. A frame missing
            // from a map keeps what the log reader gave it, which is the case for every frame when
            // the map is empty.
            if (const auto it = residuals.find(f.output_file); it != residuals.end())
                f.residual_px = it->second;
            if (const auto it = turns.find(f.output_file); it != turns.end())
                f.residual_turn_deg = it->second;
        }
        lumetra::plot::save_plot_png(data, QSize(1400, 900), file, summary.outputs);
    } catch (const std::exception& e) {
        std::cerr << "Verlaufsgrafik nicht geschrieben: " << e.what() << '\n';
        return StepEnd::failed;
    }
    fmt::print("Verlauf:   {}\n", sa::path_text(file));
    return StepEnd::done;
#else
    (void)summary;
    (void)residuals;
    (void)turns;
    // A build without Qt reports a requested plot as failed, so the exit code does not pass it off
    // as drawn.
    std::cerr << "Verlaufsgrafik nicht verfuegbar: dieses Programm wurde ohne Qt gebaut.\n";
    return StepEnd::failed;
#endif
}

// The frames stay whatever happens to the film; only the film's own outcome is reported here.
StepEnd write_video(const sa::PipelineSummary& summary, const sa::PipelineOptions& options,
                    const lumetra::job::FilmSettings& film, batch_cli::Console& console) {
    // A run can end normally with no frame saved; the encoder would then have no input, so the
    // step fails here with its own reason.
    if (summary.written_outputs.empty()) {
        std::cerr << "Video nicht geschrieben: kein Bild wurde gespeichert.\n";
        return StepEnd::failed;
    }
    lumetra::video::TimelapseOptions v = lumetra::job::film_options(summary, options, film);
    const std::filesystem::path& file = v.output;
    const int fps = v.fps;
    // This is the flag the signal handler sets, so Ctrl-C reaches the encoding just as it reached
    // the run before it.
    v.cancel_event = options.cancel_event;
    v.progress_cb = [&](int done, int total) { console.progress("video", done, total); };
    // The next frame is decoded while this one is encoded.
    lumetra::video::TaskThread read_ahead;
    // The executor is backed by `read_ahead`, which therefore has to live past the write_timelapse
    // call below.
    v.read_ahead = read_ahead.executor();
    console.line(fmt::format("Video: {} Bilder mit {} Bildern/s nach '{}' ...",
                             summary.written_outputs.size(), fps, sa::path_text(file)));
    // Cancelled is caught ahead of std::exception so that a cancel is not reported as a failure.
    // Each of the three ways out calls finish() before its message, because the bar drawn through
    // progress() uses the same terminal.
    try {
        const auto made = lumetra::video::write_timelapse(summary.written_outputs, v);
        console.finish();
        fmt::print("Video:     {} ({} Bilder, {}x{}, {} Bilder/s)\n", sa::path_text(file), made.frames,
                   made.size.width, made.size.height, fps);
        return StepEnd::done;
    } catch (const sa::Cancelled&) {
        console.finish();
        std::cout << "Video abgebrochen; die Bilder und das Protokoll bleiben.\n";
        return StepEnd::cancelled;
    } catch (const std::exception& e) {
        console.finish();
        std::cerr << "Video nicht geschrieben: " << e.what() << " Die Bilder und das Protokoll bleiben.\n";
        return StepEnd::failed;
    }
}

}  // namespace

// Works in stages: parse the arguments, carry them over into `o`, refuse bad settings, probe the
// input folder, run the pipeline, then check, plot and film. Until the pipeline is through, an
// error returns at once. After it the frames are on disk, so a failing step is only noted in
// `outcome`, the following steps still run, and the exit code is chosen once at the end.
int main(int argc, char** argv) {
    app_support::tune_malloc_for_large_frames();
    lumetra::video::quiet_ffmpeg_log();

    // Many options are bound directly to fields of `o`, so its initial values double as the
    // defaults in the help. Paths, enums and options whose absence matters go through the locals
    // below and are carried over after parsing.
    sa::PipelineOptions o;
    std::string input = sa::path_text(o.input_dir);
    std::string output = sa::path_text(o.output_dir);
    std::vector<std::string> patterns;
    int workers = 0;
    std::string csv_log;
    bool verify = false;

    CLI::App app{"Richtet eine Bildserie an der Sonnenscheibe aus (ohne Oberfläche).", "lumetra-batch"};
    // make_german sets CLI11's option defaults, which apply only to options added later, so it
    // precedes every add_option.
    batch_cli::make_german(app);
    app.set_version_flag("--version", "lumetra-batch " + std::string(sa::APP_VERSION),
                         "Version zeigen und beenden");
    // A list line needs leading blanks, the code and blanks again to match the pattern in
    // make_footer, which then wraps long entries under their text: "  130  " gives an indent of 2
    // + 3 + 2 = 7. The codes are plain text here and have to be kept in step with exit_code() by
    // hand.
    app.footer(
        "Exit-Codes:\n"
        "  0    fertig, alle Bilder gespeichert\n"
        "  1    Lauf fehlgeschlagen (z.B. Eingabe-Ordner fehlt, keine Bilder, Ausgabe nicht schreibbar)\n"
        "  2    einzelne Bilder nicht lesbar oder nicht gespeichert (oder die Prüfung fand eine Scheibe "
        "nicht)\n"
        "  3    Video oder Verlaufsgrafik nicht geschrieben (Bilder und Protokoll bleiben)\n"
        "  64   falscher Aufruf (unbekannte Option, ungültiger Wert)\n"
        "  130  abgebrochen (Strg+C, SIGTERM, Terminal geschlossen); bereits gespeicherte Bilder bleiben\n"
        "Treffen mehrere zu, gilt 130 vor 2 vor 3: verlorene Bilder wiegen schwerer als ein fehlendes Video "
        "oder eine fehlende Verlaufsgrafik.");
    // capture_default_str() reads the bound variable at the moment of the call, so the variable
    // must already hold its default here. This applies to the options below as well.
    app.add_option("--input", input, "Eingabe-Ordner, oder eine Datei mit vielen Bildern (Video, SER, FITS)")
        ->capture_default_str();
    app.add_option("--output", output, "Ausgabe-Ordner (wird angelegt)")->capture_default_str();
    auto* opt_patterns = app.add_option("--patterns", patterns,
                                        "Dateimuster, z.B. '*.jpg' (Vorgabe: jpg, jpeg, png, tif, tiff)");
    app.add_option("--reduce-factor", o.reduce_factor, "Verkleinerung bei der Erkennung")
        ->check(CLI::IsMember({1, 2, 4, 8}))
        ->capture_default_str();
    app.add_option("--radius-thresh", o.radius_thresh, "relative Radius-Toleranz")->capture_default_str();
    app.add_option("--disp-factor", o.disp_factor, "Sprung-Toleranzfaktor")->capture_default_str();
    app.add_option("--disp-floor-frac", o.disp_floor_frac, "kleinste Sprung-Toleranz (Anteil des Radius)")
        ->capture_default_str();
    app.add_option("--history", o.history, "Anzahl letzter Werte für die Mediane des Filters")
        ->capture_default_str();
    app.add_option("--skip-run-threshold", o.skip_run_threshold,
                   "kürzeste Folge verworfener Bilder, die ausgelassen wird (0: nichts auslassen)")
        ->capture_default_str();
    // The "!" makes the second name store false in the same field; if neither is given the field
    // keeps its initial value. default_text() runs before parsing, so it shows that initial value
    // and not the user's choice.
    app.add_flag("--refine-fixed-radius,!--no-refine-fixed-radius", o.refine_fixed_radius,
                 "Mittelpunkte bei gemeinsamem Radius verfeinern" + default_text(o.refine_fixed_radius));
    app.add_option("--excursion-window", o.excursion_window, "Fenster der Ausflug-Unterdrückung (0: aus)")
        ->capture_default_str();
    app.add_option("--excursion-tolerance-frac", o.excursion_tolerance_frac,
                   "Toleranz der Ausflug-Unterdrückung (Anteil des Radius)")
        ->capture_default_str();
    app.add_option("--smooth-sigma", o.smooth_sigma, "Sigma der zeitlichen Glättung in Bildern (0: aus)")
        ->capture_default_str();
    app.add_flag("--normalize-scale,!--no-normalize-scale", o.normalize_scale,
                 "Scheibe auf gemeinsamen Radius skalieren" + default_text(o.normalize_scale));
    app.add_option("--target", o.target, "auto: Median aller Positionen; canvas: Bildmitte")
        ->check(CLI::IsMember({"auto", "canvas"}))
        ->capture_default_str();
    app.add_option("--jpeg-quality", o.jpeg_quality, "JPEG-Qualität der Ausgabe")->capture_default_str();
    // The enum takes a detour through text so that IsMember can refuse unknown words during
    // parsing; output_format_of() turns it back afterwards.
    std::string output_format(sa::output_format_text(o.output_format));
    app.add_option("--output-format", output_format,
                   "Format der Ausgabe: same wie die Quelle (Kamera-RAW als TIFF, eine SER-Aufnahme als eine "
                   "SER-Datei, Video als PNG), tif, png, jpg oder fits")
        ->check(CLI::IsMember({"same", "tif", "png", "jpg", "fits"}))
        ->capture_default_str();
    app.add_flag("--sequential-names,!--no-sequential-names", o.sequential_names,
                 "laufende Nummer vor dem Namen" + default_text(o.sequential_names));
    app.add_flag("--numbers-only,!--no-numbers-only", o.numbers_only,
                 "nur Nummer und Endung als Name" + default_text(o.numbers_only));
    app.add_flag(
        "--follow-motion,!--no-follow-motion", o.follow_motion,
        "Plausibilitätsprüfung folgt einer Bewegung der Sonne durchs Bild" + default_text(o.follow_motion));
    auto* opt_workers = app.add_option(
        "--workers", workers,
        fmt::format("Threads je Stufe, höchstens {} (Vorgabe: Anzahl Prozessoren)", sa::MAX_WORKERS));
    auto* opt_csv = app.add_option("--csv-log", csv_log,
                                   "Pfad des Protokolls (Vorgabe: alignment_log.csv im Ausgabe-Ordner)");
    // The zero is no default crop. It is copied into `o` only if the option was given, and
    // otherwise the whole frame is kept.
    double crop_diameters = 0.0;
    auto* opt_crop =
        app.add_option("--crop-diameters", crop_diameters,
                       "Ausschnitt um das Objekt: Quadrat aus so vielen Durchmessern, jedes Bild "
                       "gleich gross (Vorgabe: ganzes Bild)");
    std::string video;
    double fps = 25;
    auto* opt_video = app.add_option("--video", video,
                                     "Zeitraffer-Video (H.264, MP4) aus den gespeicherten Bildern in Ausgabe-"
                                     "Reihenfolge");
    // needs() makes --fps without --video a parse error. The default of 25 does not trigger it,
    // since only options present on the command line count.
    app.add_option("--fps", fps, "Bilder pro Sekunde des Videos, 1 bis 240")
        ->capture_default_str()
        ->needs(opt_video);
    bool video_full_size = false;
    app.add_flag(
           "--video-full-size", video_full_size,
           fmt::format("Video in der Größe der Bilder (Vorgabe: höchstens {} Pixel an der längeren Seite, "
                       "die viele Abspielgeräte noch abspielen)",
                       lumetra::video::DEFAULT_MAX_LONG_SIDE))
        ->needs(opt_video);
    bool plot = false;
    app.add_flag("--plot", plot,
                 "Verlaufsgrafik alignment_plot.png in den Ausgabe-Ordner schreiben (Mittelpunkt, Radius, "
                 "mit --verify auch die Restbewegung, mit --derotate die Restdrehung)");
    app.add_flag("--precise-limb,!--no-precise-limb", o.precise_limb,
                 "Rand in voller Auflösung sub-pixelgenau vermessen, dünne Sicheln finden (langsamer)" +
                     default_text(o.precise_limb));
    app.add_flag("--total-eclipse,!--no-total-eclipse", o.total_eclipse,
                 "Totale Sonnenfinsternis: Totalität, Perlen und Diamantring am Mondrand und an der "
                 "Mondbewegung (EXIF-Aufnahmezeit) ausrichten; misst jeden Rand wie --precise-limb" +
                     default_text(o.total_eclipse));
    app.add_flag(
        "--verify", verify,
        "ausgegebene Bilder unabhaengig neu vermessen und Restbewegung ausgeben" + default_text(false));
    app.add_flag("--keep-earlier-outputs", o.keep_earlier_outputs,
                 "Bilder eines früheren Laufs im Ausgabe-Ordner behalten (sonst entfernt, sobald der Lauf "
                 "fertig ist)" +
                     default_text(o.keep_earlier_outputs));
    app.add_flag("--metadata,!--no-metadata", o.copy_metadata,
                 "EXIF, IPTC, XMP und Farbprofil der Quelle übernehmen" + default_text(o.copy_metadata));
    std::string derotate = "off";
    app.add_option("--derotate", derotate,
                   "Drehung ausgleichen (Stativ ohne Nachführung): off aus; sky Himmelsnord bleibt wie im "
                   "ersten Bild; body Sonnennord oben. Braucht Aufnahmezeit und -ort jedes Bildes")
        ->check(CLI::IsMember({"off", "sky", "body"}))
        ->capture_default_str();
    std::string body = "sun";
    app.add_option("--body", body, "Himmelskörper der Serie: sun (Sonne) oder moon (Mond)")
        ->check(CLI::IsMember({"sun", "moon"}))
        ->capture_default_str();
    std::string location;
    auto* opt_location = app.add_option(
        "--location", location, "Aufnahmeort BREITE,LAENGE in Grad (Nord, Ost positiv) für Bilder ohne GPS");
    std::string utc_offset;
    auto* opt_utc_offset = app.add_option(
        "--utc-offset", utc_offset,
        "Abstand der Kamerauhr zu UTC (+HH:MM, -HH:MM als --utc-offset=-HH:MM) für Bilder ohne Zeitzone");
    app.add_option("--clock-offset", o.clock_offset_seconds,
                   "Sekunden, die zu jeder Aufnahmezeit addiert werden (Kamerauhr ging falsch: +90 für eine "
                   "Uhr, die 90 s nachging)")
        ->capture_default_str();
    // --help and --version also leave parse() as exceptions. Success derives from ParseError, so
    // it must be caught first, or asking for help would end as a usage error.
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // The message and the code are produced here and not by app.exit(), which would print
        // CLI11's English text and return its own number for the error kind.
        std::cerr << "Fehler: " << batch_cli::german_error(e) << "\nHilfe: lumetra-batch --help\n";
        return EXIT_USAGE;
    }

    o.input_dir = sa::path_from_text(input);
    o.output_dir = sa::path_from_text(output);
    // Assigned only when given, so that the built-in list of patterns is not replaced by an empty
    // one.
    if (opt_patterns->count() > 0) o.patterns = patterns;
    // One file is the whole series: its folder is read through the pattern of its name alone.
    if (const auto given = lumetra::job::run_input_of(o.input_dir); given && given->pattern) {
        if (opt_patterns->count() > 0) {
            std::cerr << "Fehler: --input nennt eine Datei; --patterns gilt nur für einen Ordner.\n"
                         "Hilfe: lumetra-batch --help\n";
            return EXIT_USAGE;
        }
        // From here on input_dir is the folder and no longer the file. The probe further down
        // depends on this, as it would refuse a file with "ist kein Ordner".
        o.input_dir = given->folder;
        o.patterns = std::vector<std::string>{*given->pattern};
    }
    // count() is asked instead of comparing the value, so an explicit "--workers 0" reaches the
    // options as typed and is not taken for an omitted one.
    if (opt_workers->count() > 0) o.workers = workers;
    if (opt_csv->count() > 0) o.csv_log = sa::path_from_text(csv_log);
    if (opt_crop->count() > 0) o.crop_diameters = crop_diameters;
    // IsMember has already limited the text to three words, so the last arm can only mean "off".
    o.derotate = derotate == "sky"    ? sa::rotation::Derotate::sky
                 : derotate == "body" ? sa::rotation::Derotate::body
                                      : sa::rotation::Derotate::off;
    o.body = body == "moon" ? sa::rotation::Body::moon : sa::rotation::Body::sun;
    o.output_format = sa::output_format_of(output_format).value_or(sa::OutputFormat::same);
    if (opt_location->count() > 0) {
        o.location = sa::rotation::parse_location(location);
        // An empty location would look to the run like an option not given, so unreadable text has
        // to stop the program here. The UTC offset below is treated the same way for the same
        // reason.
        if (!o.location) {
            std::cerr << "Fehler: --location erwartet BREITE,LAENGE in Grad, z.B. 40.42,-3.70\n"
                         "Hilfe: lumetra-batch --help\n";
            return EXIT_USAGE;
        }
    }
    if (opt_utc_offset->count() > 0) {
        o.utc_offset_minutes = sa::rotation::parse_utc_offset_minutes(utc_offset);
        if (!o.utc_offset_minutes) {
            std::cerr << "Fehler: --utc-offset erwartet +HH:MM oder -HH:MM, z.B. +02:00\n"
                         "Hilfe: lumetra-batch --help\n";
            return EXIT_USAGE;
        }
    }
    lumetra::job::JobSettings job;
    if (opt_video->count() > 0)
        job.film = lumetra::job::FilmSettings{sa::path_from_text(video), fps, video_full_size};
    job.plot = plot;
    job.verify = verify;
    // The desktop program refuses the same settings with the same words.
    job.run = o;
    // Looks at run, film, plot and check together, which the checks attached to single options
    // cannot do. One breach is reported at a time.
    if (const auto breach = lumetra::job::first_breach(job)) {
        std::cerr << "Fehler: " << *breach << "\nHilfe: lumetra-batch --help\n";
        return EXIT_USAGE;
    }
    // Checked by the run with every other output before the detection starts.
    if (job.film) o.film_output = job.film->file;
    // Lets the run settle the plot's path along with its other outputs; it comes back as
    // summary.outputs.plot, which write_plot prefers over its own fallback.
    o.plot_output = plot;
    o.hold_output_folder = true;  // the film and the plot come after the run, into the same folder
    // The call itself was well-formed, so a bad folder ends with the code of a failed run and not
    // with that of a wrong call, as the help's footer promises.
    if (const auto problem = batch_cli::input_folder_problem(o.input_dir)) {
        std::cerr << "Fehler: " << *problem << '\n';
        return EXIT_RUN_FAILED;
    }

    // The callbacks below capture the console by reference, so it has to outlive the run. Log
    // lines and bars go through this one object, as does the film's progress later.
    batch_cli::Console console(STDOUT_FILENO);
    o.log_cb = [&](const std::string& line) { console.line(line); };
    o.progress_cb = [&](const std::string& stage, int done, int total) {
        console.progress(stage, done, total);
    };
    o.flagged_cb = [&](const std::vector<sa::FlaggedItem>& items) {
        for (const auto& item : items) {
            console.line(fmt::format("  unplausibel: {} ({})", sa::path_text(item.path.filename()),
                                     item.skipped ? "ausgelassen" : "interpoliert"));
        }
    };
    // Until the handlers are installed, Ctrl-C still has its default action and ends the program
    // at once, which loses nothing as no frame has been written yet.
    o.cancel_event = std::make_shared<std::atomic<bool>>(false);
    install_sigint(o.cancel_event);
    // Counted through the callback because a cancelled run throws: `summary` is then never
    // assigned and could not tell whether any frame was saved.
    int n_written = 0;
    o.written_cb = [&n_written](const std::filesystem::path&) { ++n_written; };

    sa::PipelineSummary summary;
    // A cancel and a failure both return from here, so the check, plot and film below can rely on
    // a filled summary.
    try {
        summary = sa::run_pipeline(o);
    } catch (const sa::Cancelled&) {
        console.finish();
        if (n_written > 0) {
            std::cout << "Abgebrochen. Bereits gespeicherte Bilder bleiben in '"
                      << sa::path_text(o.output_dir) << "'.\n";
        } else {
            std::cout << "Abgebrochen. Es wurde noch kein Bild gespeichert.\n";
        }
        return EXIT_CANCELLED;
    } catch (const std::exception& e) {
        console.finish();
        std::cerr << "Fehler: " << e.what() << '\n';
        return EXIT_RUN_FAILED;
    }
    console.finish();
    fmt::print(
        "Zusammenfassung: {} Bilder, {} gespeichert, {} Fehler, {} unplausibel, davon {} ausgelassen\n",
        summary.n_files, summary.n_ok, summary.n_fail, summary.n_bad, summary.n_skip);
    fmt::print("Ausgabe:   {}\nProtokoll: {}\n", sa::path_text(summary.output_dir),
               sa::path_text(summary.csv_log));

    // Frames that could not be read are lost to the series as surely as a failed write.
    for (const auto& f : summary.unreadable) {
        fmt::print("  nicht lesbar: {} ({})\n", sa::path_text(f.path.filename()), f.reason);
    }
    lumetra::job::JobOutcome outcome;
    // Implausible frames (n_bad, n_skip) are left out on purpose: being interpolated or skipped is
    // a normal result and does not change the exit code.
    outcome.frames_lost = summary.n_fail > 0 || !summary.unreadable.empty();
    std::map<std::string, double> residuals;
    std::map<std::string, double> turns;
    if (verify) {
        try {
            // A disc not found counts as a lost frame, while an exception sets check_failed
            // instead, which keeps a check that could not be completed apart from one with a bad
            // result.
            if (!verify_outputs(summary, o, residuals, turns)) outcome.frames_lost = true;
        } catch (const std::exception& e) {
            std::cerr << "Fehler bei der Pruefung: " << e.what() << '\n';
            outcome.check_failed = true;
        }
    } else if (plot && o.derotate != sa::rotation::Derotate::off) {
        // A turned run's plot shows that the orientation held, with or without the full check.
        try {
            // Only the filling of `turns` matters here; the returned statistics are dropped.
            // `residuals` stays empty, so the plot gets no residual motion.
            lumetra::job::measure_turns(lumetra::job::check_written(summary, o), turns);
        } catch (const std::exception& e) {
            // The outcome is left alone, since the user did not ask for a check; the plot is still
            // drawn with whatever `turns` holds.
            std::cerr << "Restdrehung nicht gemessen: " << e.what() << '\n';
        }
    }
    // Has to follow the measurements above, which fill both maps. A step that was not requested
    // leaves its field in `outcome` untouched.
    if (plot) outcome.plot = write_plot(summary, residuals, turns);
    if (job.film) outcome.film = write_video(summary, o, *job.film, console);
    // Lost frames outrank a missing film or plot; a cancel outranks both (see the help's footer).
    return lumetra::job::exit_code(lumetra::job::exit_class(outcome));
}
