// A hostile or careless user against the run: pipes among the frames and links swapped to them while it
// runs, two runs into one folder, runs cut short, records forged, temporary files of killed runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pipeline_harness.hpp"
#include "sky_series.hpp"
#include "sun_align/pipeline.hpp"
#include "sun_align/run_outputs.hpp"
#include "synthetic.hpp"
#include "temp_dir.hpp"

namespace sun_align {
namespace {

namespace fs = std::filesystem;
using testing_support::run_recorded;
using testing_support::RunRecord;

bool any_line_contains(const RunRecord& rec, const std::string& part) {
    for (const auto& line : rec.log)
        if (line.find(part) != std::string::npos) return true;
    return false;
}

bool unreadable_as_no_file(const PipelineSummary& s, const std::string& name) {
    for (const auto& f : s.unreadable) {
        if (f.path.filename() == name && f.reason.find("keine gewöhnliche Datei") != std::string::npos)
            return true;
    }
    return false;
}

/// A tripod series with capture time and GPS in every frame: every mode that reads them can run on it.
void write_timed_series(const fs::path& dir, int n) {
    synth::SkySeriesRecipe recipe;
    recipe.n_frames = n;
    recipe.width = 200;
    recipe.height = 150;
    recipe.r = 40.0;
    recipe.interval = std::chrono::seconds(60);
    synth::write_sky_series(dir, recipe);
}

enum class Mode { plain, derotate, eclipse };

PipelineOptions options_for(Mode mode, const fs::path& in, const fs::path& out) {
    PipelineOptions o;
    o.input_dir = in;
    o.output_dir = out;
    o.workers = 1;
    if (mode == Mode::derotate) o.derotate = rotation::Derotate::sky;
    if (mode == Mode::eclipse) o.total_eclipse = true;
    return o;
}

// A pipe among the frames, or frames turned into links to one while the run reads them: every mode refuses
// them as frames and ends by itself. Before, the capture time and GPS were read by name after the file had
// been checked, and the run waited in the pipe's open for ever.
TEST(HostileFrames, PipesAndLinksSwappedToThemNeverHoldTheRun) {
    struct Case {
        const char* what;
        Mode mode;
        bool swap_during_run;
    };
    const Case cases[] = {
        {"pipe, plain run", Mode::plain, false},       {"pipe, derotation", Mode::derotate, false},
        {"pipe, eclipse", Mode::eclipse, false},       {"swapped, plain run", Mode::plain, true},
        {"swapped, derotation", Mode::derotate, true}, {"swapped, eclipse", Mode::eclipse, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        write_timed_series(tmp / "in", 6);
        const fs::path fifo = tmp / "pipe";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        PipelineOptions o = options_for(c.mode, tmp / "in", tmp / "out");
        std::vector<std::string> swapped;
        if (!c.swap_during_run) {
            ASSERT_EQ(::mkfifo((tmp / "in" / "sky_9999.jpg").c_str(), 0644), 0);
            swapped.push_back("sky_9999.jpg");
        } else {
            // Once the frames are listed (and their times and places read, when derotating), the last two
            // become links to the pipe.
            o.log_cb = [&](const std::string& line) {
                if (line.rfind("Gefunden:", 0) != 0) return;
                for (const char* name : {"sky_0004.jpg", "sky_0005.jpg"}) {
                    fs::remove(tmp / "in" / name);
                    fs::create_symlink(fifo, tmp / "in" / name);
                    swapped.push_back(name);
                }
            };
        }
        const RunRecord rec = run_recorded(o, std::chrono::seconds(300));
        ASSERT_TRUE(rec.summary) << rec.error.value_or("cancelled");
        for (const auto& name : swapped) EXPECT_TRUE(unreadable_as_no_file(*rec.summary, name)) << name;
    }
}

// The output folder belongs to one run at a time; the second is told by whom, before it decodes a frame.
TEST(OutputFolder, SecondRunIsRefusedWhileTheFirstHoldsIt) {
    TempDir tmp;
    synth::write_series(tmp / "in", testing_support::small_series(4));
    fs::create_directories(tmp / "out");
    PipelineOptions o = options_for(Mode::plain, tmp / "in", tmp / "out");
    {
        const OutputFolderLock first(tmp / "out");
        const RunRecord rec = run_recorded(o);
        ASSERT_TRUE(rec.error);
        EXPECT_NE(rec.error->find("wird gerade von einem anderen Lauf benutzt (Prozess " +
                                  std::to_string(::getpid()) + ")"),
                  std::string::npos)
            << *rec.error;
        EXPECT_EQ(rec.progress_count("detect"), 0);
    }
    // Its holder gone, the folder is free; a lock file a killed run left behind is taken over.
    std::ofstream(tmp / "out" / OUTPUT_LOCK_NAME) << "999999\n";
    o.hold_output_folder = true;
    const RunRecord rec = run_recorded(o);
    ASSERT_TRUE(rec.summary) << rec.error.value_or("cancelled");
    EXPECT_EQ(rec.summary->n_ok, 4);
    // Held until the caller lets the summary go, with the film still to come; then the folder is as it was.
    EXPECT_THROW(OutputFolderLock again(tmp / "out"), Error);
    const RunRecord plain = run_recorded(options_for(Mode::plain, tmp / "in", tmp / "out2"));
    ASSERT_TRUE(plain.summary);
    EXPECT_FALSE(plain.summary->folder_lock);
    EXPECT_FALSE(fs::exists(tmp / "out2" / OUTPUT_LOCK_NAME));
}

// What stands at the lock's or the record's name is looked at before the detection, never waited on.
TEST(OutputFolder, WrongKindsOfEntryAreRefusedBeforeDetection) {
    struct Case {
        const char* name;
        bool fifo;  ///< else a folder
        const char* refusal;
    };
    const Case cases[] = {
        {OUTPUT_LOCK_NAME, true, "keine gewöhnliche Datei"},
        {OUTPUT_LOCK_NAME, false, "ist ein Ordner"},
        {OUTPUT_RECORD_NAME, true, "keine gewöhnliche Datei"},
        {OUTPUT_RECORD_NAME, false, "ist ein Ordner"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.fifo ? " pipe" : " folder"));
        TempDir tmp;
        synth::write_series(tmp / "in", testing_support::small_series(3));
        fs::create_directories(tmp / "out");
        if (c.fifo) {
            ASSERT_EQ(::mkfifo((tmp / "out" / c.name).c_str(), 0644), 0);
        } else {
            fs::create_directories(tmp / "out" / c.name);
        }
        const RunRecord rec = run_recorded(options_for(Mode::plain, tmp / "in", tmp / "out"));
        ASSERT_TRUE(rec.error);
        EXPECT_NE(rec.error->find(c.refusal), std::string::npos) << *rec.error;
        EXPECT_FALSE(rec.logged("Schritt 1/2")) << "refused only after the detection";
    }
}

// Temporaries of a killed run (where the file system has no anonymous files) are removed by the next run,
// which holds the folder and so knows that their writer has ended; lookalikes stay.
TEST(OutputFolder, TemporariesOfEndedRunsAreRemoved) {
    TempDir tmp;
    synth::write_series(tmp / "in", testing_support::small_series(3));
    fs::create_directories(tmp / "out");
    const std::vector<std::string> stale = {".lumetra-0123456789abcdef.tmp", ".lumetra-fedcba9876543210.tmp"};
    for (const auto& name : stale) std::ofstream(tmp / "out" / name) << "half a frame";
    const std::vector<std::string> kept = {".lumetra-0123.tmp", ".lumetra-0123456789ABCDEF.tmp",
                                           "lumetra-x.tmp", ".lumetra-aaaaaaaaaaaaaaaa.tmp"};
    for (std::size_t i = 0; i + 1 < kept.size(); ++i) std::ofstream(tmp / "out" / kept[i]) << "not ours";
    std::ofstream(tmp / "victim") << "V";
    fs::create_symlink(tmp / "victim", tmp / "out" / kept.back());

    const RunRecord rec = run_recorded(options_for(Mode::plain, tmp / "in", tmp / "out"));
    ASSERT_TRUE(rec.summary) << rec.error.value_or("cancelled");
    for (const auto& name : stale) EXPECT_FALSE(fs::exists(tmp / "out" / name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(tmp / "out" / name))) << name;
    EXPECT_TRUE(any_line_contains(rec, "2 unvollständige Dateien eines abgebrochenen Laufs entfernt"));
}

std::vector<std::string> frame_names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& name : testing_support::entry_names(dir))
        if (name.ends_with(".png")) names.push_back(name);
    return names;
}

