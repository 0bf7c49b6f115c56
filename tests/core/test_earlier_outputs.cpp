// A run into a folder that holds an earlier run: the earlier run's frames that the new run did not write
// are removed once the new run has completed, and nothing else in the folder is ever touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "outputs/earlier_outputs.hpp"
#include "pipeline_harness.hpp"
#include "sun_align/pipeline.hpp"
#include "synthetic.hpp"
#include "temp_dir.hpp"

namespace sun_align {
namespace {

using namespace testing_support;

void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::string removed_line(int n) {
    return "  Hinweis: " + std::to_string(n) + " Bilder eines frueheren Laufs entfernt.";
}

// Other notices (a moving body, implausible frames) may come in the same run; only the clean-up's counts.
bool logged_removal(const std::vector<std::string>& log) {
    return std::any_of(log.begin(), log.end(), [](const std::string& line) {
        return line.find(" Bilder eines frueheren Laufs entfernt.") != std::string::npos;
    });
}

class EarlierRun : public testing::Test {
  protected:
    void SetUp() override { synth::write_series(input(), small_series(12)); }

    fs::path input() const { return tmp_ / "in"; }
    fs::path output() const { return tmp_ / "out"; }
    PipelineOptions options() const {
        PipelineOptions o;
        o.input_dir = input();
        o.output_dir = output();
        o.workers = 2;
        o.numbers_only = true;
        o.skip_run_threshold = 0;
        return o;
    }
    // The first run writes 01.png ... 12.png; a run over the first nine frames writes 1.png ... 9.png.
    void earlier_run() {
        const RunRecord r = run_recorded(options());
        ASSERT_TRUE(r.summary) << r.error.value_or("cancelled");
        ASSERT_EQ(r.summary->n_ok, 12);
    }
    PipelineOptions shorter_run() const {
        PipelineOptions o = options();
        o.patterns = std::vector<std::string>{"frame_000*.png"};
        return o;
    }

