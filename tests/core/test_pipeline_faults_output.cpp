// Faults on the output side of a run: an output folder that cannot be made or written to, a full disk,
// an alignment log that cannot be written, output names that already exist, and an output folder that is
// the input folder. In every case the source frames stay byte-identical, no partial or temporary file
// remains, and a failure is never reported as success.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include "output_check.hpp"
#include "pipeline_harness.hpp"
#include "sun_align/pipeline.hpp"
#include "synthetic.hpp"
#include "temp_dir.hpp"

namespace sun_align {
namespace {

using namespace testing_support;

constexpr int N_FRAMES = 6;
const cv::Size FRAME_SIZE(160, 120);

class PipelineFaults : public testing::Test {
  protected:
    void SetUp() override {
        synth::write_series(input(), small_series(N_FRAMES));
        sources_ = digest_files(input());
    }
    void TearDown() override { EXPECT_EQ(digest_files(input()), sources_) << "a source frame changed"; }

    fs::path input() const { return tmp_ / "in"; }
    PipelineOptions options(const fs::path& output) const {
        PipelineOptions o;
        o.input_dir = input();
        o.output_dir = output;
        o.workers = 2;
        return o;
    }
    static void write_text(const fs::path& p, const std::string& text) {
        std::ofstream(p, std::ios::binary) << text;
    }

    TempDir tmp_;
    std::map<std::string, std::uint64_t> sources_;
};

std::string line1(const fs::path& input) {
    return "Gefunden: " + std::to_string(N_FRAMES) + " Bilder in '" + path_text(input) + "'";
}

TEST_F(PipelineFaults, OutputFolderThatCannotBeCreatedEndsTheRunAfterTheFirstLine) {
    write_text(tmp_ / "a_file", "not a folder");
    // chmod does not stop root (the CI runs as root), so the refusals here hold for every user: a path
    // below a regular file, a regular file itself, and a folder inside /proc.
    const std::vector<fs::path> outputs = {tmp_ / "a_file" / "out", tmp_ / "a_file",
                                           "/proc/lumetra_no_such_output_" + std::to_string(::getpid())};
    for (const auto& output : outputs) {
        SCOPED_TRACE(path_text(output));
        const RunRecord r = run_recorded(options(output));
        ASSERT_TRUE(r.error);
        EXPECT_EQ(
            r.error->rfind("Ausgabe-Ordner '" + path_text(output) + "' konnte nicht angelegt werden: ", 0),
            0u)
            << *r.error;
        EXPECT_EQ(r.log, std::vector<std::string>{line1(input())});
        EXPECT_TRUE(r.progress.empty());
        EXPECT_EQ(read_bytes(tmp_ / "a_file"), "not a folder");
        EXPECT_FALSE(fs::exists(output / "alignment_log.csv"));
    }
    EXPECT_EQ(entry_names(tmp_.path()), (std::vector<std::string>{"a_file", "in"}));
}

// An existing folder that takes no new file, even from root: the run stops before it decodes a frame, with
// the file system's reason in German (before, every frame was decoded and failed, and the progress line
// read "6/6 gespeichert" over nothing written).
TEST_F(PipelineFaults, OutputFolderThatRefusesWritesStopsTheRunBeforeTheDetection) {
    const fs::path output = "/proc/self";
    for (const bool log_elsewhere : {false, true}) {
        SCOPED_TRACE(log_elsewhere ? "log elsewhere" : "log in the folder");
        PipelineOptions o = options(output);
        if (log_elsewhere) o.csv_log = tmp_ / "log.csv";
        const RunRecord r = run_recorded(o);
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->rfind("Ausgabe-Ordner '/proc/self' ist nicht beschreibbar: ", 0), 0u) << *r.error;
        EXPECT_EQ(r.log, std::vector<std::string>{line1(input())});
        EXPECT_TRUE(r.progress.empty());
        EXPECT_FALSE(fs::exists(tmp_ / "log.csv"));
    }
}

TEST_F(PipelineFaults, ReadOnlyOutputFolderForAnOrdinaryUser) {
    if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root; the /proc case covers this";
    const fs::path output = tmp_ / "ro";
    fs::create_directory(output);
    fs::permissions(output, fs::perms::owner_read | fs::perms::owner_exec);
    const RunRecord r = run_recorded(options(output));
    ASSERT_TRUE(r.error);
    EXPECT_NE(r.log.back().find("(ok=0, Fehler=" + std::to_string(N_FRAMES) + ")"), std::string::npos);
    EXPECT_TRUE(entry_names(output).empty());
}

TEST_F(PipelineFaults, UnwritableAlignmentLogEndsTheRunAfterLine16AndKeepsTheFrames) {
    fs::create_directory(tmp_ / "a_folder");
    write_text(tmp_ / "a_file", "x");
    struct Case {
        fs::path log;
        bool before_detection;  ///< what stands at the name itself is seen before any frame is decoded
    };
    const Case cases[] = {{tmp_ / "missing" / "log.csv", false},
                          {tmp_ / "a_folder", true},
                          {tmp_ / "a_file" / "log.csv", false},
                          {"/proc/self/log.csv", false}};
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(path_text(c.log));
        const fs::path output = tmp_ / ("out" + std::to_string(k));
        PipelineOptions o = options(output);
        o.csv_log = c.log;
        const RunRecord r = run_recorded(o);
        ASSERT_TRUE(r.error);
        EXPECT_NE(r.error->find(path_text(c.log)), std::string::npos) << *r.error;
        EXPECT_FALSE(r.logged("Protokoll geschrieben"));
        EXPECT_FALSE(r.logged("Fertig."));
        const OutputCheck out = check_output_folder(output, FRAME_SIZE);
        EXPECT_FALSE(out.has_log);
        if (c.before_detection) {
            EXPECT_EQ(r.progress_count("detect"), 0);
            EXPECT_EQ(out.frames, 0);
            continue;
        }
        // The frames stay, and the record lists them for the next run, as the last line says.
        ASSERT_GE(r.log.size(), 2u);
        EXPECT_EQ(r.log[r.log.size() - 2].rfind("  Ausrichtung fertig in ", 0), 0u);
        EXPECT_EQ(r.log.back(), "  Hinweis: Der Lauf wurde nicht beendet. Im Ausgabe-Ordner liegen " +
                                    std::to_string(N_FRAMES) +
                                    " neue Bilder dieses Laufs; der nächste vollständige Lauf in diesen "
                                    "Ordner räumt sie auf.");
        EXPECT_EQ(out.frames, N_FRAMES) << "the frames written stay";
    }
    EXPECT_TRUE(fs::is_directory(tmp_ / "a_folder"));
    EXPECT_TRUE(entry_names(tmp_ / "a_folder").empty()) << "no temporary file beside the log";
    EXPECT_EQ(read_bytes(tmp_ / "a_file"), "x");
    EXPECT_FALSE(fs::exists(tmp_ / "missing"));
}

