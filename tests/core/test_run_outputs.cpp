// Every writer of a run fed the same hostile paths: refused with a German reason, or (a link at the name)
// written as a plain file in the link's place; the victim of a link, the sources, the run's frames and the
// device stay as they were.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "formats/ser_header.hpp"
#include "hostile_outputs.hpp"
#include "outputs/aligned_recording.hpp"
#include "pipeline_harness.hpp"
#include "sun_align/image_io.hpp"
#include "sun_align/pipeline.hpp"
#include "sun_align/run_outputs.hpp"
#include "synthetic.hpp"
#include "temp_dir.hpp"

namespace sun_align {
namespace {

using namespace testing_support;

/// One writer: given the scene and a path, writes there or fails with the refusal's text.
struct Writer {
    std::string what;
    /// also rewrites the planned frame (a whole run): that frame is then not part of what stays
    bool whole_run;
    // An empty result means the path was written. A string is the refusal, which the test searches
    // for the words the case expects. The writers below turn only Error into such a string, so any
    // other exception leaves them.
    std::function<std::optional<std::string>(const hostile::Scene&, const fs::path&)> write;
    /// writes one of the run's planned frames, which are planned apart from each other
    bool frame_writer = false;
};

// Shared base of the whole-run writers. Everything but the output under test is the same for each
// case: the caller adds csv_log or film_output to the returned copy before it starts the run.
PipelineOptions run_options(const hostile::Scene& s) {
    PipelineOptions o;
    o.input_dir = s.input;
    o.output_dir = s.output;
    o.workers = 2;
    o.skip_run_threshold = 0;
    return o;
}

// A summary alone counts as success. A run with neither summary nor error is reported as
// "cancelled", so it can't be mistaken for a written file.
std::optional<std::string> outcome_of(const RunRecord& r) {
    if (r.summary) return std::nullopt;
    return r.error.value_or("cancelled");
}

// Built once, on the first call. Tests pick a writer by its index here, so the order has to match
// the names in writer_name, and the count has to match the range given to
// INSTANTIATE_TEST_SUITE_P.
const std::vector<Writer>& writers() {
    static const std::vector<Writer> all = {
        {"the run's alignment log", true,
         [](const hostile::Scene& s, const fs::path& p) {
             PipelineOptions o = run_options(s);
             o.csv_log = p;
             return outcome_of(run_recorded(o));
         }},
        {"the run's film, planned", true,
         [](const hostile::Scene& s, const fs::path& p) -> std::optional<std::string> {
             PipelineOptions o = run_options(s);
             o.film_output = p;
             const RunRecord r = run_recorded(o);
             if (!r.summary) return outcome_of(r);
             // The film is opened against the outputs the summary carries, so the path has to come
             // through the run unchanged. A mismatch is returned like a refusal and fails the
             // cases that expect a written file.
             if (r.summary->outputs.film != p) return "the summary does not carry the film's path";
             try {
                 OutputFile film(r.summary->outputs, p, OutputKind::film);  // as the film's writer does
                 film.write("film");
                 film.commit();
             } catch (const Error& e) {
                 return e.what();
             }
             return std::nullopt;
         }},
        {"a whole file (plot, record)", false,
         [](const hostile::Scene& s, const fs::path& p) -> std::optional<std::string> {
             try {
                 // write_output_file gets only the path and the content, not the run. A clash with
                 // the run's own files can therefore be noticed only by this check, which has to
                 // come first.
                 check_output(s.run, p, OutputKind::plot);
                 write_output_file(p, "png");
             } catch (const Error& e) {
                 return e.what();
             }
             return std::nullopt;
         }},
        {"a file written in pieces (film)", false,
         [](const hostile::Scene& s, const fs::path& p) -> std::optional<std::string> {
             try {
                 OutputFile f(s.run, p, OutputKind::film);
                 f.write("mdat");
                 // Going back to overwrite the first four bytes tries the path with a writer that
                 // doesn't only append. The test looks at where the bytes land, not at what they
                 // are.
                 f.seek(0, SEEK_SET);
                 f.write("MDAT");
                 f.commit();
             } catch (const Error& e) {
                 return e.what();
             }
             return std::nullopt;
         }},
        {"an aligned recording, written at its frames' places", false,
         [](const hostile::Scene& s, const fs::path& p) -> std::optional<std::string> {
             try {
                 detail::SerHeader header;
                 header.width = 4;
                 header.height = 3;
                 detail::AlignedRecording recording(s.run, p, header, 2);
                 // Frame 1 goes in before frame 0, so a place further back is filled while the one
                 // before it is still empty. cv::Mat takes rows first, so (3, 4) is the header's
                 // width of 4 and height of 3.
                 recording.put(1, cv::Mat(3, 4, CV_8U, cv::Scalar(9)), std::endian::little, {});
                 recording.put(0, cv::Mat(3, 4, CV_8U, cv::Scalar(7)), std::endian::little, {});
                 recording.finish();
             } catch (const Error& e) {
                 return e.what();
             }
             return std::nullopt;
         },
         true},
    };
    return all;
}

class EveryWriter : public testing::TestWithParam<std::size_t> {};

// Each case takes its own snapshots just before the write, because all cases share one scene and
// an earlier one may have replaced a link in it. What is compared afterwards is then the effect of
// this one write.
TEST_P(EveryWriter, RefusesHostilePathsAndReplacesLinksWithoutFollowingThem) {
    const Writer& writer = writers()[GetParam()];
    SCOPED_TRACE(writer.what);
    TempDir tmp;
    synth::write_series(tmp / "in", small_series(4));
    // The series has to be on disk before this line, since find_input_files looks for it here and
    // the scene is built from the result.
    const hostile::Scene scene(tmp.path(), find_input_files(tmp / "in"));
    const std::string name = "ausgabe.bin";
    for (const hostile::Case& c : scene.cases(name)) {
        if (writer.frame_writer && c.what == "another planned output") continue;
        SCOPED_TRACE(c.what + ": " + path_text(c.path));
        const std::string untouched_before = scene.untouched();
        const auto sources_before = digest_files(scene.input);
        const auto failure = writer.write(scene, c.path);
        if (c.refusal.empty()) {
            // The message is evaluated only if the expectation fails, so *failure is read only
            // when it holds a text.
            EXPECT_FALSE(failure) << *failure;
            // symlink_status looks at the name itself. A plain status call would follow a link
            // that was still there and report its target as a regular file.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c.path))) << "the link was not replaced";
        } else {
            // This has to be an ASSERT, because the next line reads *failure.
            ASSERT_TRUE(failure) << "written";
            EXPECT_NE(failure->find(c.refusal), std::string::npos) << *failure;
        }
        EXPECT_EQ(hostile::bytes_of(scene.victim), "victim");
        EXPECT_EQ(digest_files(scene.input), sources_before);
        if (!writer.whole_run) {
            EXPECT_EQ(scene.untouched(), untouched_before);
        }
        EXPECT_FALSE(fs::exists(tmp / "fehlt"));
        // Checked after refusals as well as after successful writes: a writer that gives up
        // halfway has to clear its temporary file too.
        for (const auto& entry : entry_names(scene.output)) {
            EXPECT_EQ(entry.find(".lumetra-"), std::string::npos) << "temporary file left: " << entry;
        }
        // The planted link at the temporary name still points where it did.
        fs::path part = scene.output / ("part_" + name);
        // += lengthens the file name without a separator, which gives part_ausgabe.bin.part,
        // whereas / would start a new path component.
        part += ".part";
        EXPECT_TRUE(fs::is_symlink(part));
    }
}

// GoogleTest doesn't accept spaces or punctuation in parameter names, so the descriptions in
// writers() can't serve. at() throws if a writer is added to the range without a name here.
std::string writer_name(const testing::TestParamInfo<std::size_t>& param) {
    static const std::vector<std::string> names = {"Log", "FilmPlanned", "WholeFile", "FileInPieces",
                                                   "RecordingAtPlaces"};
    return names.at(param.param);
}

// The end of the range is exclusive, so it yields 0 to 4. A sixth writer stays untested until the
// 5 is raised.
INSTANTIATE_TEST_SUITE_P(RunOutputs, EveryWriter, testing::Range<std::size_t>(0, 5), writer_name);

// The outputs the run plans must not meet each other, however they are spelled.
TEST(RunOutputs, PlannedOutputsThatMeetAreRefusedBeforeTheDetection) {
    TempDir tmp;
    synth::write_series(tmp / "in", small_series(4));
    fs::create_directories(tmp / "out");
    // A second spelling of the output folder. The film under link_out and the plot under out
    // differ as text yet name the same file, so comparing the paths as strings would miss the
    // clash.
    fs::create_directory_symlink(tmp / "out", tmp / "link_out");
    // An empty csv_log leaves the option unset; the first case then expects the log at
    // alignment_log.csv in the output folder. refusal is only a part of the message.
    struct Case {
        const char* what;
        std::optional<fs::path> csv_log;
        std::optional<fs::path> film;
        bool plot;
        const char* refusal;
    };
    const Case cases[] = {
        {"film onto the log", std::nullopt, tmp / "out" / "alignment_log.csv", false, "das Protokoll"},
        {"film onto the plot", std::nullopt, tmp / "link_out" / PLOT_FILE_NAME, true, "die Verlaufsgrafik"},
        {"film onto the record", std::nullopt, tmp / "out" / OUTPUT_RECORD_NAME, false, "Liste der Ausgaben"},
        {"film onto a log elsewhere", tmp / "log.csv", tmp / "out" / ".." / "log.csv", false,
         "das Protokoll"},
        {"log onto the plot", tmp / "out" / PLOT_FILE_NAME, std::nullopt, true, "das Protokoll"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PipelineOptions o;
        o.input_dir = tmp / "in";
        o.output_dir = tmp / "out";
        o.csv_log = c.csv_log;
        o.film_output = c.film;
        o.plot_output = c.plot;
        const RunRecord r = run_recorded(o);
        // ASSERT, because the next line reads *r.error.
        ASSERT_TRUE(r.error);
        EXPECT_NE(r.error->find(c.refusal), std::string::npos) << *r.error;
        // The clash follows from the options alone, so the run has to stop before it reports any
        // detection progress.
        EXPECT_EQ(r.progress_count("detect"), 0) << "refused only after the detection";
    }
}

}  // namespace
}  // namespace sun_align