// A run cancelled while it writes leaves its frames beside the earlier run's; its record lists both, so the
// next completed run leaves the folder holding its own frames alone, and the log says what is on disk.
TEST(OutputFolder, CancelledRunIsCleanedUpByTheNextCompletedRun) {
    TempDir tmp;
    synth::write_series(tmp / "in", testing_support::small_series(8));
    PipelineOptions o = options_for(Mode::plain, tmp / "in", tmp / "out");
    ASSERT_TRUE(run_recorded(o).summary);
    const auto first = frame_names(tmp / "out");
    ASSERT_EQ(first.size(), 8u);

    PipelineOptions cut = o;
    cut.numbers_only = true;  // other names: nothing of the first run is replaced
    cut.cancel_event = std::make_shared<std::atomic<bool>>(false);
    int written = 0;
    cut.written_cb = [&](const fs::path&) {
        if (++written == 3) cut.cancel_event->store(true);
    };
    const RunRecord cancelled = run_recorded(cut);
    ASSERT_TRUE(cancelled.cancelled);
    EXPECT_GE(frame_names(tmp / "out").size(), 11u);
    EXPECT_TRUE(any_line_contains(cancelled, "Der Lauf wurde nicht beendet. Im Ausgabe-Ordner liegen "));
    EXPECT_TRUE(any_line_contains(cancelled, " und 8 Bilder des früheren Laufs"));

    ASSERT_TRUE(run_recorded(o).summary);
    EXPECT_EQ(frame_names(tmp / "out"), first) << "the cancelled run's frames stayed";
}