    TempDir tmp_;
};

TEST_F(EarlierRun, RemovesExactlyTheStaleFramesAndNothingElse) {
    earlier_run();
    // The user's own files: one the log never named, one named but now a link to a file elsewhere.
    write_text(output() / "notizen.txt", "meine Notizen");
    write_text(output() / "eigenes.png", "kein Bild eines Laufs");
    write_text(tmp_ / "anderswo.png", "ausserhalb");
    fs::remove(output() / "12.png");
    fs::create_symlink(tmp_ / "anderswo.png", output() / "12.png");

    const RunRecord r = run_recorded(shorter_run());
    ASSERT_TRUE(r.summary) << r.error.value_or("cancelled");
    EXPECT_EQ(r.summary->n_ok, 9);

    std::vector<std::string> expected = {"alignment_log.csv", OUTPUT_RECORD_NAME, "eigenes.png",
                                         "notizen.txt", "12.png"};
    for (int k = 1; k <= 9; ++k) expected.push_back(std::to_string(k) + ".png");
    std::vector<std::string> names = entry_names(output());
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(fs::is_symlink(output() / "12.png"));
    EXPECT_EQ(read_bytes(tmp_ / "anderswo.png"), "ausserhalb");

    // After the log is written and before the last line; the link that replaced a listed frame is not
    // that frame any more, so it stays and the log says so.
    ASSERT_GE(r.log.size(), 4u);
    EXPECT_EQ(r.log[r.log.size() - 4].rfind("Protokoll geschrieben: ", 0), 0u);
    EXPECT_EQ(r.log[r.log.size() - 3], removed_line(11));
    EXPECT_EQ(r.log[r.log.size() - 2],
              "  Hinweis: 1 Datei eines frueheren Laufs wurde seither veraendert und bleibt erhalten.");
    EXPECT_EQ(r.log.back(), "Fertig.");
}

TEST_F(EarlierRun, TheSameRunAgainRemovesNothingAndLogsNothingMore) {
    earlier_run();
    const RunRecord r = run_recorded(options());
    ASSERT_TRUE(r.summary);
    EXPECT_FALSE(logged_removal(r.log)) << "a rerun of the same settings has nothing stale";
    EXPECT_EQ(entry_names(output()).size(), 14u);  // the frames, the log and the record
}

TEST_F(EarlierRun, CancelledRunAndKeepOptionRemoveNothing) {
    earlier_run();
    const auto before = digest_files(output());

    PipelineOptions cancelled = shorter_run();
    cancelled.cancel_event = std::make_shared<std::atomic<bool>>(true);
    const RunRecord c = run_recorded(cancelled);
    EXPECT_TRUE(c.cancelled);
    EXPECT_EQ(digest_files(output()), before);

    PipelineOptions keep = shorter_run();
    keep.keep_earlier_outputs = true;
    const RunRecord k = run_recorded(keep);
    ASSERT_TRUE(k.summary);
    EXPECT_FALSE(logged_removal(k.log));
    for (int n = 1; n <= 12; ++n) {
        EXPECT_TRUE(fs::exists(output() / format_zero_padded(n, 2).append(".png"))) << n;
    }
}

// A record that names paths leading out of the folder, a folder, the log, the record itself, a link and
// a frame whose stamp is right: only that frame goes.
TEST_F(EarlierRun, OnlyPlainNamesInTheFolderWhoseStampMatchesAreRemoved) {
    fs::create_directories(output() / "sub");
    write_text(output() / "sub" / "x.png", "im Unterordner");
    write_text(tmp_ / "draussen.png", "ausserhalb");
    write_text(output() / "veraltet.png", "altes Ergebnis");
    write_text(output() / "alignment_log.csv", "index,output_file\r\n");
    fs::create_symlink(tmp_ / "draussen.png", output() / "verweis.png");
    const auto stamp = detail::stamp_of(output() / "veraltet.png");
    ASSERT_TRUE(stamp);
    std::vector<detail::FileStamp> listed;
    const std::string outside = (tmp_ / "draussen.png").string();
    for (const std::string& name : {std::string("../draussen.png"), std::string("sub/x.png"),
                                    std::string("sub"), std::string("alignment_log.csv"),
                                    std::string(OUTPUT_RECORD_NAME), std::string("verweis.png"), outside}) {
        detail::FileStamp s = *stamp;
        s.name = name;
        listed.push_back(s);
    }
    listed.push_back(*stamp);
    write_text(output() / OUTPUT_RECORD_NAME, detail::record_text(listed));

    const RunRecord r = run_recorded(options());
    ASSERT_TRUE(r.summary) << r.error.value_or("cancelled");
    EXPECT_TRUE(r.logged(removed_line(1)));
    EXPECT_FALSE(fs::exists(output() / "veraltet.png"));
    EXPECT_EQ(read_bytes(tmp_ / "draussen.png"), "ausserhalb");
    EXPECT_TRUE(fs::exists(output() / "sub" / "x.png"));
    EXPECT_TRUE(fs::is_symlink(output() / "verweis.png"));
    EXPECT_TRUE(fs::exists(output() / "alignment_log.csv"));
}

// Any program may write an alignment_log.csv; a user may point the output at a folder of their own
// photos. A log that Lumetra did not vouch for with its record removes nothing, also when the run's own
// log goes elsewhere and that log stays behind.
TEST_F(EarlierRun, AnAlignmentLogOfUnknownOriginRemovesNothing) {
    fs::create_directories(output());
    fs::copy_file(input() / "frame_0001.png", output() / "mine.png");
    write_text(output() / "alignment_log.csv", "index,output_file\n0,mine.png\n");
    for (const bool log_elsewhere : {true, false}) {
        SCOPED_TRACE(log_elsewhere ? "--csv-log elsewhere" : "log in the folder");
        PipelineOptions o = options();
        if (log_elsewhere) o.csv_log = tmp_ / "anderswo.csv";
        const RunRecord r = run_recorded(o);
        ASSERT_TRUE(r.summary) << r.error.value_or("cancelled");
        EXPECT_TRUE(fs::exists(output() / "mine.png"));
        EXPECT_FALSE(logged_removal(r.log));
    }
}

// A frame of the earlier run that was edited since (same name, other content, size or time) stays, and
// the log says so once; the unchanged ones go.
TEST_F(EarlierRun, FramesChangedSinceTheirRunStayAndTheLogSaysSo) {
    earlier_run();
    struct Change {
        const char* name;
        std::function<void(const fs::path&)> apply;
    };
    const Change changes[] = {
        {"10.png", [](const fs::path& p) { std::ofstream(p, std::ios::binary | std::ios::app) << "x"; }},
        {"11.png",
         [](const fs::path& p) {
             std::string bytes = read_bytes(p);
             bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x55);
             const auto time = fs::last_write_time(p);
             std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
             fs::last_write_time(p, time);  // same size and time, other content
         }},
        {"12.png",
         [](const fs::path& p) { fs::last_write_time(p, fs::last_write_time(p) - std::chrono::hours(1)); }},
    };
    for (const auto& c : changes) c.apply(output() / c.name);