// Frames of an earlier run are replaced in one step; a folder or a link in the way is never written through.
TEST_F(PipelineFaults, ExistingOutputNames) {
    const fs::path output = tmp_ / "out";
    fs::create_directories(output / "2_frame_0002.png");                      // a folder in the way
    write_text(output / "1_frame_0001.png", "old output of an earlier run");  // replaced
    const RunRecord r = run_recorded(options(output));
    ASSERT_TRUE(r.summary) << (r.error ? *r.error : "cancelled");
    EXPECT_EQ(r.summary->n_ok, N_FRAMES - 1);
    EXPECT_EQ(r.summary->n_fail, 1);
    EXPECT_TRUE(std::any_of(r.log.begin(), r.log.end(), [](const std::string& l) {
        return l.find("] FEHLER bei frame_0002.png: ") != std::string::npos;
    })) << "line 14 for the frame whose name is a folder";
    EXPECT_TRUE(fs::is_directory(output / "2_frame_0002.png"));
    fs::remove(output / "2_frame_0002.png");
    const OutputCheck out = check_output_folder(output, FRAME_SIZE);
    EXPECT_EQ(out.frames, N_FRAMES - 1);

    // An output name that links to a source frame: the run refuses before writing anything.
    const fs::path linked = tmp_ / "linked";
    fs::create_directories(linked);
    fs::create_symlink(input() / "frame_0003.png", linked / "3_frame_0003.png");
    const RunRecord refused = run_recorded(options(linked));
    ASSERT_TRUE(refused.error);
    EXPECT_NE(refused.error->find("Originalbild"), std::string::npos) << *refused.error;
    EXPECT_EQ(entry_names(linked), std::vector<std::string>{"3_frame_0003.png"});
    EXPECT_EQ(refused.progress_count("align"), 0);

    // A hard link shares the source's bytes: that frame fails, the source stays, the others are written.
    const fs::path hard = tmp_ / "hard";
    fs::create_directories(hard);
    fs::create_hard_link(input() / "frame_0004.png", hard / "4_frame_0004.png");
    const RunRecord hard_run = run_recorded(options(hard));
    ASSERT_TRUE(hard_run.summary) << (hard_run.error ? *hard_run.error : "cancelled");
    EXPECT_EQ(hard_run.summary->n_ok + hard_run.summary->n_fail, N_FRAMES);
    EXPECT_GE(hard_run.summary->n_ok, N_FRAMES - 1);
}