// A forged record costs what the folder costs: of a million lines, only names that stand in the folder
// are kept, each once.
TEST(OutputFolder, ForgedRecordIsBoundByTheFolder) {
    TempDir tmp;
    fs::create_directories(tmp / "out");
    std::ofstream(tmp / "out" / "a.png") << "x";
    {
        std::ofstream record(tmp / "out" / OUTPUT_RECORD_NAME, std::ios::binary);
        record << "lumetra-outputs 1\n";
        for (int i = 0; i < 1000000; ++i)
            record << "1\t2\t3\t" << (i % 2 == 0 ? "a.png" : "missing.png") << '\n';
    }
    EXPECT_EQ(earlier_frame_count(tmp / "out"), 0) << "a.png does not match the forged stamp";
    RunOutputs run;
    run.output_dir = tmp / "out";
    run.record = tmp / "out" / OUTPUT_RECORD_NAME;
    EXPECT_FALSE(recorded_output(tmp / "out", "missing.png"));
    EXPECT_FALSE(recorded_output(tmp / "out", "a.png")) << "listed, but not as it is now";
    add_to_output_record(run, tmp / "out" / "a.png");
    EXPECT_LT(fs::file_size(run.record), 200u) << "the record shrinks to what the folder holds";
    EXPECT_TRUE(recorded_output(tmp / "out", "a.png"));
}

}  // namespace
}  // namespace sun_align
