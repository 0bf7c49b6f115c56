// Cancel requests at random moments of a run: before it starts, inside each stage, between stages, after
// the last task, and from another thread after a random delay. Every run must end, either with Cancelled
// or with a complete summary, and leave only complete frames (byte-identical to those of an uncancelled
// run), no alignment log after a cancel, and untouched source frames.
// LUMETRA_STRESS_RUNS sets the number of runs (default: a smoke run of 20); LUMETRA_STRESS_SEED the seed.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "pipeline_harness.hpp"
#include "sun_align/pipeline.hpp"
#include "synthetic.hpp"
#include "temp_dir.hpp"

namespace sun_align {
namespace {

using namespace testing_support;

// The numeric values matter: they are drawn as 0 to 7, cast to this type, and index MOMENT_NAMES
// and both tally arrays. A new moment needs a wider draw, larger arrays, a name in the same
// position, and a case in both switches of the test.
enum class Moment {
    BeforeStart,
    InDetect,
    AfterDetect,
    InRefine,
    AtStage2,
    InAlign,
    AfterLastAlign,
    FromThread
};

constexpr std::array<const char*, 8> MOMENT_NAMES = {
    "before start", "inside detection", "after detection", "in refinement",
    "at stage 2",   "inside alignment", "after last task", "other thread"};

// An unset or empty variable gives the fallback. Other text goes through atoi, so text that does
// not start with a number gives 0, not the fallback.
int env_int(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::atoi(text) : fallback;
}

struct Baseline {
    std::map<std::string, std::uint64_t> frames;  ///< output name to hash, alignment log excluded
    std::chrono::microseconds duration{};
};

// The baseline and the cancelled runs both start from these options, so they differ only in worker
// count, cancel flag and callbacks. The byte comparison of frames depends on that.
PipelineOptions base_options(const fs::path& input, const fs::path& output, int workers, bool refine) {
    PipelineOptions o;
    o.input_dir = input;
    o.output_dir = output;
    o.workers = workers;
    o.refine_fixed_radius = refine;
    o.target = "auto";
    return o;
}

// The timer spans only the run, not the hashing, because the duration scales the random delay of
// the cancelling thread. Two workers are used here while the stress runs use 1, 2, 3 or 8, so the
// hash comparison also demands output that does not depend on the worker count.
Baseline uncancelled_run(const fs::path& input, const fs::path& output, bool refine) {
    const auto start = std::chrono::steady_clock::now();
    const RunRecord r = run_recorded(base_options(input, output, 2, refine));
    Baseline b;
    b.duration =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_TRUE(r.summary) << (r.error ? *r.error : "cancelled");
    b.frames = digest_files(output);
    // Without this, the comparison of the frame count with expected.size() would be off by one.
    b.frames.erase("alignment_log.csv");
    return b;
}

TEST(PipelineCancelStress, RandomMomentsEndCleanly) {
    const int runs = env_int("LUMETRA_STRESS_RUNS", 20);
    const unsigned seed = static_cast<unsigned>(env_int("LUMETRA_STRESS_SEED", 20240408));
    TempDir tmp;
    const fs::path input = tmp / "in";
    synth::write_series(input, small_series(12, {5}));
    // Hashed before the baseline runs, so a source changed by those would show up too.
    const auto sources = digest_files(input);
    const cv::Size frame_size(synth::tiny_series().width, synth::tiny_series().height);
    // Index 0 is without refinement, 1 with it; every lookup below uses refine ? 1 : 0.
    const std::array<Baseline, 2> baseline = {uncancelled_run(input, tmp / "base0", false),
                                              uncancelled_run(input, tmp / "base1", true)};

    std::mt19937 rng(seed);
    std::array<int, 8> cancelled_by_moment{};
    std::array<int, 8> tried_by_moment{};
    for (int run = 0; run < runs; ++run) {
        // All random choices come from one generator in a fixed order, so repeating run 7 needs
        // the same seed and runs 0 to 6 before it.
        const auto moment = static_cast<Moment>(std::uniform_int_distribution<int>(0, 7)(rng));
        const int workers =
            std::array<int, 4>{1, 2, 3, 8}[std::uniform_int_distribution<std::size_t>(0, 3)(rng)];
        // InRefine forces refinement on, since its trigger is a log line of that stage.
        const bool refine = moment == Moment::InRefine || std::bernoulli_distribution(0.5)(rng);
        const double at = std::uniform_real_distribution<double>(0.0, 1.0)(rng);  // where inside a stage
        // The factor 1.2 lets some cancels land after the run has ended: with a baseline of 100000
        // us, at = 0.5 gives 60000 us and at = 0.9 gives 108000 us.
        const auto delay = std::chrono::microseconds(static_cast<long long>(
            at * 1.2 * static_cast<double>(baseline[refine ? 1 : 0].duration.count())));
        SCOPED_TRACE(testing::Message() << "run " << run << " (seed " << seed << "): cancel "
                                        << MOMENT_NAMES[static_cast<std::size_t>(moment)] << ", workers "
                                        << workers << ", refine " << refine << ", at " << at);
        ++tried_by_moment[static_cast<std::size_t>(moment)];

        const fs::path output = tmp / ("out" + std::to_string(run));
        PipelineOptions o = base_options(input, output, workers, refine);
        o.cancel_event = std::make_shared<std::atomic<bool>>(false);
        const CancelFlag flag = o.cancel_event;
        // With at = 0.5 and total = 12, 0.5 * 11 = 5.5 is cut to 5, giving 6. The last task is
        // thus left to the After... moments, except that a total of 1 gives 1.
        const auto nth = [&](int total) { return 1 + static_cast<int>(at * (total - 1)); };  // 1 .. total-1
        // Stays 0 if the callback never reaches its mark.
        int align_mark = 0;  // the "align" result after which the flag was set
        switch (moment) {
            case Moment::BeforeStart:
                flag->store(true);
                break;
            case Moment::InDetect:
            case Moment::AfterDetect:
                o.progress_cb = [&, flag](const std::string& stage, int done, int total) {
                    const int mark = moment == Moment::InDetect ? nth(total) : total;
                    if (stage == "detect" && done == mark) flag->store(true);
                };
                break;
            case Moment::InRefine:
            case Moment::AtStage2:
                o.log_cb = [&, flag](const std::string& line) {
                    const char* prefix =
                        moment == Moment::InRefine ? "  Referenz-Sonnenradius" : "Schritt 2/2";
                    // rfind with position 0 can match only at the start of the line, so this is a
                    // prefix test.
                    if (line.rfind(prefix, 0) == 0) flag->store(true);
                };
                break;
            case Moment::InAlign:
            case Moment::AfterLastAlign:
                o.progress_cb = [&, flag](const std::string& stage, int done, int total) {
                    const int mark = moment == Moment::InAlign ? nth(total) : total;
                    if (stage == "align" && done == mark) {
                        flag->store(true);
                        align_mark = done;
                    }
                };
                break;
            case Moment::FromThread:
                break;
        }
        std::thread canceller;
        if (moment == Moment::FromThread) {
            canceller = std::thread([flag, delay] {
                std::this_thread::sleep_for(delay);
                flag->store(true);
            });
        }
        const RunRecord r = run_recorded(o, std::chrono::seconds(60));
        // Must come before the first ASSERT: those return from the test, and destroying a joinable
        // std::thread terminates the process.
        if (canceller.joinable()) canceller.join();

        ASSERT_FALSE(r.error) << *r.error;
        // The else branch below dereferences r.summary and relies on this.
        ASSERT_TRUE(r.cancelled || r.summary);
        const OutputCheck out = check_output_folder(output, frame_size);
        // Whatever was written is a complete frame of the uncancelled run, under its planned name.
        const auto& expected = baseline[refine ? 1 : 0].frames;
        // This finds foreign names and altered bytes but not missing frames; for a finished run,
        // the count check below covers those.
        for (const auto& [name, hash] : digest_files(output)) {
            if (name == "alignment_log.csv") continue;
            const auto it = expected.find(name);
            ASSERT_NE(it, expected.end()) << "unplanned output " << name;
            EXPECT_EQ(hash, it->second) << "output differs from the uncancelled run: " << name;
        }
        if (r.cancelled) {
            ++cancelled_by_moment[static_cast<std::size_t>(moment)];
            EXPECT_FALSE(out.has_log);
            EXPECT_FALSE(r.logged("Protokoll geschrieben"));
            EXPECT_FALSE(r.logged("Fertig."));
            EXPECT_TRUE(flag->load()) << "the run cleared the flag";
            // Not an equality: a frame may already be on disk when its progress has not been
            // reported.
            EXPECT_GE(out.frames, r.progress_count("align"));
        } else {
            EXPECT_EQ(r.summary->n_ok + r.summary->n_fail, r.summary->n_files - r.summary->n_skip);
            EXPECT_EQ(r.summary->n_fail, 0);
            EXPECT_EQ(out.frames, r.summary->n_ok);
            EXPECT_EQ(static_cast<std::size_t>(out.frames), expected.size());
            EXPECT_TRUE(out.has_log);
            EXPECT_EQ(r.log.back(), "Fertig.");
        }
        switch (moment) {
            case Moment::BeforeStart:
                EXPECT_TRUE(r.cancelled);
                // Even a run cancelled in advance logs two lines and creates its output folder
                // before it stops.
                EXPECT_EQ(r.log.size(), 2u);
                EXPECT_TRUE(r.progress.empty());
                EXPECT_TRUE(fs::is_directory(output));
                EXPECT_EQ(out.frames, 0);
                break;
            case Moment::InDetect:
            case Moment::AfterDetect:
            case Moment::InRefine:
            case Moment::AtStage2:
                // Noticed at the latest by the first task of the next pool: nothing is written.
                EXPECT_TRUE(r.cancelled);
                EXPECT_EQ(r.progress_count("align"), 0);
                EXPECT_EQ(out.frames, 0);
                EXPECT_FALSE(r.logged("  Ausrichtung fertig"));
                // Only for InRefine, because by stage 2 the refinement may rightly have finished.
                if (moment == Moment::InRefine) {
                    EXPECT_FALSE(r.logged("  Verfeinerung abgeschlossen."));
                }
                break;
            case Moment::InAlign:
                // Tasks reported before the flag was set must have left their frames. Either
                // ending is accepted, as the remaining tasks may already be under way.
                EXPECT_GE(out.frames, align_mark);
                break;
            case Moment::AfterLastAlign:
                EXPECT_TRUE(r.summary) << "a cancel after the last task must not stop the run";
                break;
            // The delay may end anywhere in the run or after it, so only the general checks above
            // apply.
            case Moment::FromThread:
                break;
        }
        EXPECT_EQ(digest_files(input), sources) << "a source frame changed";
        std::error_code ec;
        // The error_code overload does not throw, so a failed cleanup does not fail the test.
        fs::remove_all(output, ec);
        // An ASSERT inside a called helper leaves only that helper; this stops the loop in that
        // case as well.
        if (HasFatalFailure()) return;
    }
    std::string tally;
    // Each entry reads like "at stage 2 3/3; ". For "after last task" the first number should be
    // 0, as those runs must finish.
    for (std::size_t m = 0; m < MOMENT_NAMES.size(); ++m) {
        tally += std::string(MOMENT_NAMES[m]) + " " + std::to_string(cancelled_by_moment[m]) + "/" +
                 std::to_string(tried_by_moment[m]) + "; ";
    }
    std::printf("cancelled/tried by moment: %s\n", tally.c_str());
}

}  // namespace
}  // namespace sun_align
