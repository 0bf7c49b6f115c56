// The driver under attack: more threads than the system gives, signals that end it, frames that cannot be
// read. Each case runs the program itself as a child process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "driver_process.hpp"
#include "sky_series.hpp"
#include "sun_align/pipeline.hpp"
#include "sun_align/run_outputs.hpp"
#include "synthetic.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

using lumetra::testing::contains;
using lumetra::testing::read_text;
using Outcome = lumetra::testing::DriverOutcome;

fs::path driver() { return lumetra::testing::batch_driver(); }

/// Runs the driver, optionally under an address-space limit; `signals` are sent one after another once
/// stdout shows `after`, `gap` apart.
Outcome run_driver(const TempDir& tmp, const std::vector<std::string>& args,
                   std::optional<rlim_t> address_space = std::nullopt, const std::string& after = {},
                   const std::vector<int>& signals = {},
                   std::chrono::milliseconds gap = std::chrono::milliseconds(0)) {
    lumetra::testing::WhileRunning act;
    if (!signals.empty()) act = lumetra::testing::signal_after(after, signals, gap);
    return lumetra::testing::run_driver(tmp.path(), args, act, address_space);
}

// The folder's lock file is no temporary: a program killed outright leaves it, and the next run takes it
// over (the system let go of the lock with the process). The record lists what a cut run left.
std::vector<std::string> stray_files(const fs::path& dir) {
    std::vector<std::string> stray;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (name == sun_align::OUTPUT_LOCK_NAME || name == sun_align::OUTPUT_RECORD_NAME) continue;
        if (name.rfind(".", 0) == 0 || contains(name, ".tmp")) stray.push_back(name);
    }
    return stray;
}

class LumetraBatchHardening : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(driver())) GTEST_SKIP() << "driver not built: " << driver();
    }
    void write_series(int n, cv::Size size = {160, 120}) {
        sun_align::synth::SeriesRecipe recipe;
        recipe.n_frames = n;
        recipe.width = size.width;
        recipe.height = size.height;
        recipe.r = size.height / 4.0;
        recipe.start_cx = size.width / 2.0;
        recipe.start_cy = size.height / 2.0;
        recipe.velocity_x = 0.2;
        sun_align::synth::write_series(tmp / "in", recipe);
    }
    std::vector<std::string> io(const std::vector<std::string>& more = {}) const {
        std::vector<std::string> args = {"--input", (tmp / "in").string(), "--output",
                                         (tmp / "out").string()};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    TempDir tmp;
};

