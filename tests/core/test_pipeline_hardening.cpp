// A run under attack from its own callers and from the folder it writes to: a callback that fails, links
// planted where temporary files go, two runs into one folder.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "pipeline_harness.hpp"
#include "sun_align/pipeline.hpp"
#include "temp_dir.hpp"

namespace sun_align {
namespace {

using namespace testing_support;

/// Counts the files opened inside one folder while it lives (inotify), to see how many frames a run read.
class OpenCounter {
  public:
    explicit OpenCounter(const fs::path& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) ::inotify_add_watch(fd_, dir.c_str(), IN_OPEN);
    }
    ~OpenCounter() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenCounter(const OpenCounter&) = delete;
    OpenCounter& operator=(const OpenCounter&) = delete;

    bool ok() const { return fd_ >= 0; }
    int opened() {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) return count_;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((e->mask & IN_OPEN) != 0 && e->len > 0) ++count_;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }

  private:
    int fd_;
    int count_ = 0;
};

class PipelineHardening : public testing::Test {
  protected:
    void make_series(int n) { synth::write_series(input(), small_series(n)); }
    fs::path input() const { return tmp_ / "in"; }
    PipelineOptions options(const fs::path& output, int workers = 1) const {
        PipelineOptions o;
        o.input_dir = input();
        o.output_dir = output;
        o.workers = workers;
        return o;
    }
    static int frames_in(const fs::path& dir) {
        int n = 0;
        for (const auto& name : entry_names(dir))
            n += name.size() > 4 && name.substr(name.size() - 4) == ".png";
        return n;
    }
    static std::vector<std::string> stray_files(const fs::path& dir) {
        std::vector<std::string> stray;
        for (const auto& name : entry_names(dir)) {
            if (name == OUTPUT_RECORD_NAME)
                continue;  // the record a completed run leaves, not a temporary file
            if (name.find(".tmp") != std::string::npos || name.rfind(".", 0) == 0) stray.push_back(name);
        }
        return stray;
    }

    TempDir tmp_;
};

// A callback that fails ends the stage without first running the tasks still queued: stage 1 reads no
// further frame, stage 2 writes no further frame.
TEST_F(PipelineHardening, CallbackErrorDoesNotWaitForTheQueuedStage) {
    constexpr int n = 40;
    make_series(n);
    struct Case {
        const char* stage;
        bool fail_in_preview;
    };
    for (const Case c : {Case{"detect", true}, Case{"align", false}}) {
        SCOPED_TRACE(c.stage);
        const fs::path out = tmp_ / (std::string("out_") + c.stage);
        PipelineOptions o = options(out);
        if (c.fail_in_preview) {
            o.preview_cb = [](const fs::path&, double, double, double) {
                throw std::runtime_error("Vorschau kaputt");
            };
        } else {
            o.progress_cb = [](const std::string& stage, int, int) {
                if (stage == "align") throw std::runtime_error("Fortschritt kaputt");
            };
        }
        OpenCounter opens(input());
        ASSERT_TRUE(opens.ok());
        const RunRecord r = run_recorded(o);
        ASSERT_TRUE(r.error);
        EXPECT_NE(r.error->find("kaputt"), std::string::npos) << *r.error;
        if (c.fail_in_preview) {
            // The worker runs ahead of the calling thread for a while, on a busy machine a few frames.
            EXPECT_LT(opens.opened(), n / 2) << "stage 1 went on reading frames after the error";
        } else {
            EXPECT_LT(frames_in(out), n / 2) << "stage 2 went on writing frames after the error";
        }
        EXPECT_TRUE(stray_files(out).empty());
    }
}

// A link planted at a name the run might use for its temporary files never leads a write elsewhere; the
// old fixed names are not used at all.
TEST_F(PipelineHardening, PlantedLinksAreReplacedNeverFollowed) {
    make_series(6);
    const auto sources = digest_files(input());
    const fs::path out = tmp_ / "out";
    fs::create_directories(out);
    const fs::path victim = input() / "frame_0001.png";
    // (A link at a final name is refused before the run starts: it resolves to a source frame.)
    for (const char* name : {".alignment_log.csv.tmp", ".1_frame_0002.png.tmp", ".lumetra.tmp"}) {
        fs::create_symlink(victim, out / name);
    }
    const RunRecord r = run_recorded(options(out, 2));
    ASSERT_TRUE(r.summary) << (r.error ? *r.error : "cancelled");
    EXPECT_EQ(r.summary->n_ok, 6);
    EXPECT_EQ(digest_files(input()), sources) << "a write went through a planted link";
    EXPECT_FALSE(fs::is_symlink(out / "alignment_log.csv"));
    EXPECT_EQ(read_bytes(out / "alignment_log.csv").rfind("index,source_file,", 0), 0u);
    EXPECT_TRUE(fs::is_symlink(out / ".alignment_log.csv.tmp")) << "a fixed temporary name is still in use";
}

// Two runs into one folder at once: one holds the folder, the other is refused before it decodes a frame,
// naming the process that holds it (or both complete, one after the other); the folder holds one run's
// whole frames and one whole alignment log, nothing else.
TEST_F(PipelineHardening, TwoRunsIntoOneFolderNeverMix) {
    make_series(12);
    const fs::path out = tmp_ / "out";
    auto first = std::async(std::launch::async, [&] { return run_recorded(options(out, 2)); });
    const RunRecord second = run_recorded(options(out, 2));
    const RunRecord one = first.get();
    int completed = 0;
    for (const RunRecord* r : {&one, &second}) {
        if (r->summary) {
            ++completed;
            EXPECT_EQ(r->summary->n_ok, 12);
            EXPECT_EQ(r->summary->n_fail, 0);
        } else {
            ASSERT_TRUE(r->error);
            EXPECT_NE(r->error->find("wird gerade von einem anderen Lauf benutzt (Prozess "),
                      std::string::npos)
                << *r->error;
            EXPECT_EQ(r->progress_count("detect"), 0);
        }
    }
    EXPECT_GE(completed, 1);
    const OutputCheck check = check_output_folder(out, cv::Size(160, 120));
    EXPECT_EQ(check.frames, 12);
    EXPECT_TRUE(check.has_log);
    EXPECT_TRUE(stray_files(out).empty());
}

