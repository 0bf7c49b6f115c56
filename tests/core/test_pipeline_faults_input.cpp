// Faults and oddities on the input side of a run: frames that vanish or change between the listing and
// stage 2, paths with any characters, a very large folder of tiny frames, and frames of different sizes.
// Every source frame that the test itself does not change stays byte-identical.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "limb_fit.hpp"
#include "output_check.hpp"
#include "pipeline_harness.hpp"
#include "sun_align/pipeline.hpp"
#include "synthetic.hpp"
#include "temp_dir.hpp"

namespace sun_align {
namespace {

using namespace testing_support;

void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

bool has_line_with(const RunRecord& r, const std::string& part) {
    return std::any_of(r.log.begin(), r.log.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// The last frame is changed after stage 1 has detected it, at three moments before its stage-2 task
// starts. The run completes; that frame alone fails, with a line 14 and a row that names its planned
// output; nothing is written for it, and no other frame is affected.
TEST(PipelineInputFaults, FrameChangedBetweenListingAndStage2) {
    struct Change {
        const char* name;
        std::function<void(const fs::path&)> apply;
        const char* error_part;  // part of the error text of line 14
    };
    const std::vector<Change> changes = {
        {"deleted", [](const fs::path& p) { fs::remove(p); }, "Datei oder Ordner nicht vorhanden"},
        {"truncated", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) / 2); }, ""},
        {"emptied", [](const fs::path& p) { fs::resize_file(p, 0); }, ""},
        {"replaced by text", [](const fs::path& p) { write_text(p, "kein Bild, nur Text\n"); },
         "Bild konnte nicht gelesen werden"},
        {"replaced by a folder",
         [](const fs::path& p) {
             fs::remove(p);
             fs::create_directory(p);
         },
         ""},
    };
    enum class When { Flagged, Line10, FirstAlign };
    constexpr int n = 8;
    for (const When when : {When::Flagged, When::Line10, When::FirstAlign}) {
        for (const auto& change : changes) {
            SCOPED_TRACE(testing::Message() << change.name << " at moment " << static_cast<int>(when));
            TempDir tmp;
            synth::write_series(tmp / "in", small_series(n));
            // A black frame has no detection, so flagged_cb comes.
            synth::write_image(tmp / "in" / "frame_0003.png",
                               cv::Mat(120, 160, CV_8UC3, cv::Scalar(0, 0, 0)));
            auto sources = digest_files(tmp / "in");
            const fs::path victim = tmp / "in" / "frame_0008.png";
            PipelineOptions o;
            o.input_dir = tmp / "in";
            o.output_dir = tmp / "out";
            o.workers = 1;  // at the first "align" result the last frame's task has not started
            bool done = false;
            const auto once = [&] {
                if (!done) change.apply(victim);
                done = true;
            };
            if (when == When::Flagged) o.flagged_cb = [&](const std::vector<FlaggedItem>&) { once(); };
            if (when == When::Line10) {
                o.log_cb = [&](const std::string& l) {
                    if (l.rfind("Schritt 2/2", 0) == 0) once();
                };
            }
            if (when == When::FirstAlign) {
                o.progress_cb = [&](const std::string& stage, int, int) {
                    if (stage == "align") once();
                };
            }
            const RunRecord r = run_recorded(o);
            ASSERT_TRUE(done);
            ASSERT_TRUE(r.summary) << (r.error ? *r.error : "cancelled");
            const int n_out = r.summary->n_files - r.summary->n_skip;
            EXPECT_EQ(r.summary->n_fail, 1);
            EXPECT_EQ(r.summary->n_ok, n_out - 1);
            EXPECT_TRUE(has_line_with(
                r, "/" + std::to_string(n_out) + "] FEHLER bei frame_0008.png: " + change.error_part));
            const auto rows = read_alignment_log(tmp / "out" / "alignment_log.csv");
            ASSERT_EQ(rows.size(), static_cast<std::size_t>(n));
            EXPECT_FALSE(rows.back().output_file.empty());
            EXPECT_FALSE(fs::exists(tmp / "out" / rows.back().output_file))
                << "an output for a frame that failed";
            const OutputCheck out = check_output_folder(tmp / "out", cv::Size(160, 120));
            EXPECT_EQ(out.frames, n_out - 1);
            sources.erase("frame_0008.png");
            auto after = digest_files(tmp / "in");
            after.erase("frame_0008.png");
            EXPECT_EQ(after, sources);
        }
    }
}

// Umlauts, spaces, brackets, commas, quotes and emoji in the folders and in the frame names.
TEST(PipelineInputFaults, PathsWithAnyCharacters) {
    TempDir tmp;
    const fs::path input =
        tmp / path_from_text(
                  "Finsternis \xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F, [Teil 1] \"Nord\" (2024) \xF0\x9F\x8C\x98");
    const fs::path output =
        tmp / path_from_text("Ausgabe '\xC3\x84\xC3\x96\xC3\x9C' [fertig], \xF0\x9F\x8C\x9E");
    const std::vector<std::string> names = {"Bild 1, \"Sonne\" [\xC3\xA4] \xF0\x9F\x8C\x9E.png",
                                            "Bild 2 (\xC3\x9F) \xE2\x80\x93 Mond \xF0\x9F\x8C\x98.png",
                                            "Bild 3 ''; ,,.png", "Bild 4 {x} #%&.png"};
    fs::create_directories(input);
    const auto recipe = small_series(static_cast<int>(names.size()));
    const auto truths = synth::plan_series(recipe);
    for (std::size_t i = 0; i < names.size(); ++i) {
        synth::write_image(input / path_from_text(names[i]),
                           synth::render_frame(synth::frame_recipe_for(recipe, truths[i])));
    }
    const auto sources = digest_files(input);
    PipelineOptions o;
    o.input_dir = input;
    o.output_dir = output;
    const RunRecord r = run_recorded(o);
    ASSERT_TRUE(r.summary) << (r.error ? *r.error : "cancelled");
    EXPECT_EQ(r.summary->n_ok, static_cast<int>(names.size()));
    EXPECT_EQ(r.log.front(), "Gefunden: 4 Bilder in '" + path_text(input) + "'");
    EXPECT_EQ(check_output_folder(output, cv::Size(160, 120)).frames, static_cast<int>(names.size()));
    const auto rows = read_alignment_log(output / "alignment_log.csv");
    ASSERT_EQ(rows.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(rows[i].source_file, names[i]);
        EXPECT_EQ(rows[i].output_file, std::to_string(i + 1) + "_" + names[i]);
        EXPECT_TRUE(fs::exists(output / path_from_text(rows[i].output_file)));
    }
    EXPECT_NE(read_bytes(output / "alignment_log.csv")
                  .find("\"Bild 1, \"\"Sonne\"\" [\xC3\xA4] \xF0\x9F\x8C\x9E.png\""),
              std::string::npos);
    EXPECT_EQ(digest_files(input), sources);
}

// Frames of two sizes in one series: each output keeps its source's size, and the body lands on the
// middle of each frame ("canvas") or on one common point ("auto").
TEST(PipelineInputFaults, FramesOfDifferentSizes) {
    TempDir tmp;
    const cv::Size sizes[] = {{160, 120}, {200, 150}};
    constexpr int n = 8;
    fs::create_directories(tmp / "in");
    for (int i = 0; i < n; ++i) {
        synth::FrameRecipe f;
        f.width = sizes[i % 2].width;
        f.height = sizes[i % 2].height;
        f.cx = 70.0 + 0.3 * i;
        f.cy = 58.0 + 0.1 * i;
        f.r = 30.0;
        f.seed = static_cast<unsigned>(i + 1);
        synth::write_image(tmp / "in" / ("frame_" + std::to_string(i) + ".png"), synth::render_frame(f));
    }
    const auto sources = digest_files(tmp / "in");
    for (const std::string target : {"canvas", "auto"}) {
        SCOPED_TRACE(target);
        PipelineOptions o;
        o.input_dir = tmp / "in";
        o.output_dir = tmp / ("out_" + target);
        o.target = target;
        const RunRecord r = run_recorded(o);
        ASSERT_TRUE(r.summary) << (r.error ? *r.error : "cancelled");
        ASSERT_EQ(r.summary->n_ok, n);
        for (int i = 0; i < n; ++i) {
            const cv::Mat img =
                decode_file(o.output_dir / (std::to_string(i + 1) + "_frame_" + std::to_string(i) + ".png"));
            ASSERT_EQ(img.size(), sizes[i % 2]) << i;
            const cv::Point2d want =
                target == "canvas" ? cv::Point2d(img.cols / 2.0, img.rows / 2.0) : cv::Point2d(71.05, 58.35);
            const auto fit = verify::fit_limb(img, want.x, want.y, 30.0);
            ASSERT_TRUE(fit) << i;
            EXPECT_NEAR(fit->cx, want.x, 0.3) << i;
            EXPECT_NEAR(fit->cy, want.y, 0.3) << i;
        }
    }
    EXPECT_EQ(digest_files(tmp / "in"), sources);
}

// A folder of thousands of tiny frames: every frame gets its output, numbered without a gap.
// LUMETRA_MANY_FRAMES sets the count (10000 for the full test).
TEST(PipelineInputFaults, ThousandsOfTinyFrames) {
    const char* env = std::getenv("LUMETRA_MANY_FRAMES");
    const int n = env && *env ? std::atoi(env) : 2000;
    TempDir tmp;
    std::vector<std::string> encoded;
    for (int k = 0; k < 4; ++k) {  // a slight drift, so that the filter has something to judge
        synth::FrameRecipe f;
        f.width = 32;  // the smallest frame whose disc survives the detection's morphology
        f.height = 24;
        f.cx = 15.5 + 0.1 * k;
        f.cy = 11.5;
        f.r = 9.0;
        f.noise_sigma = 0.0;
        std::vector<unsigned char> buf;
        cv::imencode(".png", synth::render_frame(f), buf);
        encoded.emplace_back(buf.begin(), buf.end());
    }
    fs::create_directories(tmp / "in");
    for (int i = 0; i < n; ++i)
        write_text(tmp / "in" / ("f" + format_zero_padded(i, 5) + ".png"),
                   encoded[static_cast<std::size_t>((i / 50) % 4)]);
    const auto sources = digest_files(tmp / "in");
    PipelineOptions o;
    o.input_dir = tmp / "in";
    o.output_dir = tmp / "out";
    o.skip_run_threshold = 0;  // every frame gets an output, whatever the filter says of such tiny discs
    const auto start = std::chrono::steady_clock::now();
    const RunRecord r = run_recorded(o);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(r.summary) << (r.error ? *r.error : "cancelled");
    EXPECT_EQ(r.summary->n_files, n);
    EXPECT_EQ(r.summary->n_ok, n);
    EXPECT_EQ(r.progress_count("detect"), n);
    EXPECT_EQ(r.progress_count("align"), n);
    auto outputs = entry_names(tmp / "out");
    const auto record = std::find(outputs.begin(), outputs.end(), OUTPUT_RECORD_NAME);
    ASSERT_NE(record, outputs.end());
    outputs.erase(record);
    EXPECT_EQ(outputs.size(), static_cast<std::size_t>(n) + 1);  // the frames and the log
    const int width = static_cast<int>(std::to_string(n).size());
    EXPECT_EQ(outputs.front(), format_zero_padded(1, width) + "_f00000.png");
    EXPECT_EQ(outputs[static_cast<std::size_t>(n - 1)],
              format_zero_padded(n, width) + "_f" + format_zero_padded(n - 1, 5) + ".png");
    EXPECT_EQ(digest_files(tmp / "in"), sources);
    std::printf("%d frames of 32x24: run %.2f s\n", n, seconds);
}

}  // namespace
}  // namespace sun_align
