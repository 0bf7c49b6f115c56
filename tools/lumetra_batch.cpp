// Headless driver of the batch run: every run option on the command line, the run's log lines on stdout,
// a progress bar per stage, Ctrl-C as a clean cancel, and an optional independent check of the outputs.
#include <fmt/format.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "malloc_tuning.hpp"
#include "output_check.hpp"
#include "residual_motion.hpp"
#include "sun_align_core.hpp"

namespace {

namespace sa = sun_align;

constexpr int EXIT_RUN_FAILED = 1;
constexpr int EXIT_FRAMES_FAILED = 2;
// The value of EX_USAGE in sysexits.h, kept apart from the codes of a run that did start.
constexpr int EXIT_USAGE = 64;
constexpr int EXIT_CANCELLED = 130;  // the shell's code for a process ended by SIGINT

// The signal handler may only touch a lock-free atomic; it points into the run's cancel flag.
std::atomic<bool>* g_cancel = nullptr;

// Only asks for the stop; main ends the program once run_pipeline throws Cancelled. The text goes
// out through write because that call is async-signal-safe, while streams and fmt are not.
extern "C" void on_sigint(int) {
    if (g_cancel) g_cancel->store(true);
    static const char msg[] = "\nAbbruch angefordert: laufende Bilder werden noch fertig gestellt ...\n";
    // The size leaves out the terminating zero. The result is taken only to satisfy a compiler
    // that warns about an unused one; a handler can do nothing about a failed message.
    const ssize_t ignored = write(STDERR_FILENO, msg, sizeof msg - 1);
    (void)ignored;
}

// The global pointer does not own the flag: the shared pointer in main's options must keep it
// alive for as long as the handler may run.
void install_sigint(const sa::CancelFlag& flag) {
    static_assert(std::atomic<bool>::is_always_lock_free);
    // Set before the handler is registered, so that the first signal already finds the flag.
    g_cancel = flag.get();
    struct sigaction action {};
    action.sa_handler = on_sigint;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;  // a second Ctrl-C ends the program at once
    sigaction(SIGINT, &action, nullptr);
}

/// Log lines and progress on stdout: a redrawn bar on a terminal, a plain line per tenth otherwise.
class Console {
  public:
    Console() : tty_(isatty(STDOUT_FILENO) == 1) {}

    // The bar has no newline of its own, so it is erased first and drawn again below the text;
    // otherwise the log line would be appended to it.
    void line(const std::string& text) {
        clear_bar();
        std::cout << text << '\n' << std::flush;
        redraw();
    }

    void progress(const std::string& stage, int done, int total) {
        const std::string label = stage == "detect" ? "Erkennen" : stage == "align" ? "Ausrichten" : stage;
        if (!tty_) {
            // Integer division gives the step: of 40 frames, 4 to 7 all give 1, so only the first
            // of them prints a line. An empty stage counts as complete, which avoids dividing by
            // zero.
            const int tenth = total > 0 ? done * 10 / total : 10;
            // Flushed: whoever reads the pipe wants to see the run advance, not a burst at the end.
            if (stage != stage_ || tenth != last_tenth_) {
                std::cout << label << ": " << done << "/" << total << '\n' << std::flush;
            }
            // Remembered even when nothing was printed, since the next call compares against the
            // latest state. A new stage prints at once, even within the same tenth.
            stage_ = stage;
            last_tenth_ = tenth;
            return;
        }
        stage_ = stage;
        constexpr int width = 40;
        // 10 of 80 gives 5 filled cells and 35 dots. `done` must not exceed `total`, or the count
        // of dots turns negative and becomes huge in the cast to std::size_t.
        const int filled = total > 0 ? done * width / total : width;
        bar_ = fmt::format("{:<11}[{}{}] {}/{}", label, std::string(static_cast<std::size_t>(filled), '#'),
                           std::string(static_cast<std::size_t>(width - filled), '.'), done, total);
        // A completed bar is printed as an ordinary line that stays on screen. Emptying bar_
        // afterwards keeps later log lines from erasing or repeating it.
        if (done >= total) {
            clear_bar();
            std::cout << bar_ << '\n';
            bar_.clear();
        }
        redraw();
    }

