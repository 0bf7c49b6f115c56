// The headless driver as a user runs it: a child process with its exit code, its output and its files.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver_process.hpp"
#include "film_recording.hpp"
#include "settings_breaches.hpp"
#include "sky_series.hpp"
#include "sun_align/text_format.hpp"
#include "synthetic.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

using lumetra::testing::contains;
using lumetra::testing::read_text;
using Outcome = lumetra::testing::DriverOutcome;

fs::path driver() { return lumetra::testing::batch_driver(); }

Outcome run_driver(const TempDir& tmp, const std::vector<std::string>& args,
                   const lumetra::testing::WhileRunning& while_running = {}) {
    return lumetra::testing::run_driver(tmp.path(), args, while_running);
}

// A slow, steady drift the plausibility filter accepts throughout.
void write_series(const fs::path& dir, int n) {
    sun_align::synth::SeriesRecipe recipe;
    recipe.n_frames = n;
    recipe.velocity_x = 0.2;
    recipe.velocity_y = 0.1;
    sun_align::synth::write_series(dir, recipe);
}

class LumetraBatch : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(driver())) GTEST_SKIP() << "driver not built: " << driver();
    }
    TempDir tmp;
};

TEST_F(LumetraBatch, HelpNamesEveryRunOption) {
    const Outcome r = run_driver(tmp, {"--help"});
    EXPECT_EQ(r.exit_code, 0);
    for (const char* option : {"--input",
                               "--output",
                               "--patterns",
                               "--reduce-factor",
                               "--radius-thresh",
                               "--disp-factor",
                               "--disp-floor-frac",
                               "--history",
                               "--skip-run-threshold",
                               "--refine-fixed-radius,--no-refine-fixed-radius",
                               "--excursion-window",
                               "--excursion-tolerance-frac",
                               "--smooth-sigma",
                               "--normalize-scale,--no-normalize-scale",
                               "--target",
                               "--jpeg-quality",
                               "--output-format",
                               "--sequential-names,--no-sequential-names",
                               "--numbers-only,--no-numbers-only",
                               "--workers",
                               "--csv-log",
                               "--verify"}) {
        EXPECT_TRUE(contains(r.out, option)) << option;
    }
}

TEST_F(LumetraBatch, RunPrintsLogPlainProgressSummaryAndResidualMotion) {
    write_series(tmp / "in", 6);
    const fs::path csv = tmp / "protokoll.csv";
    const Outcome r = run_driver(
        tmp, {"--input", (tmp / "in").string(), "--output", (tmp / "out").string(), "--target", "auto",
              "--no-sequential-names", "--csv-log", csv.string(), "--workers", "2", "--verify"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "\nFertig.\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Schritt 1/2: Sonne erkennen (Downsample 1/1, 2 Threads) ...\n"));
    EXPECT_TRUE(contains(r.out, "Erkennen: 6/6\n"));
    EXPECT_TRUE(contains(r.out, "Ausrichten: 6/6\n"));
    EXPECT_FALSE(contains(r.out, "\r")) << "terminal control codes in a pipe";
    EXPECT_FALSE(contains(r.out, "\033"));
    EXPECT_TRUE(contains(r.out, "Zusammenfassung: 6 Bilder, 6 gespeichert, 0 Fehler"));
    EXPECT_TRUE(contains(r.out, "Abstand vom Median: Median ")) << r.out;
    EXPECT_TRUE(contains(r.out, "Bild zu Bild      : Median "));
    // The options reached the run: names kept, log where asked.
    EXPECT_TRUE(fs::exists(tmp / "out" / "frame_0001.png"));
    EXPECT_TRUE(fs::exists(csv));
    EXPECT_FALSE(fs::exists(tmp / "out" / "alignment_log.csv"));
}