TEST_F(LumetraBatchHardening, VersionIsTheProjectsVersion) {
    const Outcome r = run_driver(tmp, {"--version"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "lumetra-batch " + std::string(LUMETRA_PROJECT_VERSION) + "\n");
}

// Too many threads, or threads the system refuses: a clear error after the second log line, exit 1,
// never std::terminate.
TEST_F(LumetraBatchHardening, ThreadsThatCannotStartEndTheRunWithAnError) {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer reserves far more address space than the limit this test sets for the driver.
    GTEST_SKIP() << "the address-space limit cannot hold an AddressSanitizer build";
#endif
    write_series(3);
    const Outcome too_many = run_driver(tmp, io({"--workers", "40000"}));
    EXPECT_EQ(too_many.exit_code, 1) << too_many.err;
    EXPECT_TRUE(contains(too_many.err, "höchstens " + std::to_string(sun_align::MAX_WORKERS)))
        << too_many.err;
    EXPECT_TRUE(contains(too_many.out, "(Downsample 1/1, 40000 Threads) ...\n")) << too_many.out;

    // Room for the program and a few dozen thread stacks, not for the largest count allowed.
    const Outcome refused =
        run_driver(tmp, io({"--workers", std::to_string(sun_align::MAX_WORKERS)}), rlim_t{1200} << 20);
    EXPECT_EQ(refused.signal, 0) << "ended by a signal: " << refused.err;
    EXPECT_EQ(refused.exit_code, 1) << refused.err;
    EXPECT_TRUE(contains(refused.err, "Das System hat nur ")) << refused.err;
    EXPECT_FALSE(contains(refused.err, "terminate"));
}

// However the program is ended while it writes, no temporary file outlives it.
TEST_F(LumetraBatchHardening, NoTemporaryFileOutlivesTheProgram) {
    write_series(40, {800, 600});
    struct Case {
        const char* name;
        std::vector<int> signals;
    };
    for (const Case& c : {Case{"SIGTERM", {SIGTERM}}, Case{"double Ctrl-C", {SIGINT, SIGINT}},
                          Case{"closed terminal", {SIGHUP}}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(tmp / "out");
        const Outcome r = run_driver(tmp, io({"--workers", "2"}), std::nullopt, "Ausrichten: ", c.signals,
                                     std::chrono::milliseconds(1));
        EXPECT_NE(r.exit_code, 0) << "the run was meant to be interrupted:\n" << r.out;
        EXPECT_TRUE(stray_files(tmp / "out").empty()) << stray_files(tmp / "out").front();
    }
}

// Frames that cannot be read: named on their own line, and the exit code says not every frame came out.
TEST_F(LumetraBatchHardening, UnreadableFramesAreNamedAndExitWith2) {
    write_series(8);
    std::ofstream(tmp / "in" / "leer.jpg").flush();
    std::ofstream(tmp / "in" / "rauschen.jpg", std::ios::binary) << std::string(500, 'x');
    fs::create_directory(tmp / "in" / "ordner.jpg");
    const Outcome r = run_driver(tmp, io({"--workers", "2"}));
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    for (const char* name : {"leer.jpg", "rauschen.jpg", "ordner.jpg"}) {
        EXPECT_TRUE(contains(r.out, std::string("  nicht lesbar: ") + name + " (")) << name << "\n" << r.out;
    }
    EXPECT_TRUE(contains(r.out, "Zusammenfassung: 11 Bilder, 8 gespeichert, 0 Fehler")) << r.out;
}

// The film's and the plot's paths go through the run's guard before the detection: refused with the reason,
// exit 1, nothing of the input touched, nothing opened as an address.
TEST_F(LumetraBatchHardening, FilmPathsAreRefusedBeforeTheRun) {
    write_series(4);
    fs::create_directories(tmp / "out");
    const auto before = read_text(tmp / "in" / "frame_0001.png");
    struct Case {
        const char* what;
        fs::path video;
        const char* refusal;
        bool before_detection;  ///< else once the frames are planned, still before any is written
    };
    const Case cases[] = {
        {"a source frame", tmp / "in" / "frame_0001.png", "Originalbild", true},
        {"the run's log", tmp / "out" / "alignment_log.csv", "das Protokoll", true},
        {"a planned frame", tmp / "out" / "1_frame_0001.png", "ausgerichtetes Bild", false},
        {"a device", "/dev/full", "keine gewöhnliche Datei", true},
        {"a folder", tmp / "in", "ist ein Ordner", true},
        {"a file: address", "file:" + (tmp / "out" / "f.mp4").string(), "Adresse (URL)", true},
        {"a network address", "tcp://127.0.0.1:9/f.mp4", "Adresse (URL)", true},
        {"a missing folder", tmp / "fehlt" / "f.mp4", "fehlt", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome r = run_driver(tmp, io({"--workers", "2", "--video", c.video.string()}));
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        EXPECT_TRUE(contains(r.err, c.refusal)) << r.err;
        EXPECT_EQ(contains(r.out, "Schritt 1/2"), !c.before_detection) << r.out;
        EXPECT_FALSE(fs::exists(tmp / "out" / "1_frame_0001.png"));
        EXPECT_EQ(read_text(tmp / "in" / "frame_0001.png"), before);
    }
    struct stat st {};
    EXPECT_TRUE(::stat("/dev/full", &st) == 0 && S_ISCHR(st.st_mode));
}

// The film of large frames is at most 4K on the longer side unless the full size is asked for.
TEST_F(LumetraBatchHardening, FilmOfLargeFramesIsLimitedUnlessFullSizeIsAsked) {
    write_series(3, {3900, 1300});
    struct Case {
        std::vector<std::string> extra;
        const char* size;
    };
    const Case cases[] = {{{}, "3840x1280"}, {{"--video-full-size"}, "3900x1300"}};
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--workers", "2",       "--reduce-factor",
                                         "4",         "--video", (tmp / "out" / "film.mp4").string()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Outcome r = run_driver(tmp, io(args));
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, std::string("(3 Bilder, ") + c.size)) << r.out;
    }
}

// Links planted where the film, its old temporary name and the plot go are replaced or left, never followed.
TEST_F(LumetraBatchHardening, LinksAtTheFilmAndPlotAreNotFollowed) {
#ifndef LUMETRA_WITH_PLOT
    GTEST_SKIP() << "the driver was built without the plot (no Qt)";
#endif
    write_series(4);
    fs::create_directories(tmp / "out");
    std::ofstream(tmp / "victim", std::ios::binary) << "V";
    fs::create_symlink(tmp / "victim", tmp / "out" / "film.mp4.part");
    fs::create_symlink(tmp / "victim", tmp / "out" / "alignment_plot.png");
    const Outcome r =
        run_driver(tmp, io({"--workers", "2", "--plot", "--video", (tmp / "out" / "film.mp4").string()}));
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(read_text(tmp / "victim"), "V");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(tmp / "out" / "film.mp4")));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(tmp / "out" / "alignment_plot.png")));
    EXPECT_TRUE(fs::is_symlink(tmp / "out" / "film.mp4.part"));
}