    // Removes the bar of a stage that was cut short. main calls it on every way out of the run,
    // before it prints the summary or the error.
    void finish() { clear_bar(); }

  private:
    void clear_bar() {
        // The carriage return goes to the first column and the escape sequence erases from there
        // to the end of the line.
        if (tty_ && !bar_.empty()) std::cout << "\r\033[K";
    }
    void redraw() {
        if (tty_ && !bar_.empty()) std::cout << bar_ << std::flush;
    }

    bool tty_;
    // The bar's current text; empty means that there is nothing to erase or redraw.
    std::string bar_;
    std::string stage_;
    // -1 matches no real step.
    int last_tenth_ = -1;
};

// CLI11 shows a negatable flag's value for its "--no-" name, not the default; the text says it instead.
std::string default_text(bool value) { return value ? " (Vorgabe: an)" : " (Vorgabe: aus)"; }

// An empty optional stands for a statistic that had too few images, so it prints a note instead of
// figures.
void print_stats(const char* title, const std::optional<sa::verify::DistanceStats>& s) {
    if (!s) {
        fmt::print("  {}: zu wenige Bilder\n", title);
        return;
    }
    fmt::print("  {}: Median {:.3f} px, 95%-Perzentil {:.3f} px, Maximum {:.3f} px\n", title, s->median,
               s->p95, s->max);
}

// `failure_tails` are the texts after "FEHLER bei " of the run's failure lines: "{file_name}: {error}".
int verify_outputs(const sa::PipelineSummary& summary, const sa::PipelineOptions& options,
                   const std::vector<std::string>& failure_tails) {
    fmt::print("Pruefung: Scheibe in jedem ausgegebenen Bild unabhaengig neu vermessen ...\n");
    // The rows come from the log file the run has written, not from its memory, so the check works
    // from what is on disk.
    const auto rows = sa::verify::read_alignment_log(summary.csv_log);
    // A failed frame may have left an older file of its name; it is not this run's output.
    std::set<std::string> failed_sources;
    for (const auto& row : rows) {
        for (const auto& tail : failure_tails) {
            // The ": " after the name makes the match exact: "a.jpg: cannot read" marks a.jpg,
            // while "a.jpg.png: cannot read" does not.
            if (tail.rfind(row.source_file + ": ", 0) == 0) failed_sources.insert(row.source_file);
        }
    }
    const sa::verify::PlacementHint hint{options.target == "auto", options.normalize_scale};
    const auto checked = sa::verify::check_outputs(rows, summary.output_dir, hint, failed_sources);
    std::vector<cv::Point2d> centres;
    for (const auto& c : checked) {
        if (c.fit) {
            // Only measured discs enter the motion figures. residual_motion receives bare centres,
            // so it cannot tell that an image between two of them was left out.
            centres.emplace_back(c.fit->cx, c.fit->cy);
        } else {
            fmt::print("  nicht gefunden: {}\n", sa::path_text(c.output));
        }
    }
    const auto motion = sa::verify::residual_motion(centres);
    fmt::print("  {} von {} Bildern vermessen; Median der Mittelpunkte ({:.2f}, {:.2f})\n", centres.size(),
               checked.size(), motion.median_centre.x, motion.median_centre.y);
    print_stats("Abstand vom Median", motion.from_median);
    print_stats("Bild zu Bild      ", motion.frame_to_frame);
    // One disc that was not found is enough for the failure code, however small the motion of the
    // others is.
    return centres.size() == checked.size() ? 0 : EXIT_FRAMES_FAILED;
}

}  // namespace

