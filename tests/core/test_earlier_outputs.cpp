// A run into a folder that holds an earlier run: the earlier run's frames that the new run did not write
// are removed once the new run has completed, and nothing else in the folder is ever touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "earlier_outputs.hpp"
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

    std::vector<std::string> expected = {"alignment_log.csv", "eigenes.png", "notizen.txt", "12.png"};
    for (int k = 1; k <= 9; ++k) expected.push_back(std::to_string(k) + ".png");
    std::vector<std::string> names = entry_names(output());
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(fs::is_symlink(output() / "12.png"));
    EXPECT_EQ(read_bytes(tmp_ / "anderswo.png"), "ausserhalb");

    // After the log is written and before the last line.
    ASSERT_GE(r.log.size(), 3u);
    EXPECT_EQ(r.log[r.log.size() - 3].rfind("Protokoll geschrieben: ", 0), 0u);
    EXPECT_EQ(r.log[r.log.size() - 2], removed_line(11));
    EXPECT_EQ(r.log.back(), "Fertig.");
}

TEST_F(EarlierRun, TheSameRunAgainRemovesNothingAndLogsNothingMore) {
    earlier_run();
    const RunRecord r = run_recorded(options());
    ASSERT_TRUE(r.summary);
    EXPECT_FALSE(logged_removal(r.log)) << "a rerun of the same settings has nothing stale";
    EXPECT_EQ(entry_names(output()).size(), 13u);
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

TEST_F(EarlierRun, SourcesAndNamesOutsideTheFolderAreNeverRemoved) {
    // Output folder = input folder, so the sources sit where the earlier log's names point; the log is a
    // damaged or hostile one that names sources, paths leading out of the folder, a folder and itself.
    fs::create_directories(input() / "sub");
    write_text(input() / "sub" / "x.png", "im Unterordner");
    write_text(tmp_ / "draussen.png", "ausserhalb");
    write_text(input() / "veraltet.png", "altes Ergebnis");
    write_text(input() / "alignment_log.csv",
               "index,source_file,output_file\r\n"
               "0,a.png,frame_0001.png\r\n"
               "1,b.png,../draussen.png\r\n"
               "2,c.png,sub/x.png\r\n"
               "3,d.png,sub\r\n"
               "4,e.png,alignment_log.csv\r\n"
               "5,f.png,(uebersprungen)\r\n"
               "6,g.png,\"veraltet.png\"\r\n"
               "7,h.png," +
                   (input() / "frame_0002.png").string() + "\r\n");
    PipelineOptions o = options();
    o.output_dir = input();
    o.numbers_only = false;
    o.patterns = std::vector<std::string>{"frame_*.png"};
    const auto sources = digest_files(input());

    const RunRecord r = run_recorded(o);
    ASSERT_TRUE(r.summary) << r.error.value_or("cancelled");
    EXPECT_TRUE(r.logged(removed_line(1)));
    EXPECT_FALSE(fs::exists(input() / "veraltet.png"));
    const auto after = digest_files(input());
    for (const auto& [name, hash] : sources) {
        if (name.rfind("frame_", 0) == 0) {
            ASSERT_TRUE(after.count(name) > 0) << name;
            EXPECT_EQ(after.at(name), hash) << name;
        }
    }
    EXPECT_TRUE(fs::exists(tmp_ / "draussen.png"));
    EXPECT_TRUE(fs::exists(input() / "sub" / "x.png"));
    EXPECT_TRUE(fs::exists(input() / "alignment_log.csv"));
}

TEST(EarlierLog, OutputColumnIsReadAsTheLogWritesIt) {
    struct Case {
        const char* what;
        std::string csv;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"CR LF, the column by its header",
         "index,output_file\r\n0,01.png\r\n1,02.png\r\n",
         {"01.png", "02.png"}},
        {"quoted comma and quote",
         "output_file,x\r\n\"a,b.png\",1\r\n\"say \"\"hi\"\".png\",2\r\n",
         {"a,b.png", "say \"hi\".png"}},
        {"LF only, no final line end", "output_file\n1.png\n2.png", {"1.png", "2.png"}},
        {"no output_file column", "index,source_file\r\n0,a.png\r\n", {}},
        {"short row", "index,source_file,output_file\r\n0,a.png\r\n1,b.png,c.png\r\n", {"c.png"}},
        {"empty text", "", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail::output_names_of_log(c.csv), c.names) << c.what;
    }
}

}  // namespace
}  // namespace sun_align
