// The thread count must not change a run's result: the same series run with 1, 2 and 8 workers gives
// byte-identical frames, log and summary. Run under the thread sanitizer, this is also the race test of
// every pool of a run (detection, refinement, alignment).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "pipeline_harness.hpp"
#include "sun_align/pipeline.hpp"
#include "synthetic.hpp"
#include "temp_dir.hpp"

namespace sun_align {
namespace {

using namespace testing_support;

struct RunOutcome {
    RunRecord record;
    std::map<std::string, std::uint64_t> files;  ///< output folder, alignment log included
    fs::path output_dir;
};

RunOutcome run_with_workers(const fs::path& input, const fs::path& output, int workers) {
    PipelineOptions o;
    o.input_dir = input;
    o.output_dir = output;
    o.workers = workers;
    // Every optional step on, so that each pool and each clean-up runs.
    o.refine_fixed_radius = true;
    o.excursion_window = 5;
    o.smooth_sigma = 1.0;
    o.normalize_scale = true;
    o.target = "auto";
    o.skip_run_threshold = 2;
    RunOutcome out{run_recorded(o), {}, output};
    out.files = digest_files(output);
    return out;
}

TEST(PipelineWorkers, SameOutputsForOneTwoAndEightWorkers) {
    TempDir tmp;
    synth::write_series(tmp / "in", small_series(24, {6, 15, 16}));
    const auto sources = digest_files(tmp / "in");

    std::vector<RunOutcome> runs;
    for (const int workers : {1, 2, 8}) {
        runs.push_back(run_with_workers(tmp / "in", tmp / ("out" + std::to_string(workers)), workers));
        const RunRecord& r = runs.back().record;
        ASSERT_TRUE(r.summary) << (r.error ? *r.error : "cancelled");
        EXPECT_EQ(r.summary->n_ok + r.summary->n_fail, r.summary->n_files - r.summary->n_skip);
        EXPECT_EQ(r.summary->n_fail, 0);
        EXPECT_GT(r.summary->n_ok, 0);
    }
    const RunOutcome& base = runs.front();
    ASSERT_TRUE(base.record.flagged) << "the clouds should have been rejected, so the filter path runs";
    for (std::size_t k = 1; k < runs.size(); ++k) {
        SCOPED_TRACE(k);
        const RunRecord& r = runs[k].record;
        EXPECT_EQ(r.summary->n_files, base.record.summary->n_files);
        EXPECT_EQ(r.summary->n_bad, base.record.summary->n_bad);
        EXPECT_EQ(r.summary->n_skip, base.record.summary->n_skip);
        EXPECT_EQ(r.summary->n_ok, base.record.summary->n_ok);
        EXPECT_EQ(comparable_log(r.log, runs[k].output_dir),
                  comparable_log(base.record.log, base.output_dir));
        EXPECT_EQ(r.progress, base.record.progress);
        ASSERT_TRUE(r.flagged);
        ASSERT_EQ(r.flagged->size(), base.record.flagged->size());
        for (std::size_t i = 0; i < r.flagged->size(); ++i) {
            EXPECT_EQ((*r.flagged)[i].index, (*base.record.flagged)[i].index);
            EXPECT_EQ((*r.flagged)[i].skipped, (*base.record.flagged)[i].skipped);
        }
        // Frame bytes and the alignment log, name by name.
        EXPECT_EQ(runs[k].files, base.files);
    }
    EXPECT_EQ(base.files.size(), static_cast<std::size_t>(base.record.summary->n_ok) + 1);
    EXPECT_EQ(digest_files(tmp / "in"), sources);
}

}  // namespace
}  // namespace sun_align