int main(int argc, char** argv) {
    app_support::tune_malloc_for_large_frames();

    // Its initial values are the defaults shown in the help, because most options write straight
    // into its fields. A changed default in PipelineOptions therefore shows up here by itself.
    sa::PipelineOptions o;
    // Paths pass through text, since the option parser fills strings; they are converted back
    // after parsing.
    std::string input = sa::path_text(o.input_dir);
    std::string output = sa::path_text(o.output_dir);
    std::vector<std::string> patterns;
    // Not a default: this zero, like the empty patterns and csv_log, reaches the options only if
    // the user gave the option.
    int workers = 0;
    std::string csv_log;
    bool verify = false;

    CLI::App app{"Richtet eine Bildserie an der Sonnenscheibe aus (ohne Oberflaeche)."};
    app.footer(
        "Exit-Code: 0 fertig, 1 Lauf fehlgeschlagen, 2 einzelne Bilder fehlgeschlagen (oder Pruefung "
        "fand eine Scheibe nicht), 130 abgebrochen (Strg+C).");
    app.add_option("--input", input, "Eingabe-Ordner")->capture_default_str();
    app.add_option("--output", output, "Ausgabe-Ordner (wird angelegt)")->capture_default_str();
    // The returned handle is kept so that count() can later tell whether the option was given.
    auto* opt_patterns = app.add_option("--patterns", patterns,
                                        "Dateimuster, z.B. '*.jpg' (Vorgabe: jpg, jpeg, png, tif, tiff)");
    app.add_option("--reduce-factor", o.reduce_factor, "Verkleinerung bei der Erkennung")
        ->check(CLI::IsMember({1, 2, 4, 8}))
        ->capture_default_str();
    app.add_option("--radius-thresh", o.radius_thresh, "relative Radius-Toleranz")->capture_default_str();
    app.add_option("--disp-factor", o.disp_factor, "Sprung-Toleranzfaktor")->capture_default_str();
    app.add_option("--disp-floor-frac", o.disp_floor_frac, "kleinste Sprung-Toleranz (Anteil des Radius)")
        ->capture_default_str();
    app.add_option("--history", o.history, "Anzahl letzter Werte fuer die Mediane des Filters")
        ->capture_default_str();
    app.add_option("--skip-run-threshold", o.skip_run_threshold,
                   "kuerzeste Folge verworfener Bilder, die ausgelassen wird (0: nichts auslassen)")
        ->capture_default_str();
    // In CLI11's flag syntax the leading "!" makes the second name store false in the same
    // variable.
    app.add_flag("--refine-fixed-radius,!--no-refine-fixed-radius", o.refine_fixed_radius,
                 "Mittelpunkte bei gemeinsamem Radius verfeinern" + default_text(o.refine_fixed_radius));
    app.add_option("--excursion-window", o.excursion_window, "Fenster der Ausflug-Unterdrueckung (0: aus)")
        ->capture_default_str();
    app.add_option("--excursion-tolerance-frac", o.excursion_tolerance_frac,
                   "Toleranz der Ausflug-Unterdrueckung (Anteil des Radius)")
        ->capture_default_str();
    app.add_option("--smooth-sigma", o.smooth_sigma, "Sigma der zeitlichen Glaettung in Bildern (0: aus)")
        ->capture_default_str();
    app.add_flag("--normalize-scale,!--no-normalize-scale", o.normalize_scale,
                 "Scheibe auf gemeinsamen Radius skalieren" + default_text(o.normalize_scale));
    app.add_option("--target", o.target, "auto: Median aller Positionen; canvas: Bildmitte")
        ->check(CLI::IsMember({"auto", "canvas"}))
        ->capture_default_str();
    app.add_option("--jpeg-quality", o.jpeg_quality, "JPEG-Qualitaet der Ausgabe")->capture_default_str();
    app.add_flag("--sequential-names,!--no-sequential-names", o.sequential_names,
                 "laufende Nummer vor dem Namen" + default_text(o.sequential_names));
    app.add_flag("--numbers-only,!--no-numbers-only", o.numbers_only,
                 "nur Nummer und Endung als Name" + default_text(o.numbers_only));
    auto* opt_workers =
        app.add_option("--workers", workers, "Threads je Stufe (Vorgabe: Anzahl Prozessoren)");
    auto* opt_csv = app.add_option("--csv-log", csv_log,
                                   "Pfad des Protokolls (Vorgabe: alignment_log.csv im Ausgabe-Ordner)");
    app.add_flag("--precise-limb,!--no-precise-limb", o.precise_limb,
                 "Rand in voller Aufloesung sub-pixelgenau vermessen, duenne Sicheln finden (langsamer)" +
                     default_text(o.precise_limb));
    app.add_flag("--verify", verify,
                 "ausgegebene Bilder unabhaengig neu vermessen und Restbewegung ausgeben");
    try {
        // Asking for help also arrives as a ParseError. app.exit prints the fitting text and
        // returns 0 for help, which is passed on; its other codes are replaced by EXIT_USAGE.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : EXIT_USAGE;
    }

    o.input_dir = sa::path_from_text(input);
    o.output_dir = sa::path_from_text(output);
    if (opt_patterns->count() > 0) o.patterns = patterns;
    // Without the option the value from PipelineOptions stays, instead of being overwritten with
    // the 0 above.
    if (opt_workers->count() > 0) o.workers = workers;
    if (opt_csv->count() > 0) o.csv_log = sa::path_from_text(csv_log);

    Console console;
    std::vector<std::string> failure_tails;
    // The callbacks hold references to console and failure_tails, so both must live until
    // run_pipeline has returned.
    o.log_cb = [&](const std::string& line) {
        console.line(line);
        static const std::string marker = "] FEHLER bei ";
        // Takes only lines that begin like a numbered frame: "  [3/8] FEHLER bei a.jpg: cannot
        // read" stores "a.jpg: cannot read". verify_outputs relies on this form, so the log text
        // and this marker must change together.
        if (const auto pos = line.find(marker); line.rfind("  [", 0) == 0 && pos != std::string::npos) {
            failure_tails.push_back(line.substr(pos + marker.size()));
        }
    };
    o.progress_cb = [&](const std::string& stage, int done, int total) {
        console.progress(stage, done, total);
    };
    o.flagged_cb = [&](const std::vector<sa::FlaggedItem>& items) {
        for (const auto& item : items) {
            console.line(fmt::format("  unplausibel: {} ({})", sa::path_text(item.path.filename()),
                                     item.skipped ? "ausgelassen" : "interpoliert"));
        }
    };
    // The flag must exist before the handler is installed, as install_sigint takes its raw
    // address. The run reads the same flag through the options.
    o.cancel_event = std::make_shared<std::atomic<bool>>(false);
    install_sigint(o.cancel_event);

    sa::PipelineSummary summary;
    try {
        // Cancellation leaves as an exception with a handler of its own, so it ends with 130 and
        // not as a failed run.
        summary = sa::run_pipeline(o);
    } catch (const sa::Cancelled&) {
        console.finish();
        std::cout << "Abgebrochen. Bereits gespeicherte Bilder bleiben in '" << sa::path_text(o.output_dir)
                  << "'.\n";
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

    // Implausible and skipped frames are reported in the summary but do not change the exit code;
    // only failed ones do.
    int code = summary.n_fail > 0 ? EXIT_FRAMES_FAILED : 0;
    if (verify) {
        try {
            // A missing disc turns a success into 2, and a clean check does not take back a 2 from
            // the run.
            if (verify_outputs(summary, o, failure_tails) != 0) code = EXIT_FRAMES_FAILED;
        } catch (const std::exception& e) {
            std::cerr << "Fehler bei der Pruefung: " << e.what() << '\n';
            // A check that could not be carried out outranks single failed frames: 1 replaces an
            // earlier 2.
            code = EXIT_RUN_FAILED;
        }
    }
    return code;
}