// The alignment log through a path that only resolves once the output folder exists, or onto one of this
// run's own output frames: refused, and nothing of the input changes.
TEST_F(PipelineHardening, AlignmentLogNeverReplacesASourceOrAnOutputFrame) {
    make_series(6);
    const auto sources = digest_files(input());
    fs::create_directory_symlink(input(), tmp_ / "link_in");
    struct Case {
        const char* name;
        fs::path output;
        fs::path csv_log;
        const char* refusal;
    };
    const Case cases[] = {
        {"through a folder made by the run and a link", tmp_ / "newdir",
         tmp_ / "newdir" / ".." / "link_in" / "frame_0001.png", "Originalbild"},
        {"onto a planned output", tmp_ / "out", tmp_ / "out" / "3_frame_0003.png", "dieses Laufs"},
        {"onto a planned output through a link", tmp_ / "out2",
         tmp_ / "link_in" / ".." / "out2" / "1_frame_0001.png", "dieses Laufs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PipelineOptions o = options(c.output, 2);
        o.csv_log = c.csv_log;
        const RunRecord r = run_recorded(o);
        ASSERT_TRUE(r.error) << "the run completed";
        EXPECT_NE(r.error->find("Protokoll-Datei"), std::string::npos) << *r.error;
        EXPECT_NE(r.error->find(c.refusal), std::string::npos) << *r.error;
        EXPECT_EQ(r.progress_count("align"), 0) << "refused only after the frames were written";
        EXPECT_EQ(digest_files(input()), sources);
    }
}

// Frames that cannot be read reach the caller as data, apart from the implausible ones, with the reason.
TEST_F(PipelineHardening, UnreadableFramesAreListedWithTheirReason) {
    make_series(8);
    std::ofstream(input() / "a_empty.png", std::ios::binary).flush();
    std::ofstream(input() / "b_noise.jpg", std::ios::binary) << std::string(3000, '\x5a');
    fs::create_directory(input() / "c_folder.jpg");
    const std::string png = read_bytes(input() / "frame_0001.png");
    std::ofstream(input() / "d_broken.png", std::ios::binary) << png.substr(0, 60) << std::string(200, '\0');
    const RunRecord r = run_recorded(options(tmp_ / "out", 2));
    ASSERT_TRUE(r.summary) << (r.error ? *r.error : "cancelled");
    const auto& bad = r.summary->unreadable;
    ASSERT_EQ(bad.size(), 4u);
    const char* names[] = {"a_empty.png", "b_noise.jpg", "c_folder.jpg", "d_broken.png"};
    for (std::size_t k = 0; k < bad.size(); ++k) {
        SCOPED_TRACE(names[k]);
        EXPECT_EQ(bad[k].index, static_cast<int>(k));
        EXPECT_EQ(bad[k].path.filename(), names[k]);
        EXPECT_FALSE(bad[k].reason.empty());
    }
    EXPECT_EQ(r.summary->n_bad, 4);  // the log's counts stay as they were
    EXPECT_EQ(r.summary->n_ok, 8);
    EXPECT_TRUE(r.summary->failed.empty());
}

// In a child process: the run as an ordinary user (root reads every folder); exits 0 when it failed
// without creating the output folder, and prints its error.
[[noreturn]] void run_as_nobody(const PipelineOptions& o) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::exit(4);
    try {
        run_pipeline(o);
    } catch (const Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        std::exit(fs::exists(o.output_dir) ? 5 : 0);
    }
    std::exit(3);
}

// A folder that exists but cannot be listed says so; a missing one still holds no frames.
TEST_F(PipelineHardening, UnreadableInputFolderSaysSo) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    make_series(3);
    fs::permissions(input(), fs::perms::owner_write | fs::perms::owner_exec | fs::perms::others_exec |
                                 fs::perms::others_write);
    fs::permissions(tmp_.path(), fs::perms::all);
    // The child of a thread-safe death test runs the test again in a folder of its own: no path here.
    EXPECT_EXIT(run_as_nobody(options(tmp_ / "out")), testing::ExitedWithCode(0),
                "Eingabe-Ordner '.*/in' kann nicht gelesen werden: keine Berechtigung");
    fs::permissions(input(), fs::perms::owner_all);
}

// Output "in/sub/.." with the names kept is the input folder: refused before "sub" is created.
TEST_F(PipelineHardening, OutputThroughAMissingSubfolderOfTheInputIsRefusedFirst) {
    make_series(3);
    fs::create_directory_symlink(input(), tmp_ / "L");
    PipelineOptions o = options(input() / "sub" / "..");
    o.input_dir = tmp_ / "L";
    o.sequential_names = false;
    const RunRecord r = run_recorded(o);
    ASSERT_TRUE(r.error);
    EXPECT_NE(r.error->find("ist der Eingabe-Ordner"), std::string::npos) << *r.error;
    EXPECT_TRUE(r.log.empty());
    EXPECT_FALSE(fs::exists(input() / "sub"));
}

}  // namespace
}  // namespace sun_align