    const RunRecord r = run_recorded(shorter_run());
    ASSERT_TRUE(r.summary) << r.error.value_or("cancelled");
    for (const auto& c : changes) EXPECT_TRUE(fs::exists(output() / c.name)) << c.name;
    EXPECT_TRUE(r.logged(removed_line(9)));
    EXPECT_TRUE(r.logged(
        "  Hinweis: 3 Dateien eines frueheren Laufs wurden seither veraendert und bleiben erhalten."));
    for (const char* gone : {"01.png", "09.png"}) EXPECT_FALSE(fs::exists(output() / gone)) << gone;
}

// The count the window asks about before a run: the frames the record lists that are still as written.
TEST_F(EarlierRun, CountNamesTheFramesStillAsTheEarlierRunWroteThem) {
    EXPECT_EQ(earlier_frame_count(output()), 0);  // no folder yet
    earlier_run();
    struct Step {
        const char* what;
        std::function<void()> change;
        int count;
    };
    const std::vector<Step> steps = {
        {"as written", [] {}, 12},
        {"one removed", [&] { fs::remove(output() / "12.png"); }, 11},
        {"one rewritten", [&] { write_text(output() / "11.png", "anders"); }, 10},
        {"one now a link",
         [&] {
             fs::rename(output() / "10.png", tmp_ / "10.png");
             fs::create_symlink(tmp_ / "10.png", output() / "10.png");
         },
         9},
        {"a file the record never named", [&] { write_text(output() / "eigenes.png", "x"); }, 9},
        {"record gone", [&] { fs::remove(output() / OUTPUT_RECORD_NAME); }, 0},
    };
    for (const Step& step : steps) {
        step.change();
        EXPECT_EQ(earlier_frame_count(output()), step.count) << step.what;
    }
}

TEST(EarlierRecord, ReadBackAsWrittenAndForeignTextsListNothing) {
    const std::vector<detail::FileStamp> stamps = {{"01.png", 1234, 1700000000123456789, 0xdeadbeef},
                                                   {"name with\ttab and ü.png", 0, -5, 0}};
    EXPECT_EQ(detail::parse_record(detail::record_text(stamps)), stamps);
    struct Case {
        const char* what;
        std::string text;
        std::size_t listed;
    };
    const Case cases[] = {
        {"an alignment log", "index,output_file\r\n0,01.png\r\n", 0},
        {"empty", "", 0},
        {"another version", "lumetra-outputs 2\n1\t2\t3\ta.png\n", 0},
        {"a line cut short", "lumetra-outputs 1\n1\t2\ta.png\n4\t5\t6\tb.png\n", 1},
        {"numbers that are not", "lumetra-outputs 1\n1x\t2\t3\ta.png\n-1\t2\t3\tb.png\n", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(detail::parse_record(c.text).size(), c.listed) << c.what;
}

}  // namespace
}  // namespace sun_align
