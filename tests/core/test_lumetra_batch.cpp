// The headless driver as a user runs it: a child process with its exit code, its output and its files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "sun_align/text_format.hpp"
#include "synthetic.hpp"
#include "temp_dir.hpp"

// POSIX leaves the declaration of this variable to the program. It is handed to posix_spawn so
// that the child inherits the environment of the test.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// The folder is fixed when the tests are compiled, so they run the driver of that build and not
// one found through PATH.
fs::path driver() { return fs::path(LUMETRA_TOOLS_BUILD_DIR) / "lumetra_batch"; }

// A missing file gives an empty string. It is also called while the driver is still writing and
// then returns what has arrived so far.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Filled in after the child has ended, so both texts are complete. An exit code of -1 also stands
// for a child that never started.
struct Outcome {
    int exit_code = -1;  // -1 when the child did not exit normally
    std::string out;
    std::string err;
};

// Starts the driver with a clean signal state and the given descriptors as stdout and stderr.
pid_t spawn_driver(const std::vector<std::string>& args, int out_fd, int err_fd) {
    std::vector<std::string> argv_text = {driver().string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into argv_text, which therefore must not grow or shrink from here until
    // the spawn call; moving its strings would leave the pointers dangling.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With an empty standard input the driver can never wait for the keyboard of whoever runs the
    // tests.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t sigint;
    sigemptyset(&sigint);
    sigaddset(&sigint, SIGINT);
    // A blocked or ignored signal stays so across the start of a new program, and test runners may
    // themselves run with SIGINT ignored. Without the empty mask and the default action the Ctrl-C
    // test could send a signal that has no effect.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &sigint);
    // The mask and the default action take effect only through these flags; the two calls above
    // merely store them.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns its error number instead of setting errno, and after a failure pid has
    // no defined value, hence the explicit -1.
    return rc == 0 ? pid : -1;
}

int exit_code_of(pid_t pid) {
    int status = 0;
    // A signal caught by the test process may interrupt the wait; only then is it repeated.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// Runs the driver to its end with stdout and stderr in files; `while_running` may act on the child.
Outcome run_driver(const TempDir& tmp, const std::vector<std::string>& args,
                   const std::function<void(pid_t, const fs::path& out_file)>& while_running = {}) {
    const fs::path out_file = tmp / "stdout.txt";
    const fs::path err_file = tmp / "stderr.txt";
    // Files instead of pipes: the driver never blocks on a full pipe, and the callback can read
    // along at any time. O_TRUNC clears the output of an earlier run in the same folder.
    const int out_fd = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t pid = spawn_driver(args, out_fd, err_fd);
    close(out_fd);
    close(err_fd);
    Outcome o;
    // A pid of -1 must not go any further: waitpid would take it to mean any child, and kill would
    // address every process it may reach.
    if (pid < 0) {
        ADD_FAILURE() << "cannot start " << driver();
        return o;
    }
    // Runs between start and wait. The callback should leave the child unreaped, because the exit
    // code is collected on the next line.
    if (while_running) while_running(pid, out_file);
    o.exit_code = exit_code_of(pid);
    o.out = read_text(out_file);
    o.err = read_text(err_file);
    return o;
}

// A slow, steady drift the plausibility filter accepts throughout.
void write_series(const fs::path& dir, int n) {
    sun_align::synth::SeriesRecipe recipe;
    recipe.n_frames = n;
    recipe.velocity_x = 0.2;
    recipe.velocity_y = 0.1;
    sun_align::synth::write_series(dir, recipe);
}

// Each test gets its own object and thus its own empty folder, which also takes the two output
// files of run_driver.
class LumetraBatch : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so a build without the tools reports
        // skipped tests instead of failures.
        if (!fs::exists(driver())) GTEST_SKIP() << "driver not built: " << driver();
    }
    TempDir tmp;
};