TEST_F(PipelineFaults, OutputFolderEqualToInputFolder) {
    const auto before = digest_files(input());
    fs::create_directory_symlink(input(), tmp_ / "link_to_in");
    // Whatever the naming: names kept would replace the sources, numbered names would be taken as sources
    // by the next run. Refused before anything is logged or written, in every spelling of the folder.
    struct Naming {
        const char* what;
        bool sequential;
        bool numbers_only;
    };
    const Naming namings[] = {
        {"names kept", false, false}, {"numbered names", true, false}, {"numbers only", true, true}};
    for (const Naming& naming : namings) {
        for (const fs::path& output : {input(), input() / ".", input() / ".." / "in", tmp_ / "link_to_in"}) {
            SCOPED_TRACE(std::string(naming.what) + " into " + path_text(output));
            PipelineOptions o = options(output);
            o.sequential_names = naming.sequential;
            o.numbers_only = naming.numbers_only;
            const RunRecord r = run_recorded(o);
            ASSERT_TRUE(r.error);
            EXPECT_NE(r.error->find("ist der Eingabe-Ordner"), std::string::npos) << *r.error;
            EXPECT_TRUE(r.log.empty());
            EXPECT_EQ(digest_files(input()), before);
        }
    }

    // The alignment log aimed at a source frame is refused as well.
    PipelineOptions at_source = options(tmp_ / "out");
    at_source.csv_log = input() / "frame_0002.png";
    const RunRecord log_clash = run_recorded(at_source);
    ASSERT_TRUE(log_clash.error);
    EXPECT_TRUE(log_clash.log.empty());
    EXPECT_FALSE(fs::exists(tmp_ / "out"));
}

/// Restores the file size limit and the signal it raises when the test ends.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
        rlimit lim = old_;
        lim.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }

  private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
};

// A frame write that stops half way (the file size limit stands in for a full disk, for any user) leaves
// neither a partial frame nor a temporary file, and an older frame of that name stays whole.
TEST_F(PipelineFaults, WriteThatStopsHalfWayLeavesNoPartialFrame) {
    const fs::path output = tmp_ / "out";
    fs::create_directories(output);
    const std::string earlier = read_bytes(input() / "frame_0001.png");
    write_text(output / "1_frame_0001.png", earlier);  // an earlier run's frame under the same name
    PipelineOptions o = options(output);
    RunRecord r;
    {
        const FileSizeLimit limit(4096);  // far below a frame, above the alignment log
        r = run_recorded(o);
    }
    ASSERT_TRUE(r.summary) << (r.error ? *r.error : "cancelled");
    EXPECT_EQ(r.summary->n_ok, 0);
    EXPECT_EQ(r.summary->n_fail, N_FRAMES);
    EXPECT_EQ(read_bytes(output / "1_frame_0001.png"), earlier) << "the earlier frame was damaged";
    fs::remove(output / "1_frame_0001.png");
    const OutputCheck out = check_output_folder(output, FRAME_SIZE);
    EXPECT_EQ(out.frames, 0);
    EXPECT_TRUE(out.has_log);
}

// A real full disk, on a small tmpfs: some frames fit, the rest fail, and the log may or may not fit.
TEST_F(PipelineFaults, DiskFullWhileWritingFrames) {
    const fs::path output = tmp_ / "small_disk";
    fs::create_directories(output);
    if (::mount("tmpfs", output.c_str(), "tmpfs", 0, "size=96k") != 0) {
        GTEST_SKIP() << "mounting a tmpfs was refused (needs CAP_SYS_ADMIN); the file size limit test covers "
                        "the half-written frame";
    }
    struct Unmount {
        fs::path p;
        ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
    } unmount{output};
    // Reference frames from a run to an ordinary folder: what fits must be byte-identical.
    const RunRecord ref = run_recorded(options(tmp_ / "ref"));
    ASSERT_TRUE(ref.summary);
    const auto expected = digest_files(tmp_ / "ref");

    const RunRecord r = run_recorded(options(output));
    const OutputCheck out = check_output_folder(output, FRAME_SIZE);
    int failed = 0;
    for (const auto& line : r.log) failed += line.find("] FEHLER bei frame_") != std::string::npos ? 1 : 0;
    EXPECT_GT(failed, 0) << "the disk was meant to fill up";
    EXPECT_EQ(out.frames + failed, N_FRAMES);
    for (const auto& [name, hash] : digest_files(output)) {
        if (name != "alignment_log.csv") {
            EXPECT_EQ(hash, expected.at(name)) << name;
        }
    }
    if (r.summary) {
        EXPECT_EQ(r.summary->n_ok, out.frames);
        EXPECT_EQ(r.summary->n_fail, failed);
        EXPECT_TRUE(out.has_log);
    } else {
        ASSERT_TRUE(r.error);
        EXPECT_NE(r.error->find("alignment_log.csv"), std::string::npos) << *r.error;
        EXPECT_FALSE(out.has_log);
    }
    std::printf("tmpfs 96k: %d frames written, %d failed, run %s\n", out.frames, failed,
                r.summary ? "completed" : r.error->c_str());
}

}  // namespace
}  // namespace sun_align