TEST_F(LumetraBatch, OutputFormatReachesTheRun) {
    write_series(tmp / "in", 3);
    const Outcome r = run_driver(tmp, {"--input", (tmp / "in").string(), "--output", (tmp / "out").string(),
                                       "--no-sequential-names", "--workers", "2", "--output-format", "tif"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::exists(tmp / "out" / "frame_0001.tif"));
    EXPECT_FALSE(fs::exists(tmp / "out" / "frame_0001.png"));
}

// A film named as the input is the whole series, even among frames of its own folder; patterns then have
// nothing to choose from.
TEST_F(LumetraBatch, OneFilmAsTheInputIsTheSeries) {
    write_series(tmp / "in", 4);
    std::vector<cv::Mat> frames;
    for (int k = 1; k <= 4; ++k)
        frames.push_back(cv::imread((tmp / "in" / fmt::format("frame_{:04}.png", k)).string()));
    sun_align::synth::write_film(tmp / "in" / "sun [1].mkv", frames, {"ffv1", 25, "", false});
    const std::string film = (tmp / "in" / "sun [1].mkv").string();
    const Outcome r =
        run_driver(tmp, {"--input", film, "--output", (tmp / "out").string(), "--workers", "2"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "Gefunden: 4 Bilder")) << r.out;
    EXPECT_TRUE(fs::exists(tmp / "out" / "1_sun [1].mkv#1.png"));
    EXPECT_TRUE(fs::exists(tmp / "out" / "4_sun [1].mkv#4.png"));
    EXPECT_FALSE(fs::exists(tmp / "out" / "5_frame_0001.png"));

    const Outcome both =
        run_driver(tmp, {"--input", film, "--patterns", "*.png", "--output", (tmp / "o2").string()});
    EXPECT_EQ(both.exit_code, 64);
    EXPECT_TRUE(contains(both.err, "--input nennt eine Datei")) << both.err;
}

TEST_F(LumetraBatch, InputFolderProblemsAreNamedBeforeTheRun) {
    std::ofstream(tmp / "eine Datei") << "kein Ordner";
    fs::create_directories(tmp / "leer");
    struct Case {
        fs::path input;
        std::string message;
    };
    const std::vector<Case> cases = {
        {tmp / "gibt es nicht",
         "Fehler: Eingabe-Ordner '" + (tmp / "gibt es nicht").string() + "' existiert nicht."},
        {tmp / "eine Datei",
         "Fehler: Eingabe-Ordner '" + (tmp / "eine Datei").string() + "' ist kein Ordner."},
        // A folder that exists but holds no frames is the run's own message.
        {tmp / "leer", "Fehler: Keine Bilder in '" + (tmp / "leer").string() + "' gefunden."},
    };
    for (const auto& c : cases) {
        const Outcome r = run_driver(tmp, {"--input", c.input.string(), "--output", (tmp / "out").string()});
        EXPECT_EQ(r.exit_code, 1) << c.input;
        EXPECT_EQ(r.err, c.message + "\n");
        EXPECT_FALSE(contains(r.out, "Gefunden:")) << "the run started";
        EXPECT_FALSE(fs::exists(tmp / "out"));
    }
}

TEST_F(LumetraBatch, CtrlCCancelsWithExitCode130AndNoAlignmentLog) {
    // Large enough frames and enough of them that the run is still going when the signal arrives.
    const fs::path in = tmp / "in";
    fs::create_directories(in);
    sun_align::synth::write_image(in / "frame_0000.png",
                                  sun_align::synth::make_disc_frame({640, 480}, {320.0, 240.0}, 150.0));
    for (int i = 1; i < 60; ++i)
        fs::copy_file(in / "frame_0000.png", in / ("frame_" + std::to_string(1000 + i) + ".png"));

    bool signalled = false;
    const Outcome r =
        run_driver(tmp, {"--input", in.string(), "--output", (tmp / "out").string(), "--workers", "2"},
                   lumetra::testing::signal_after("Erkennen: ", {SIGINT}, {}, &signalled));
    ASSERT_TRUE(signalled) << "no progress seen:\n" << r.out << r.err;
    EXPECT_EQ(r.exit_code, 130) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Abgebrochen.")) << r.out;
    EXPECT_FALSE(contains(r.out, "Fertig."));
    EXPECT_TRUE(fs::is_directory(tmp / "out"));
    EXPECT_FALSE(fs::exists(tmp / "out" / "alignment_log.csv"));
}

TEST_F(LumetraBatch, ProgressBarOnATerminal) {
    write_series(tmp / "in", 24);
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    constexpr int COLUMNS = 60;  // narrower than the widest bar, so the bar must adapt
    winsize size{};
    size.ws_col = COLUMNS;
    size.ws_row = 24;
    ASSERT_EQ(ioctl(slave, TIOCSWINSZ, &size), 0);
    const int err_fd = open((tmp / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t pid = lumetra::testing::spawn_driver(
        {"--input", (tmp / "in").string(), "--output", (tmp / "out").string()}, slave, err_fd);
    close(slave);
    close(err_fd);
    ASSERT_GT(pid, 0);
    // Read until the child's side closes (EIO), so a full terminal buffer never blocks it; a child that
    // hangs is ended rather than the test.
    std::string text;
    char buf[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            ADD_FAILURE() << "the driver did not finish";
            break;
        }
        if (poll(&p, 1, 200) == 0) continue;
        const ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    close(master);
    EXPECT_EQ(lumetra::testing::wait_exit_code(pid), 0) << read_text(tmp / "stderr.txt");
    EXPECT_TRUE(contains(text, "Fertig."));
    EXPECT_FALSE(contains(text, "Erkennen: 1/24")) << "plain progress lines on a terminal";
    // Each stage ends with its full bar as a line of its own.
    EXPECT_TRUE(contains(text, "] 24/24 100%\r\n")) << text;
    // Split what the terminal shows into the pieces between two clears of the line: no line of a piece
    // holds two bars (a bar appended to the last one is the fault of old), and no bar is wider than the
    // terminal.
    std::vector<std::string> pieces;
    for (std::size_t from = 0;;) {
        const std::size_t clear = text.find("\r\033[K", from);
        pieces.push_back(text.substr(from, clear == std::string::npos ? std::string::npos : clear - from));
        if (clear == std::string::npos) break;
        from = clear + 4;
    }
    EXPECT_GT(pieces.size(), 2u) << "the bar was never redrawn in place:\n" << text;
    for (const auto& piece : pieces) {
        // Log lines may wrap like any text; a bar that wraps can no longer be redrawn in place.
        std::size_t line_start = 0;
        for (std::size_t i = 0; i <= piece.size(); ++i) {
            if (i == piece.size() || piece[i] == '\n' || piece[i] == '\r') {
                const std::string line = piece.substr(line_start, i - line_start);
                const auto bars = [&](const std::string& label) {
                    std::size_t n = 0;
                    for (auto at = line.find(label); at != std::string::npos; at = line.find(label, at + 1))
                        ++n;
                    return n;
                };
                EXPECT_LE(bars("Erkennen ") + bars("Ausrichten "), 1u) << line;
                if (line.rfind("Erkennen ", 0) == 0 || line.rfind("Ausrichten ", 0) == 0) {
                    EXPECT_LT(line.size(), static_cast<std::size_t>(COLUMNS)) << line;
                }
                line_start = i + 1;
            }
        }
    }
}

TEST_F(LumetraBatch, HelpIsGermanWithUnambiguousDefaultsAndExitCodes) {
    const Outcome r = run_driver(tmp, {"--help"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.rfind("Richtet eine Bildserie", 0), 0u) << r.out;
    EXPECT_TRUE(contains(r.out, "Aufruf: lumetra-batch [OPTIONEN]"));
    EXPECT_TRUE(contains(r.out, "--keep-earlier-outputs"));
    EXPECT_TRUE(contains(r.out, "--metadata,--no-metadata"));
    for (const char* code : {"  0 ", "  1 ", "  2 ", "  64 ", "  130 "})
        EXPECT_TRUE(contains(r.out, code)) << code;
    for (const char* english : {"Usage", "OPTIONS", "Options:", "Print this help", "REQUIRED", "{false}",
                                "{true}", " INT", " FLOAT", "POSITIVE", " in ["}) {
        EXPECT_FALSE(contains(r.out, english)) << english << "\n" << r.out;
    }
    // An 80-column terminal would break longer lines mid-word; an umlaut takes two bytes but one column.
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const auto columns = std::count_if(
            line.begin(), line.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
        EXPECT_LT(columns, 80) << line;
    }
    // The program's own words are spelled with their umlauts.
    for (const char* spelled : {"Oberfläche", "Größe", "Auflösung", "JPEG-Qualität"})
        EXPECT_TRUE(contains(r.out, spelled)) << spelled;
    for (const char* ascii : {"Oberflaeche", "Groesse", "Aufloesung", "Qualitaet", " fuer "})
        EXPECT_FALSE(contains(r.out, ascii)) << ascii;
    EXPECT_TRUE(contains(r.out, "--fps ZAHL=25")) << r.out;
}

TEST_F(LumetraBatch, UsageErrorsAreGermanWithExitCode64) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--bogus", "x"}, "Fehler: Unerwartete Argumente: --bogus x\n"},
        {{"extra"}, "Fehler: Unerwartetes Argument: extra\n"},
        {{"--reduce-factor", "3"},
         "Fehler: Ungueltiger Wert fuer --reduce-factor: '3' (erlaubt: {1,2,4,8}).\n"},
        {{"--target", "Auto"}, "Fehler: Ungueltiger Wert fuer --target: 'Auto' (erlaubt: {auto,canvas}).\n"},
        {{"--output-format", "bmp"},
         "Fehler: Ungueltiger Wert fuer --output-format: 'bmp' (erlaubt: {same,tif,png,jpg,fits}).\n"},
        {{"--workers", "viele"}, "Fehler: Ungueltiger Wert fuer --workers: 'viele'.\n"},
        {{"--input"}, "Fehler: Option --input braucht einen Wert.\n"},
        {{"--derotate", "north"},
         "Fehler: Ungueltiger Wert fuer --derotate: 'north' (erlaubt: {off,sky,body}).\n"},
        {{"--location", "40,5,3"}, "Fehler: --location erwartet BREITE,LAENGE in Grad, z.B. 40.42,-3.70\n"},
        {{"--utc-offset", "2"}, "Fehler: --utc-offset erwartet +HH:MM oder -HH:MM, z.B. +02:00\n"},
        // Numbers the command line reads but the job's rules refuse, in the words the window uses too.
        {{"--crop-diameters", "nan"},
         "Fehler: Ausschnitt um das Objekt: die Anzahl Durchmesser muss zwischen 1 und 100 liegen (unter 1 "
         "wird "
         "das Objekt selbst abgeschnitten).\n"},
        {{"--crop-diameters", "inf"},
         "Fehler: Ausschnitt um das Objekt: die Anzahl Durchmesser muss zwischen 1 und 100 liegen (unter 1 "
         "wird "
         "das Objekt selbst abgeschnitten).\n"},
    };
    for (const auto& c : cases) {
        const Outcome r = run_driver(tmp, c.args);
        EXPECT_EQ(r.exit_code, 64) << c.args[0];
        EXPECT_EQ(r.err, c.message + "Hilfe: lumetra-batch --help\n");
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

// Every rule of the job's table, broken on the command line: refused before anything is touched, with the
// table's own message (the window's test runs the same cases through its fields).
TEST_F(LumetraBatch, SettingsRulesAnswerInTheTablesWords) {
    for (const auto& c : lumetra::testing::breach_cases()) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--input", (tmp / "missing").string(), "--output",
                                         (tmp / "out").string()};
        args.insert(args.end(), c.driver_args.begin(), c.driver_args.end());
        const Outcome r = run_driver(tmp, args);
        EXPECT_EQ(r.exit_code, 64);
        EXPECT_EQ(r.err,
                  "Fehler: " + lumetra::testing::expected_breach(c) + "\nHilfe: lumetra-batch --help\n");
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_FALSE(fs::exists(tmp / "out"));
    }
}

// A tripod series turns the run's frames back only with what the frames or the user say about time and
// place; the check then reads the turn that is left off the disc.
TEST_F(LumetraBatch, DerotationTakesTimeAndPlaceFromFramesOrOptions) {
    sun_align::synth::SkySeriesRecipe recipe;
    recipe.n_frames = 5;
    recipe.width = 320;
    recipe.height = 240;
    recipe.r = 80.0;
    recipe.interval = std::chrono::seconds(1800);
    recipe.write_gps = false;
    recipe.write_offset = false;
    sun_align::synth::write_sky_series(tmp / "in", recipe);
    struct Case {
        std::vector<std::string> extra;
        int exit_code;
        std::string expected;  ///< in stdout for a run that ends well, else in stderr
    };
    const std::vector<Case> cases = {
        {{"--derotate", "sky", "--location", "40,0"}, 1, "'sky_0001.jpg' nennt keine Zeitzone"},
        {{"--derotate", "sky", "--utc-offset=+02:00"}, 1, "'sky_0001.jpg' nennt keinen Aufnahmeort"},
        // Refused with the other settings the run cannot use, before any frame is read.
        {{"--derotate", "body", "--body", "moon", "--location", "40,0", "--utc-offset", "+02:00"},
         64,
         "gibt es nur f\u00fcr die Sonne"},
        {{"--derotate", "sky", "--location", "40,0", "--utc-offset", "+02:00", "--verify"},
         0,
         "Restdrehung gegen das erste Bild: Median "},
        // A negative offset goes with "=", or the option parser takes it for an option of its own (at
        // 120 degrees west the camera's 13:00 at -08:00 is midday there too).
        {{"--derotate", "sky", "--location", "40,-120", "--utc-offset=-08:00"},
         0,
         "Bildfeld-Drehung: 0.0\u00b0"},
        // The offset typed wrong puts the frames at night: the sun stands below the horizon.
        {{"--derotate", "sky", "--location", "40,0", "--utc-offset=+14:00"},
         1,
         "\u00b0 unter dem Horizont von 40.00\u00b0 N, 0.00\u00b0 O"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        fs::remove_all(tmp / "out");
        std::vector<std::string> args = {"--input", (tmp / "in").string(), "--output",
                                         (tmp / "out").string()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Outcome r = run_driver(tmp, args);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_TRUE(contains(c.exit_code == 0 ? r.out : r.err, c.expected)) << r.out << r.err;
        EXPECT_EQ(fs::exists(tmp / "out" / "rotation_log.csv"), c.exit_code == 0);
        if (c.exit_code != 0) {
            EXPECT_FALSE(contains(r.out, "Schritt 1/2")) << "the run started";
        }
    }
}

}  // namespace