TEST_F(LumetraBatch, HelpNamesEveryRunOption) {
    const Outcome r = run_driver(tmp, {"--help"});
    EXPECT_EQ(r.exit_code, 0);
    // The on/off options are searched as one text with both spellings, so a help page that lost
    // the negative form would fail.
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
    // Lies outside the output folder on purpose; the last check can then tell a log that was
    // redirected from one written in both places.
    const fs::path csv = tmp / "protokoll.csv";
    const Outcome r = run_driver(
        tmp, {"--input", (tmp / "in").string(), "--output", (tmp / "out").string(), "--target", "auto",
              "--no-sequential-names", "--csv-log", csv.string(), "--workers", "2", "--verify"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "\nFertig.\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Schritt 1/2: Sonne erkennen (Downsample 1/1, 2 Threads) ...\n"));
    EXPECT_TRUE(contains(r.out, "Erkennen: 6/6\n"));
    EXPECT_TRUE(contains(r.out, "Ausrichten: 6/6\n"));
    // Standard output is a file here, so progress has to come as plain lines without redrawing.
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

TEST_F(LumetraBatch, MissingInputFolderFailsWithTheRunsError) {
    const fs::path missing = tmp / "gibt es nicht";
    const Outcome r = run_driver(tmp, {"--input", missing.string(), "--output", (tmp / "out").string()});
    EXPECT_NE(r.exit_code, 0);
    // -1 would mean death by a signal. The driver has to report the error and exit by itself.
    EXPECT_NE(r.exit_code, -1);
    EXPECT_TRUE(contains(r.err, "Keine Bilder in '" + missing.string() + "' gefunden.")) << r.err;
    EXPECT_FALSE(contains(r.out, "Fertig."));
    // The input is checked before the output folder is made, so a mistyped path leaves nothing
    // behind.
    EXPECT_FALSE(fs::exists(tmp / "out"));
}

TEST_F(LumetraBatch, CtrlCCancelsWithExitCode130AndNoAlignmentLog) {
    // Large enough frames and enough of them that the run is still going when the signal arrives.
    const fs::path in = tmp / "in";
    fs::create_directories(in);
    sun_align::synth::write_image(in / "frame_0000.png",
                                  sun_align::synth::make_disc_frame({640, 480}, {320.0, 240.0}, 150.0));
    // Drawing once and copying 59 times is quicker than drawing 60 frames. Adding 1000 keeps the
    // number at four digits: frame_1001 to frame_1059.
    for (int i = 1; i < 60; ++i)
        fs::copy_file(in / "frame_0000.png", in / ("frame_" + std::to_string(1000 + i) + ".png"));

    bool signalled = false;
    const Outcome r =
        run_driver(tmp, {"--input", in.string(), "--output", (tmp / "out").string(), "--workers", "2"},
                   [&](pid_t pid, const fs::path& out_file) {
                       const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                       while (std::chrono::steady_clock::now() < deadline) {
                           // Capital E and colon single out the progress line; the heading "Sonne
                           // erkennen" does not match. By then the driver is at work, so the
                           // signal hits a running job.
                           if (contains(read_text(out_file), "Erkennen: ")) {
                               signalled = kill(pid, SIGINT) == 0;
                               return;
                           }
                           // A nonzero result means the child has already ended. signalled stays
                           // false, and the ASSERT below stops the test before the exit code is
                           // looked at.
                           if (waitpid(pid, nullptr, WNOHANG) != 0) return;
                           std::this_thread::sleep_for(std::chrono::milliseconds(2));
                       }
                   });
    ASSERT_TRUE(signalled) << "no progress seen:\n" << r.out << r.err;
    // 130 is 128 + 2, the shell convention for SIGINT. The driver must return it from a normal
    // exit; if the signal killed it, exit_code_of would give -1.
    EXPECT_EQ(r.exit_code, 130) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Abgebrochen.")) << r.out;
    EXPECT_FALSE(contains(r.out, "Fertig."));
    EXPECT_TRUE(fs::is_directory(tmp / "out"));
    EXPECT_FALSE(fs::exists(tmp / "out" / "alignment_log.csv"));
}

TEST_F(LumetraBatch, ProgressBarOnATerminal) {
    write_series(tmp / "in", 4);
    // A pseudo-terminal makes the driver believe it writes to a screen. O_NOCTTY keeps the test
    // process from taking it as its controlling terminal.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // Access has to be granted and the lock removed before the other side can be opened.
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    const int err_fd = open((tmp / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t pid =
        spawn_driver({"--input", (tmp / "in").string(), "--output", (tmp / "out").string()}, slave, err_fd);
    // The parent must give up its copy: while any descriptor for this side is open, the read below
    // never reports the end.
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
        // Waits at most 200 ms at a time, so the deadline is checked even when the driver prints
        // nothing.
        if (poll(&p, 1, 200) == 0) continue;
        const ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // End of output: the error after the child's side has closed, or a read of zero bytes.
            break;
        }
    }
    close(master);
    // Also collects a child killed at the deadline, so no dead process is left behind.
    EXPECT_EQ(exit_code_of(pid), 0) << read_text(tmp / "stderr.txt");
    EXPECT_TRUE(contains(text, "\r\033[K")) << text;  // the bar is redrawn in place
    EXPECT_TRUE(contains(text, "[########################################] 4/4")) << text;
    EXPECT_FALSE(contains(text, "Erkennen: 1/4")) << "plain progress lines on a terminal";
    EXPECT_TRUE(contains(text, "Fertig."));
}

}  // namespace