// Killed twice during the film: no temporary file of the film stays behind.
TEST_F(LumetraBatchHardening, DoubleCtrlCDuringTheFilmLeavesNoTemporaryFile) {
    write_series(40, {800, 600});
    const Outcome r = run_driver(tmp, io({"--workers", "2", "--video", (tmp / "out" / "film.mp4").string()}),
                                 std::nullopt, "Video: ", {SIGINT, SIGINT}, std::chrono::milliseconds(1));
    EXPECT_NE(r.exit_code, 0) << "the film was meant to be interrupted:\n" << r.out;
    const std::vector<std::string> stray = stray_files(tmp / "out");
    EXPECT_TRUE(stray.empty()) << stray.front();
    EXPECT_FALSE(fs::exists(tmp / "out" / "film.mp4"));
    EXPECT_FALSE(fs::exists(tmp / "out" / "film.mp4.part"));
}

// Lost frames outrank a missing film; a series of which no frame could be read says so; a cancel before
// any frame was saved does not claim saved frames.
TEST_F(LumetraBatchHardening, ExitCodesAndEndingsSayWhatHappened) {
    write_series(4);
    std::ofstream(tmp / "in" / "rauschen.jpg", std::ios::binary) << std::string(500, 'x');
    // The film's folder exists but takes no new file: the film fails after the frames.
    const Outcome film_lost = run_driver(tmp, io({"--workers", "2", "--video", "/proc/self/film.mp4"}));
    EXPECT_EQ(film_lost.exit_code, 2) << film_lost.out << film_lost.err;
    EXPECT_TRUE(contains(film_lost.err, "Video nicht geschrieben")) << film_lost.err;

    fs::create_directories(tmp / "kaputt");
    std::ofstream(tmp / "kaputt" / "a.jpg", std::ios::binary) << std::string(500, 'x');
    std::ofstream(tmp / "kaputt" / "b.png", std::ios::binary) << "kein Bild";
    const Outcome none_read = run_driver(
        tmp, {"--input", (tmp / "kaputt").string(), "--output", (tmp / "out2").string(), "--workers", "2"});
    EXPECT_EQ(none_read.exit_code, 1);
    EXPECT_TRUE(contains(none_read.err, "Keines der 2 Bilder konnte gelesen werden")) << none_read.err;
    EXPECT_FALSE(contains(none_read.err, "Sonne erkannt")) << none_read.err;
}

TEST_F(LumetraBatchHardening, CancelBeforeAnyFrameWasSavedSaysSo) {
    write_series(40, {800, 600});
    const Outcome r = run_driver(tmp, io({"--workers", "2"}), std::nullopt, "Erkennen: ", {SIGINT});
    EXPECT_EQ(r.exit_code, 130) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Abgebrochen. Es wurde noch kein Bild gespeichert.")) << r.out;
    EXPECT_FALSE(contains(r.out, "Bereits gespeicherte Bilder bleiben")) << r.out;
}

// A pipe among the frames in every mode that reads capture times: named as unreadable, the rest aligned,
// exit 2 (before, --derotate waited in the pipe's open until a signal, then exited 1).
TEST_F(LumetraBatchHardening, PipeAmongTheFramesIsUnreadableInEveryMode) {
    sun_align::synth::SkySeriesRecipe recipe;
    recipe.n_frames = 5;
    recipe.width = 200;
    recipe.height = 150;
    recipe.r = 40.0;
    recipe.interval = std::chrono::seconds(60);
    sun_align::synth::write_sky_series(tmp / "in", recipe);
    ASSERT_EQ(::mkfifo((tmp / "in" / "zz.jpg").c_str(), 0644), 0);
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{}, {"--derotate", "sky"}, {"--total-eclipse"}}) {
        SCOPED_TRACE(mode.empty() ? "plain" : mode.front());
        fs::remove_all(tmp / "out");
        std::vector<std::string> args = {"--workers", "2"};
        args.insert(args.end(), mode.begin(), mode.end());
        const Outcome r = run_driver(tmp, io(args));
        EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "  nicht lesbar: zz.jpg (keine gewöhnliche Datei")) << r.out;
        EXPECT_TRUE(contains(r.out, "Zusammenfassung: 6 Bilder, 5 gespeichert, 0 Fehler")) << r.out;
    }
}

}  // namespace
