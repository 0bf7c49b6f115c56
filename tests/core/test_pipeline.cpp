// The batch run on small generated series: log lines byte for byte, callbacks, what is left out, what is
// written, failures of single frames and of the whole run, and cancellation at each point of the run.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "limb_fit.hpp"
#include "output_check.hpp"
#include "run_recorder.hpp"
#include "sun_align_core.hpp"
#include "synthetic.hpp"
#include "temp_dir.hpp"
#include "truth_table.hpp"

namespace fs = std::filesystem;

namespace sun_align {
namespace {

// Runs run_pipeline on small synthetic series in temporary folders and checks the log lines,
// callbacks, summary, alignment log and written frames. The fixture's options() attaches a
// RunRecorder, which keeps the calls by kind and also in one common list of events, so a test can
// check the order between different callbacks. Several tests hook into the recorder's on_log or
// on_progress to act at a known point of the run, for example to delete a frame once a stage is
// announced or to raise the cancel flag.
const cv::Size FRAME{160, 120};

// One seed for every frame: frames that show the disc at the same place are identical, so the filter's
// steps are zero and only the deliberately odd frames are judged implausible.
cv::Mat disc(double cx, double cy, double r) { return synth::make_disc_frame(FRAME, {cx, cy}, r, 7); }
cv::Mat disc() { return disc(80.0, 60.0, 30.0); }
// Has no lit pixel, so it stands for a frame in which no body is detected.
cv::Mat black() { return cv::Mat::zeros(FRAME, CV_8UC3); }

std::string frame_name(int index) { return fmt::format("frame_{:04d}.png", index + 1); }

void write_frames(const fs::path& dir, const std::vector<cv::Mat>& frames) {
    fs::create_directories(dir);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        synth::write_image(dir / frame_name(static_cast<int>(i)), frames[i]);
    }
}

// n frames with the same bytes: encoded once, copied n times.
void write_copies(const fs::path& dir, int n, const cv::Mat& frame) {
    fs::create_directories(dir);
    synth::write_image(dir / frame_name(0), frame);
    for (int i = 1; i < n; ++i) fs::copy_file(dir / frame_name(0), dir / frame_name(i));
}

std::string read_text(const fs::path& path) {
    // Binary mode keeps the CR LF pairs as they are in the file; csv_lines depends on that.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The rows of the alignment log as written, without their CR LF; fails the test on any other line end.
std::vector<std::string> csv_lines(const fs::path& path) {
    const std::string text = read_text(path);
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Runs until a line end closes the text exactly, so a last row without CR LF fails too. An
    // empty file gives no rows and no failure.
    while (start < text.size()) {
        const auto end = text.find("\r\n", start);
        if (end == std::string::npos) {
            // ADD_FAILURE instead of a fatal assertion, because those need a function returning
            // void. The break is needed since without a line end the start could not move on.
            ADD_FAILURE() << "row without CR LF: " << text.substr(start);
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// The files a run left in its output folder, the alignment log and the record of written frames aside.
std::vector<std::string> written_frames(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().filename() != "alignment_log.csv" && entry.path().filename() != OUTPUT_RECORD_NAME)
            names.push_back(path_text(entry.path().filename()));
    }
    // Directory order is unspecified. Sorted as text, "10_" would come before "2_"; the tests that
    // compare these names write at most nine frames.
    std::sort(names.begin(), names.end());
    return names;
}

// Takes a copy, so sorting leaves the caller's order alone. An even count averages the two middle
// values: five times 50, one 60 and four times 70 give (50 + 60) / 2 = 55. The list must not be
// empty.
double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

std::vector<std::string> lines_starting(const std::vector<std::string>& log, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& line : log) {
        // A search from the end limited to position 0 can match at the very start only, which
        // makes it a prefix test.
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    }
    return out;
}

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// "{x:.1f}" as printed: digits, a point, one digit.
std::optional<double> one_decimal(const std::string& text) {
    const auto point = text.find('.');
    // Demands exactly one character behind the point: "80.0" has its point at 2 and a size of 4.
    // The next test refuses a sign, so a negative number counts as another form.
    if (point == std::string::npos || point == 0 || point + 2 != text.size()) return std::nullopt;
    if (text.find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
    return std::stod(text);
}

// The target of a line "  Ziel-Position (auto, ...): (x, y)", or empty when the line has another form.
std::optional<cv::Point2d> target_of(const std::string& line) {
    const std::string head = "  Ziel-Position (auto, Median aller Erkennungen): (";
    // The order matters: an empty line fails the prefix test, and back() is then not called on it.
    if (!starts_with(line, head) || line.back() != ')') return std::nullopt;
    // Cuts off the head and the closing bracket. A line equal to the head ends in '(' and was
    // turned away above, so this length cannot wrap below zero.
    const std::string inner = line.substr(head.size(), line.size() - head.size() - 1);
    const auto comma = inner.find(", ");
    if (comma == std::string::npos) return std::nullopt;
    const auto x = one_decimal(inner.substr(0, comma));
    const auto y = one_decimal(inner.substr(comma + 2));
    if (!x || !y) return std::nullopt;
    return cv::Point2d(*x, *y);
}

class PipelineRun : public ::testing::Test {
  protected:
    // Two workers unless a test sets another number; the expected logs with stage1_line(2) rely on
    // it. The recorder is a member of the fixture and so outlives the options attached to it.
    PipelineOptions options() {
        PipelineOptions o;
        o.input_dir = in;
        o.output_dir = out;
        o.workers = 2;
        rec.attach(o);
        return o;
    }

    std::string found_line(int n) const {
        return "Gefunden: " + std::to_string(n) + " Bilder in '" + path_text(in) + "'";
    }
    std::string stage1_line(int threads, int reduce = 1) const {
        return "Schritt 1/2: Sonne erkennen (Downsample 1/" + std::to_string(reduce) + ", " +
               std::to_string(threads) + " Threads) ...";
    }
    std::string stage2_line() const {
        return "Schritt 2/2: Bilder ausrichten und speichern nach '" + path_text(out) + "' ...";
    }

    // Members are initialised in the order of declaration, and both paths below are built from
    // tmp, so it has to stay first.
    TempDir tmp;
    fs::path in = tmp / "in";
    fs::path out = tmp / "out";
    RunRecorder rec;
};

TEST_F(PipelineRun, SmallRunLogsEveryLineExactlyAndCallsBackOnTheCallingThread) {
    write_copies(in, 6, disc());
    PipelineOptions o = options();
    o.reduce_factor = 2;
    o.refine_fixed_radius = true;
    o.excursion_window = 3;
    o.smooth_sigma = 2.0;
    o.target = "auto";

    const PipelineSummary s = run_pipeline(o);

    EXPECT_EQ(s.n_files, 6);
    EXPECT_EQ(s.n_bad, 0);
    EXPECT_EQ(s.n_skip, 0);
    EXPECT_EQ(s.n_ok, 6);
    EXPECT_EQ(s.n_fail, 0);
    EXPECT_EQ(s.output_dir, out);
    EXPECT_EQ(s.csv_log, out / "alignment_log.csv");

    const auto rows = read_alignment_log(s.csv_log);
    ASSERT_EQ(rows.size(), 6u);
    std::vector<double> reduced_r;
    std::vector<double> used_x;
    std::vector<double> used_y;
    for (const auto& row : rows) {
        ASSERT_TRUE(row.raw_r.has_value());
        // The log holds full coordinates while the reference line prints reduced ones, so the
        // radius is halved for the factor of 2 set above.
        reduced_r.push_back(*row.raw_r / 2.0);  // exact: the log holds the shortest text of r * 2
        used_x.push_back(row.used_cx_full);
        used_y.push_back(row.used_cy_full);
    }

    // The target's digits depend on the cleaned-up centres, which the log holds to two decimals only.
    std::vector<std::string> log = rec.masked_log();
    // The target line is checked by value and then replaced by a placeholder, so that the whole
    // log can still be compared as one list.
    bool target_seen = false;
    for (auto& line : log) {
        if (const auto target = target_of(line)) {
            // The printed target is rounded to 0.1, an error of up to 0.05, and the logged centres
            // to 0.01, up to 0.005 more. Together that is 0.055, just inside the tolerance.
            EXPECT_NEAR(target->x, median_of(used_x), 0.06);
            EXPECT_NEAR(target->y, median_of(used_y), 0.06);
            line = "<target>";
            target_seen = true;
        }
    }
    EXPECT_TRUE(target_seen);

    // The line texts are compared in full, blanks included. Durations differ from run to run and
    // appear as # in the masked log.
    const std::vector<std::string> expected = {
        found_line(6),
        stage1_line(2, 2),
        "  ... 6/6 erkannt",
        "  Referenz-Sonnenradius (Median aus allen Bildern): " + fmt::format("{:.1f}", median_of(reduced_r)) +
            "px (verkleinerte Koordinaten) -- verfeinere Mittelpunkte bei festem Radius ...",
        "  Verfeinerung abgeschlossen.",
        "  Erkennung fertig in #s",
        stage2_line(),
        "  Kurzzeitige Ausflug-Abschnitte (z.B. Kamera-Erschuetterung) geprueft (Fenster=3 Bilder).",
        "  Zeitliche Glaettung angewendet (Sigma=2.0 Frames)",
        "<target>",
        "  ... 6/6 gespeichert",
        "  Ausrichtung fertig in #s  (ok=6, Fehler=0)",
        "Protokoll geschrieben: " + path_text(out / "alignment_log.csv"),
        "Fertig.",
    };
    EXPECT_EQ(log, expected);

    // Both stages must count 1 to 6 without a gap or a swap, although two workers finish their
    // frames in no fixed order.
    std::vector<ProgressCall> expected_progress;
    for (const char* stage : {"detect", "align"}) {
        for (int done = 1; done <= 6; ++done) expected_progress.push_back({stage, done, 6});
    }
    EXPECT_EQ(rec.progress, expected_progress);

    // Every detection is previewed right before its own progress call.
    EXPECT_EQ(rec.previews, 6);
    for (std::size_t i = 0; i < rec.events.size(); ++i) {
        if (rec.events[i].rfind("preview:", 0) == 0) {
            // Guards the access to the next event: a preview may not be the last thing that
            // happens.
            ASSERT_LT(i + 1, rec.events.size());
            EXPECT_EQ(rec.events[i + 1].rfind("progress:detect:", 0), 0u) << rec.events[i + 1];
        }
    }
    EXPECT_TRUE(rec.flagged.empty());
    // A set with this one id means that no callback came from a worker thread, so a caller can
    // touch its own state in them without a lock.
    EXPECT_EQ(rec.threads(), std::set<std::thread::id>{std::this_thread::get_id()});
    EXPECT_EQ(written_frames(out).size(), 6u);
}

TEST_F(PipelineRun, RefinementNeedsAtLeastThreeDetections) {
    // The black middle frame leaves two detections. The run has to carry on without the
    // refinement: its log lines are missing and both good frames are still written.
    write_frames(in, {disc(), black(), disc()});
    PipelineOptions o = options();
    o.refine_fixed_radius = true;
    const PipelineSummary s = run_pipeline(o);
    EXPECT_EQ(s.n_ok, 2);
    EXPECT_TRUE(lines_starting(rec.log, "  Referenz-Sonnenradius").empty());
    EXPECT_TRUE(lines_starting(rec.log, "  Verfeinerung").empty());
}

TEST_F(PipelineRun, CountLinesEveryFiftyTasksAndAtTheEnd) {
    struct Case {
        int n;
        std::vector<int> counts;
    };
    // With 50 frames the last task is also the fiftieth, and there must be one line, not two. With
    // 120 the lines come at 50 and 100, and the end adds 120.
    for (const Case& c : {Case{50, {50}}, Case{120, {50, 100, 120}}}) {
        SCOPED_TRACE(c.n);
        TempDir dir;
        // Tiny frames keep a long series fast; the disc is still far above the detection's least area.
        write_copies(dir / "in", c.n, synth::make_disc_frame({40, 30}, {20.0, 15.0}, 9.0, 7));
        // A recorder of its own for each length, so the calls of the two runs do not mix.
        RunRecorder r;
        PipelineOptions o;
        o.input_dir = dir / "in";
        o.output_dir = dir / "out";
        r.attach(o);

        const PipelineSummary s = run_pipeline(o);
        EXPECT_EQ(s.n_ok, c.n);

        std::vector<std::string> detected;
        std::vector<std::string> saved;
        for (const int k : c.counts) {
            detected.push_back(fmt::format("  ... {}/{} erkannt", k, c.n));
            saved.push_back(fmt::format("  ... {}/{} gespeichert", k, c.n));
        }
        // Takes all count lines of the run at once, so an extra line or a saved line among the
        // detection lines would fail too.
        EXPECT_EQ(lines_starting(r.log, "  ... "), [&] {
            std::vector<std::string> all = detected;
            all.insert(all.end(), saved.begin(), saved.end());
            return all;
        }());
        for (const char* stage : {"detect", "align"}) {
            const auto calls = r.progress_of(stage);
            ASSERT_EQ(calls.size(), static_cast<std::size_t>(c.n)) << stage;
            for (int i = 0; i < c.n; ++i) {
                EXPECT_EQ(calls[static_cast<std::size_t>(i)], (ProgressCall{stage, i + 1, c.n}));
            }
        }
        // The count line follows the progress call of the same task.
        const auto at = std::find(r.events.begin(), r.events.end(), "log:" + detected.front());
        ASSERT_NE(at, r.events.end());
        EXPECT_EQ(*std::prev(at), fmt::format("progress:detect:50/{}", c.n));
    }
}

// Nine frames: frame 2 shows a disc of the wrong size (detected, rejected), frames 5 and 6 are black (no
// detection at all); the others are identical. So one isolated and one run of two rejected frames.
TEST_F(PipelineRun, SkipRunThresholdChoosesBetweenFillingAndLeavingOut) {
    std::vector<cv::Mat> frames(9, disc());
    frames[2] = disc(80.0, 60.0, 22.0);
    frames[5] = black();
    frames[6] = black();
    write_frames(in, frames);

    // Kept as a template because the count differs between the cases. fmt checks format strings at
    // compile time, hence fmt::runtime where it is filled in.
    const std::string interp =
        "  Hinweis: {} von 9 Bildern hatten eine unplausible Erkennung und wurden zwischen "
        "benachbarten guten Bildern interpoliert.";
    const std::string skipped =
        "  Hinweis: {} von 9 Bildern hatten eine unplausible Erkennung (z.B. Wolke, Horizont) und wurden "
        "komplett "
        "ausgelassen statt geraten platziert zu werden (siehe Protokoll). Die Ausgabe wurde luecken los neu "
        "durchnummeriert.";
    struct Case {
        int threshold;
        std::vector<std::string> notices;
        std::vector<bool> flagged_skipped;  // frames 2, 5, 6
        std::vector<int> outputs;           // frame indices written, in output order
    };
    // A threshold of 0 leaves nothing out and fills all three frames. Otherwise a run of rejected
    // frames is left out once it is at least as long as the threshold: with 2, frame 2 alone is
    // filled and the pair 5 and 6 is dropped. With 1, all three go.
    const Case cases[] = {
        {0, {fmt::format(fmt::runtime(interp), 3)}, {false, false, false}, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {1, {fmt::format(fmt::runtime(skipped), 3)}, {true, true, true}, {0, 1, 3, 4, 7, 8}},
        {2,
         {fmt::format(fmt::runtime(interp), 1), fmt::format(fmt::runtime(skipped), 2)},
         {false, true, true},
         {0, 1, 2, 3, 4, 7, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threshold);
        // Frames from the previous case would still be in the folder and its events in the
        // recorder, and the checks below would count them.
        fs::remove_all(out);
        rec.reset();
        PipelineOptions o = options();
        o.skip_run_threshold = c.threshold;

        const PipelineSummary s = run_pipeline(o);
        const int n_out = static_cast<int>(c.outputs.size());
        EXPECT_EQ(s.n_bad, 3);
        EXPECT_EQ(s.n_skip, 9 - n_out);
        EXPECT_EQ(s.n_ok, n_out);
        EXPECT_EQ(s.n_fail, 0);

        // Notices, then the one flagged report, then the stage-2 line.
        std::vector<std::string> expected_events;
        for (const auto& line : c.notices) expected_events.push_back("log:" + line);
        // One report names all three rejected frames, the filled ones included.
        expected_events.push_back("flagged:3");
        expected_events.push_back("log:" + stage2_line());
        const auto first = std::find_if(rec.events.begin(), rec.events.end(), [](const std::string& e) {
            return e.rfind("log:  Erkennung fertig", 0) == 0;
        });
        ASSERT_NE(first, rec.events.end());
        // Takes the events directly behind the end of detection, as many as are expected, so a
        // notice in between or in another order is seen.
        EXPECT_EQ(std::vector<std::string>(first + 1,
                                           first + 1 + static_cast<std::ptrdiff_t>(expected_events.size())),
                  expected_events);

        ASSERT_EQ(rec.flagged.size(), 1u);
        const auto& items = rec.flagged.front();
        ASSERT_EQ(items.size(), 3u);
        const int flagged_index[] = {2, 5, 6};
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(items[k].index, flagged_index[k]);
            EXPECT_EQ(items[k].path, in / frame_name(flagged_index[k]));
            EXPECT_EQ(items[k].skipped, c.flagged_skipped[k]) << "frame " << flagged_index[k];
        }

        std::vector<std::string> expected_names;
        // Starts with all rows marked as left out; the loop then puts in the names of the written
        // frames. Outputs are numbered without gaps: for threshold 1 the third output is source
        // index 3, hence 3_frame_0004.png.
        std::vector<std::string> expected_column(9, "(uebersprungen)");
        for (int k = 0; k < n_out; ++k) {
            const std::string name =
                std::to_string(k + 1) + "_" + frame_name(c.outputs[static_cast<std::size_t>(k)]);
            expected_names.push_back(name);
            expected_column[static_cast<std::size_t>(c.outputs[static_cast<std::size_t>(k)])] = name;
        }
        EXPECT_EQ(written_frames(out), expected_names);
        const auto rows = read_alignment_log(out / "alignment_log.csv");
        ASSERT_EQ(rows.size(), 9u);
        for (std::size_t i = 0; i < 9; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(rows[i].output_file, expected_column[i]);
            // Acceptance speaks of the detection, not of the output: a frame that was filled in
            // and written still counts as not accepted.
            EXPECT_EQ(rows[i].accepted, i != 2 && i != 5 && i != 6);
            EXPECT_EQ(rows[i].raw_r.has_value(), i != 5 && i != 6);  // the black frames have no detection
        }
    }
}

// Ten frames: the disc sits at x = 50 in frames 0 to 4 and at x = 70 from frame 5 on. Frame 5 is rejected
// (a jump) and left out; it is filled in halfway, at x = 60. The median over all ten frames is 55; over the
// nine written frames it would be 50.
TEST_F(PipelineRun, TargetAutoIsTheMedianOfEveryFrameAndAnyOtherTextCentresOnTheFrame) {
    std::vector<cv::Mat> frames;
    for (int i = 0; i < 10; ++i) frames.push_back(disc(i < 5 ? 50.0 : 70.0, 60.0, 30.0));
    write_frames(in, frames);

    struct Case {
        std::string target;
        bool median;
    };
    // The word is matched exactly, so "Auto" with a capital behaves like any other text and gives
    // the middle of the frame.
    for (const Case& c : {Case{"auto", true}, Case{"Auto", false}, Case{"canvas", false}}) {
        SCOPED_TRACE(c.target);
        fs::remove_all(out);
        rec.reset();
        PipelineOptions o = options();
        o.target = c.target;
        const PipelineSummary s = run_pipeline(o);
        ASSERT_EQ(s.n_skip, 1);
        const auto rows = read_alignment_log(s.csv_log);
        ASSERT_TRUE(rows[5].skipped);

        const auto target_lines = lines_starting(rec.log, "  Ziel-Position");
        // The place expected without "auto": (80, 60). For "auto" it is replaced by the medians
        // below.
        cv::Point2d expected_centre(FRAME.width / 2.0, FRAME.height / 2.0);
        if (c.median) {
            std::vector<double> all_x;
            std::vector<double> written_x;
            std::vector<double> all_y;
            for (const auto& row : rows) {
                all_x.push_back(row.used_cx_full);
                all_y.push_back(row.used_cy_full);
                if (!row.skipped) written_x.push_back(row.used_cx_full);
            }
            // About 55 against 50 here. Were the two medians close, the checks below could not
            // tell which of them the run had used.
            ASSERT_GT(std::abs(median_of(all_x) - median_of(written_x)), 3.0);  // the case tells them apart
            ASSERT_EQ(target_lines.size(), 1u);
            const auto target = target_of(target_lines[0]);
            ASSERT_TRUE(target.has_value()) << target_lines[0];
            EXPECT_NEAR(target->x, median_of(all_x), 0.06);
            EXPECT_NEAR(target->y, median_of(all_y), 0.06);
            expected_centre = {median_of(all_x), median_of(all_y)};
            // The summary hands on the target itself: the log's columns are rounded to 0.01 px.
            ASSERT_TRUE(s.target.has_value());
            // The log rounds each centre to 0.01 px, so a median taken from it may be off by
            // 0.005; the last digit leaves room for floating-point error.
            EXPECT_NEAR(s.target->x, median_of(all_x), 0.0051);
            EXPECT_NEAR(s.target->y, median_of(all_y), 0.0051);
            // The line has an earlier bracket in "(auto, ...", so the search for the coordinates
            // starts behind the colon.
            EXPECT_EQ(fmt::format("({:.1f}, {:.1f})", s.target->x, s.target->y),
                      target_lines[0].substr(target_lines[0].find('(', target_lines[0].find(':'))));
        } else {
            EXPECT_TRUE(target_lines.empty());
            EXPECT_FALSE(s.target.has_value());
        }
        // Found again in the written pixels, from both sides of the jump.
        for (const char* name : {"1_frame_0001.png", "9_frame_0010.png"}) {
            SCOPED_TRACE(name);
            // Nine frames are written, so source 10 carries number 9. Its disc was at x = 70 and
            // that of the first frame at x = 50; after alignment both must be found at the same
            // centre.
            const auto image = imread_unicode(out / name);
            ASSERT_TRUE(image.has_value());
            const auto fit = verify::fit_limb(*image, expected_centre.x, expected_centre.y, 30.0);
            ASSERT_TRUE(fit.has_value());
            EXPECT_NEAR(fit->cx, expected_centre.x, 0.5);
            EXPECT_NEAR(fit->cy, expected_centre.y, 0.5);
        }
    }
    // A crop puts the body in its middle, whatever the target: the summary names no common place then.
    fs::remove_all(out);
    PipelineOptions o = options();
    o.target = "auto";
    o.crop_diameters = 2.0;
    EXPECT_FALSE(run_pipeline(o).target.has_value());
}

TEST_F(PipelineRun, FrameRemovedAfterListingIsLoggedAndNotAccepted) {
    write_copies(in, 5, disc());
    PipelineOptions o = options();
    o.workers = 1;  // results in index order, so the frame's position in the count is known
    // The stage line is logged after the folder has been listed and before the frames are read.
    // The third frame is therefore counted among the five but gone when its turn comes.
    rec.on_log = [&](const std::string& line) {
        if (line.rfind("Schritt 1/2", 0) == 0) fs::remove(in / frame_name(2));
    };

    const PipelineSummary s = run_pipeline(o);

    const auto errors = lines_starting(rec.log, "  [");
    ASSERT_EQ(errors.size(), 1u);
    const std::string head = "  [3/5] frame_0003.png: Fehler (";
    // The reason in the brackets is not compared, just that there is one.
    EXPECT_TRUE(starts_with(errors[0], head) && errors[0].size() > head.size() + 1 && errors[0].back() == ')')
        << errors[0];
    const auto line_at = std::find(rec.events.begin(), rec.events.end(), "log:" + errors[0]);
    ASSERT_NE(line_at, rec.events.end());
    // The failed frame still gets its progress call, so the count reaches the total. It gets no
    // preview, which leaves four.
    EXPECT_EQ(*std::next(line_at), "progress:detect:3/5");
    EXPECT_EQ(rec.previews, 4);

    EXPECT_EQ(s.n_bad, 1);
    // Options from the fixture leave an isolated bad frame out instead of filling it, which is why
    // four outputs remain.
    EXPECT_EQ(s.n_skip, 1);
    EXPECT_EQ(s.n_ok, 4);
    ASSERT_EQ(rec.flagged.size(), 1u);
    ASSERT_EQ(rec.flagged[0].size(), 1u);
    EXPECT_EQ(rec.flagged[0][0].index, 2);
    const auto rows = read_alignment_log(s.csv_log);
    EXPECT_FALSE(rows[2].raw_r.has_value());
    EXPECT_FALSE(rows[2].accepted);
}

TEST_F(PipelineRun, FrameFailingInStageTwoIsCountedLoggedAndKeepsItsPlannedName) {
    write_copies(in, 5, disc());
    PipelineOptions o = options();
    o.workers = 1;
    // At this point detection is over and frame 4 has a good circle. Deleting its file now makes
    // the alignment fail and nothing before it.
    rec.on_log = [&](const std::string& line) {
        if (line.rfind("Schritt 2/2", 0) == 0) fs::remove(in / frame_name(3));
    };

    const PipelineSummary s = run_pipeline(o);

    EXPECT_EQ(s.n_ok, 4);
    EXPECT_EQ(s.n_fail, 1);
    // Each frame that was not left out must end either as written or as failed.
    EXPECT_EQ(s.n_ok + s.n_fail, s.n_files - s.n_skip);
    const auto failures = lines_starting(rec.log, "  [");
    ASSERT_EQ(failures.size(), 1u);
    const std::string head = "  [4/5] FEHLER bei frame_0004.png: ";
    EXPECT_TRUE(starts_with(failures[0], head) && failures[0].size() > head.size()) << failures[0];
    const auto line_at = std::find(rec.events.begin(), rec.events.end(), "log:" + failures[0]);
    ASSERT_NE(line_at, rec.events.end());
    EXPECT_EQ(*std::next(line_at), "progress:align:4/5");
    EXPECT_EQ(rec.progress_of("align").size(), 5u);  // the run went on
    const auto masked = rec.masked_log();
    EXPECT_NE(std::find(masked.begin(), masked.end(), "  Ausrichtung fertig in #s  (ok=4, Fehler=1)"),
              masked.end());
    EXPECT_EQ(rec.log.back(), "Fertig.");

    // The number 4 stays free: names are planned before writing, and a failure does not move the
    // later frames up.
    EXPECT_EQ(written_frames(out), (std::vector<std::string>{"1_frame_0001.png", "2_frame_0002.png",
                                                             "3_frame_0003.png", "5_frame_0005.png"}));
    const auto rows = read_alignment_log(s.csv_log);
    ASSERT_EQ(rows.size(), 5u);
    // The alignment log records the planned name and the good detection even though no such file
    // was written. The failure itself shows in the run's log and in n_fail.
    EXPECT_EQ(rows[3].output_file, "4_frame_0004.png");
    EXPECT_TRUE(rows[3].accepted);
    EXPECT_FALSE(rows[3].skipped);
}

TEST_F(PipelineRun, NoDetectionAtAllFailsAfterTheStageTwoLineAndWritesNothing) {
    write_frames(in, {black(), black(), black()});
    PipelineOptions o = options();

    try {
        run_pipeline(o);
        FAIL() << "a run without any detection completed";
    } catch (const Cancelled&) {
        FAIL() << "reported as a cancel";
    } catch (const Error& e) {
        EXPECT_STRNE(e.what(), "");
    }

    // The stage-two line is the last one: the run gives up after announcing the stage and before
    // the first alignment task, so there is no closing "Fertig.".
    const std::vector<std::string> expected = {
        found_line(3),
        stage1_line(2),
        "  ... 3/3 erkannt",
        "  Hinweis: In 3 der 3 untersuchten Bilder wurde keine Sonne gefunden.",
        "  Erkennung fertig in #s",
        "  Hinweis: 3 von 3 Bildern hatten eine unplausible Erkennung (z.B. Wolke, Horizont) und wurden "
        "komplett "
        "ausgelassen statt geraten platziert zu werden (siehe Protokoll). Die Ausgabe wurde luecken los neu "
        "durchnummeriert.",
        stage2_line(),
    };
    EXPECT_EQ(rec.masked_log(), expected);
    ASSERT_EQ(rec.flagged.size(), 1u);
    EXPECT_EQ(rec.flagged[0].size(), 3u);
    EXPECT_TRUE(rec.progress_of("align").empty());
    // The output folder has been created by then, but it holds neither a frame nor an alignment
    // log.
    ASSERT_TRUE(fs::is_directory(out));
    EXPECT_TRUE(fs::is_empty(out));
}

// A lit band of three pixels does not survive the reduced frame's 9 x 9 opening; a default run still
// finds every frame at full resolution and aligns the series instead of ending without a position.
TEST_F(PipelineRun, ThinCrescentsAreFoundByADefaultRun) {
    const cv::Size size{360, 300};
    const double r = 110.0;
    const double lit = synth::lit_fraction_for_band(r, 3.0);
    // The body drifts by less than a pixel per frame, so the filter has no jump to reject and any
    // bad frame comes from detection.
    const std::vector<cv::Point2d> truth = {{170.3, 150.2}, {171.1, 150.6}, {171.8, 151.1}, {172.6, 151.4}};
    fs::create_directories(in);
    for (std::size_t i = 0; i < truth.size(); ++i) {
        synth::write_image(in / frame_name(static_cast<int>(i)),
                           synth::make_crescent_frame(size, truth[i], r, lit, static_cast<unsigned>(i + 3)));
    }
    for (const int factor : {1, 2}) {
        SCOPED_TRACE(factor);
        fs::remove_all(out);
        rec.reset();
        PipelineOptions o = options();
        o.reduce_factor = factor;
        const PipelineSummary s = run_pipeline(o);
        EXPECT_EQ(s.n_ok, 4);
        EXPECT_EQ(s.n_bad, 0);
        // This notice appears when frames have no detection, so its absence means that all four
        // were found.
        EXPECT_TRUE(lines_starting(rec.log, "  Hinweis: In ").empty());
        const auto rows = read_alignment_log(s.csv_log);
        ASSERT_EQ(rows.size(), truth.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            ASSERT_TRUE(rows[i].raw_cx && rows[i].raw_cy && rows[i].raw_r);
            // The logged circle is in full coordinates for both factors, so it is compared with
            // the truth without scaling.
            EXPECT_NEAR(*rows[i].raw_cx, truth[i].x, 1.5) << i;
            EXPECT_NEAR(*rows[i].raw_cy, truth[i].y, 1.5) << i;
            EXPECT_NEAR(*rows[i].raw_r, r, 1.5) << i;
        }
    }
}

// The count line counts frames looked at; frames without a detection are named in a line of their own.
TEST_F(PipelineRun, FramesWithoutADetectionAreCountedBesideTheCountLine) {
    // One black frame among four: the count line must still say 4/4, and the notice below it names
    // the one without a detection.
    write_frames(in, {disc(), black(), disc(), disc()});
    const PipelineSummary s = run_pipeline(options());
    EXPECT_EQ(s.n_ok, 3);
    const std::vector<std::string> expected = {
        "  ... 4/4 erkannt",
        "  Hinweis: In 1 der 4 untersuchten Bilder wurde keine Sonne gefunden.",
        "  Erkennung fertig in #s",
    };
    const auto log = rec.masked_log();
    const auto first = std::find(log.begin(), log.end(), expected.front());
    ASSERT_NE(first, log.end());
    // Makes sure that three lines are there before the range of three is copied.
    ASSERT_GE(log.end() - first, 3);
    EXPECT_EQ(std::vector<std::string>(first, first + 3), expected);
}

// Each left-out frame carries the reason the user needs to look at it: nothing found, a body of the
// wrong size, or one in the wrong place.
TEST_F(PipelineRun, FlaggedFramesSayWhyTheyWereLeftOut) {
    struct Case {
        const char* name;
        cv::Mat odd;
        std::string reason_start;
    };
    // Each odd frame departs in one way from a disc of radius 30 at (80, 60): no disc, radius 20
    // at the same place, or the same radius 35 px further right.
    const Case cases[] = {
        {"black", black(), "keine Sonne gefunden"},
        {"smaller", disc(80.0, 60.0, 20.0), "Radius "},
        {"moved", disc(115.0, 60.0, 30.0), "Position springt gegenüber den Nachbarbildern"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(in);
        fs::remove_all(out);
        rec.reset();
        std::vector<cv::Mat> frames(7, disc());
        // The middle of seven, so there are three good frames on either side to judge it against.
        frames[3] = c.odd;
        write_frames(in, frames);
        run_pipeline(options());
        ASSERT_EQ(rec.flagged.size(), 1u);
        ASSERT_EQ(rec.flagged[0].size(), 1u);
        EXPECT_EQ(rec.flagged[0][0].index, 3);
        // Compares the beginning alone, which tells the three causes apart and leaves the rest of
        // the wording open.
        EXPECT_TRUE(starts_with(rec.flagged[0][0].reason, c.reason_start)) << rec.flagged[0][0].reason;
    }
}

TEST_F(PipelineRun, CancelBeforeTheFirstTaskStopsAfterLineTwo) {
    write_copies(in, 4, disc());
    PipelineOptions o = options();
    // The flag is already up when the run starts. The run still lists the folder, logs two lines
    // and creates the output folder, then stops before the first frame gives a progress or preview
    // call.
    o.cancel_event = std::make_shared<std::atomic<bool>>(true);

    EXPECT_THROW(run_pipeline(o), Cancelled);
    EXPECT_EQ(rec.log, (std::vector<std::string>{found_line(4), stage1_line(2)}));
    EXPECT_TRUE(rec.progress.empty());
    EXPECT_EQ(rec.previews, 0);
    ASSERT_TRUE(fs::is_directory(out));
    EXPECT_TRUE(fs::is_empty(out));
    EXPECT_TRUE(o.cancel_event->load());  // the run never clears the flag
}

TEST_F(PipelineRun, CancelBetweenStagesIsNoticedByTheFirstAlignmentTask) {
    write_copies(in, 4, disc());
    PipelineOptions o = options();
    o.cancel_event = std::make_shared<std::atomic<bool>>(false);
    // The flag is held by a shared pointer, so storing through `o` reaches the same flag even if
    // the run works on a copy of the options.
    rec.on_log = [&](const std::string& line) {
        if (line.rfind("Schritt 2/2", 0) == 0) o.cancel_event->store(true);
    };

    EXPECT_THROW(run_pipeline(o), Cancelled);
    EXPECT_EQ(rec.progress_of("detect").size(), 4u);
    // No progress call and no file: the flag is looked at before the first frame is worked on, not
    // after it.
    EXPECT_TRUE(rec.progress_of("align").empty());
    EXPECT_EQ(rec.log.back(), stage2_line());
    EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(PipelineRun, CancelDuringStageTwoKeepsTheFramesWrittenAndWritesNoLog) {
    write_copies(in, 6, disc());
    PipelineOptions o = options();
    o.workers = 1;
    o.cancel_event = std::make_shared<std::atomic<bool>>(false);
    rec.on_log = [&](const std::string& line) {
        // A large second frame keeps the only worker busy while the request comes in, so the
        // later tasks have surely not started.
        if (line.rfind("Schritt 2/2", 0) == 0) {
            imwrite_unicode(in / frame_name(1), cv::Mat(1500, 2000, CV_8UC3, cv::Scalar(20, 20, 20)));
        }
    };
    // Raises the flag when the first result is reported. The worker may be busy with the second
    // frame by then, and a frame already begun is finished and kept.
    rec.on_progress = [&](const ProgressCall& p) {
        if (p.stage == "align" && p.done == 1) o.cancel_event->store(true);
    };

    EXPECT_THROW(run_pipeline(o), Cancelled);
    // With one worker, the results handled in full are exactly the tasks that passed their test.
    const auto aligned = rec.progress_of("align");
    const auto written = written_frames(out);
    // A frame counted but not written, or written but not counted, would break this equality. How
    // many get through depends on timing, so the checks below give bounds: at least the first and
    // not all six.
    EXPECT_EQ(written.size(), aligned.size());
    EXPECT_GE(written.size(), 1u);
    EXPECT_LT(written.size(), 6u);
    EXPECT_EQ(written.front(), "1_frame_0001.png");
    // The alignment log is written after the last frame, so a cancelled run leaves frames without
    // one.
    EXPECT_FALSE(fs::exists(out / "alignment_log.csv"));
    EXPECT_TRUE(lines_starting(rec.log, "  Ausrichtung fertig").empty());
}

TEST_F(PipelineRun, CancelAfterTheLastAlignmentTaskStartedGoesUnnoticed) {
    write_copies(in, 4, disc());
    PipelineOptions o = options();
    o.cancel_event = std::make_shared<std::atomic<bool>>(false);
    // The last progress call comes after the last task has looked at the flag. Nobody asks again,
    // so the run ends normally and writes its log.
    rec.on_progress = [&](const ProgressCall& p) {
        if (p.stage == "align" && p.done == p.total) o.cancel_event->store(true);
    };

    const PipelineSummary s = run_pipeline(o);
    EXPECT_EQ(s.n_ok, 4);
    EXPECT_TRUE(fs::exists(out / "alignment_log.csv"));
    EXPECT_EQ(rec.log.back(), "Fertig.");
}

TEST_F(PipelineRun, WorkerCount) {
    // hardware_concurrency may return 0 when the number is unknown; the run is then expected to
    // use four threads.
    const unsigned processors = std::thread::hardware_concurrency();
    const int default_threads = processors == 0 ? 4 : static_cast<int>(processors);
    struct Case {
        std::optional<int> workers;
        int logged;
        bool fails;
    };
    write_copies(in, 3, disc());
    // An absent number and 0 both mean one thread per processor. A positive number is taken as it
    // is, and a negative one must end in an Error.
    for (const Case& c : {Case{std::nullopt, default_threads, false}, Case{0, default_threads, false},
                          Case{3, 3, false}, Case{-2, -2, true}}) {
        SCOPED_TRACE(c.workers ? std::to_string(*c.workers) : "absent");
        fs::remove_all(out);
        rec.reset();
        PipelineOptions o = options();
        o.workers = c.workers;
        if (!c.fails) {
            EXPECT_EQ(run_pipeline(o).n_ok, 3);
            ASSERT_GE(rec.log.size(), 2u);
            EXPECT_EQ(rec.log[1], stage1_line(c.logged));
            continue;
        }
        try {
            run_pipeline(o);
            FAIL() << "a negative thread count was accepted";
        } catch (const Cancelled&) {
            FAIL() << "reported as a cancel";
        } catch (const Error& e) {
            EXPECT_STRNE(e.what(), "");
        }
        // The refused number still appears in the stage line, because the line is logged before
        // the threads are set up. The output folder exists by then too, but stays empty.
        EXPECT_EQ(rec.log, (std::vector<std::string>{found_line(3), stage1_line(-2)}));
        EXPECT_TRUE(rec.progress.empty());
        ASSERT_TRUE(fs::is_directory(out));
        EXPECT_TRUE(fs::is_empty(out));
    }
}

TEST_F(PipelineRun, CsvLogPathGivenOrEmpty) {
    write_copies(in, 2, disc());
    // Lies beside the output folder, which is removed before each case, so the given path stays
    // usable. The name with a blank checks that the path is taken whole.
    fs::create_directories(tmp / "logs");
    struct Case {
        fs::path given;
        fs::path expected;
    };
    for (const Case& c : {Case{tmp / "logs" / "lauf 1.csv", tmp / "logs" / "lauf 1.csv"},
                          Case{fs::path(), out / "alignment_log.csv"}}) {
        SCOPED_TRACE(c.expected);
        fs::remove_all(out);
        rec.reset();
        PipelineOptions o = options();
        o.csv_log = c.given;
        const PipelineSummary s = run_pipeline(o);
        EXPECT_EQ(s.csv_log, c.expected);
        // A header and one row for each of the two frames.
        EXPECT_EQ(csv_lines(c.expected).size(), 3u);
        // There is one log per run: a given path replaces the default place, it does not add a
        // second copy.
        EXPECT_EQ(fs::exists(out / "alignment_log.csv"), c.expected == out / "alignment_log.csv");
        ASSERT_GE(rec.log.size(), 2u);
        // The last line is "Fertig.", so the one with the path stands just before it.
        EXPECT_EQ(rec.log[rec.log.size() - 2], "Protokoll geschrieben: " + path_text(c.expected));
    }
}

TEST_F(PipelineRun, SourceNamesWithCommaOrQuoteAreQuotedInTheLog) {
    fs::create_directories(in);
    for (const char* name : {"a,b.png", "plain.png", "q\"x.png"}) synth::write_image(in / name, disc());
    PipelineOptions o = options();
    // Without numbering the output name equals the source name, so the quoting shows in both
    // columns of a row.
    o.sequential_names = false;

    const PipelineSummary s = run_pipeline(o);
    ASSERT_EQ(s.n_ok, 3);
    const auto lines = csv_lines(s.csv_log);
    ASSERT_EQ(lines.size(), 4u);
    // A field with a comma or a quote is put in quotes, and a quote inside it is doubled: q"x.png
    // becomes "q""x.png". A plain name stays bare. Only the start of the row is compared, as the
    // numbers behind it are not the matter here.
    EXPECT_EQ(lines[1].rfind(R"(0,"a,b.png","a,b.png",)", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("1,plain.png,plain.png,", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3].rfind(R"(2,"q""x.png","q""x.png",)", 0), 0u) << lines[3];
    EXPECT_TRUE(fs::exists(out / "a,b.png"));
}

TEST_F(PipelineRun, NoFramesFoundFailsBeforeAnythingIsLoggedOrCreated) {
    fs::create_directories(tmp / "empty");
    std::ofstream(tmp / "empty" / "notes.txt") << "no frame";
    // A folder that does not exist and one holding just a text file must give the same message.
    for (const fs::path& dir : {tmp / "missing", tmp / "empty"}) {
        SCOPED_TRACE(dir);
        PipelineOptions o = options();
        o.input_dir = dir;
        try {
            run_pipeline(o);
            FAIL() << "a run without frames completed";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), "Keine Bilder in '" + path_text(dir) + "' gefunden.");
        }
        EXPECT_TRUE(rec.log.empty());
        // The search for frames comes before the first log line and before the output folder is
        // made, so a mistyped input leaves no trace.
        EXPECT_FALSE(fs::exists(out));
    }
}

}  // namespace
}  // namespace sun_align
