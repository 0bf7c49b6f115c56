// The job layer's own decisions: which rule answers first, and how the film places frames of other sizes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "lumetra_job/film_after_run.hpp"
#include "lumetra_job/outcome.hpp"
#include "lumetra_job/run_checks.hpp"
#include "lumetra_job/run_input.hpp"
#include "settings_breaches.hpp"
#include "temp_dir.hpp"

namespace lumetra::job {
namespace {

// Settings as constructed pass, and so do they with a film at 25 frames per second. Each shared
// breach case then edits its own fresh defaults, so a refusal can come only from that edit, and
// the printed name tells which case went unnoticed.
TEST(JobRules, DefaultsBreakNoRuleAndEveryCaseBreaksOne) {
    EXPECT_EQ(first_breach(JobSettings{}), std::nullopt);
    JobSettings with_film;
    with_film.film = FilmSettings{"f.mp4", 25, false};
    EXPECT_EQ(first_breach(with_film), std::nullopt);
    for (const auto& c : lumetra::testing::breach_cases()) {
        JobSettings s;
        c.apply(s);
        EXPECT_TRUE(first_breach(s).has_value()) << c.name;
    }
}

// The edges of every range: the last value allowed and the first refused.
TEST(JobRules, RangesIncludeTheirEnds) {
    struct Case {
        const char* what;
        std::function<void(JobSettings&)> apply;
        bool allowed;
    };
    // Each helper returns a setter that holds its number by value, since the setter runs later,
    // from the table loop, when the helper's own parameter is gone.
    const auto film = [](double fps) {
        return [fps](JobSettings& s) { s.film = FilmSettings{"f.mp4", fps}; };
    };
    const auto crop = [](double d) { return [d](JobSettings& s) { s.run.crop_diameters = d; }; };
    // NaN stands beside the numeric edges because d < 1 and d > 100 are both false for it: a check
    // that looks only for values outside the range would let it pass.
    const std::vector<Case> cases = {
        {"quality 0", [](JobSettings& s) { s.run.jpeg_quality = 0; }, true},
        {"quality 100", [](JobSettings& s) { s.run.jpeg_quality = 100; }, true},
        {"quality 101", [](JobSettings& s) { s.run.jpeg_quality = 101; }, false},
        {"crop 1", crop(1.0), true},
        {"crop 100", crop(100.0), true},
        {"crop just below 1", crop(0.999), false},
        {"crop NaN", crop(std::numeric_limits<double>::quiet_NaN()), false},
        {"fps 1", film(1), true},
        {"fps 240", film(240), true},
        {"fps NaN", film(std::numeric_limits<double>::quiet_NaN()), false},
        {"sky north up with the moon",
         [](JobSettings& s) {
             s.run.derotate = sun_align::rotation::Derotate::sky;
             s.run.body = sun_align::rotation::Body::moon;
         },
         true},
    };
    for (const auto& c : cases) {
        JobSettings s;
        c.apply(s);
        EXPECT_EQ(!first_breach(s).has_value(), c.allowed) << c.what;
    }
}

// Two mistakes at once: the user hears of the field higher up in the window first.
TEST(JobRules, TheFirstFieldIsNamedFirst) {
    // All three fields start out wrong: quality 500, crop 0.5 and 0 frames per second. Repairing
    // them from the top down must move the message on to the next field, so a check in another
    // order fails one of the steps.
    JobSettings s;
    s.run.jpeg_quality = 500;
    s.run.crop_diameters = 0.5;
    s.film = FilmSettings{"f.mp4", 0};
    // Ends the test when nothing is refused, because the next line dereferences the result.
    ASSERT_TRUE(first_breach(s));
    EXPECT_NE(first_breach(s)->find("JPEG-Qualität"), std::string::npos);
    s.run.jpeg_quality = 95;
    EXPECT_NE(first_breach(s)->find("Ausschnitt"), std::string::npos);
    // Without a crop there is no crop range to break, which leaves the film's rate as the only
    // mistake.
    s.run.crop_diameters.reset();
    EXPECT_NE(first_breach(s)->find("Bilder/s"), std::string::npos);
}

TEST(FilmAfterRun, FramesOfOtherSizesKeepTheBodyStill) {
    struct Case {
        const char* target;
        std::optional<double> crop;
        bool centred;
    };
    // Only the exact word "auto" without a crop leaves the frames uncentred. "Auto" is treated
    // like "canvas", so case matters, and a crop of 3.0 centres even under "auto". common_target
    // must give the opposite answer on every row.
    for (const Case& c : {Case{"canvas", {}, true}, Case{"auto", {}, false}, Case{"auto", 3.0, true},
                          Case{"canvas", 3.0, true}, Case{"Auto", {}, true}}) {
        sun_align::PipelineOptions run;
        run.target = c.target;
        run.crop_diameters = c.crop;
        EXPECT_EQ(film_centres_other_sizes(run), c.centred) << c.target << (c.crop ? " cropped" : "");
        EXPECT_EQ(common_target(run), !c.centred);
    }
}

TEST(FilmAfterRun, TheFilmGoesWhereTheRunApprovedIt) {
    sun_align::PipelineSummary summary;
    FilmSettings film{"/asked/film.mp4", 30, false};
    auto v = film_options(summary, {}, film);
    EXPECT_EQ(v.output, std::filesystem::path("/asked/film.mp4"));
    EXPECT_EQ(v.fps, 30);
    EXPECT_EQ(v.max_long_side, video::DEFAULT_MAX_LONG_SIDE);
    // Once the summary carries a film path, it wins over the one asked for; above, with none set,
    // the asked path stood. full_size replaces the default limit on the long side with 0.
    summary.outputs.film = "/approved/film.mp4";
    film.full_size = true;
    v = film_options(summary, {}, film);
    EXPECT_EQ(v.output, std::filesystem::path("/approved/film.mp4"));
    EXPECT_EQ(v.max_long_side, 0);
    EXPECT_EQ(film_in_output_folder("/out"), std::filesystem::path("/out") / "timelapse.mp4");
}

// The order of the exit classes that scripts depend on.
TEST(JobOutcome, ExitClassesRankAsDocumented) {
    struct Case {
        JobOutcome outcome;
        int code;
    };
    // The rows with several marks set fix the ranking: a cancelled step gives 130 even with both
    // flags true, then the second flag gives 1, the first gives 2, and a failed step gives 3 only
    // when neither flag is set.
    const std::vector<Case> cases = {
        {{}, 0},
        {{false, false, StepEnd::done, StepEnd::done}, 0},
        {{true, false, StepEnd::done, StepEnd::done}, 2},
        {{false, false, StepEnd::failed, StepEnd::not_asked}, 3},
        {{false, false, StepEnd::not_asked, StepEnd::failed}, 3},
        {{true, false, StepEnd::failed, StepEnd::failed}, 2},
        {{true, true, StepEnd::failed, StepEnd::done}, 1},
        {{true, true, StepEnd::done, StepEnd::cancelled}, 130},
        {{false, false, StepEnd::failed, StepEnd::cancelled}, 130},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(exit_code(exit_class(cases[i].outcome)), cases[i].code) << "case " << i;
}

// A folder is read as itself; one file as its folder through the pattern of its name alone; anything
// else is no input at all.
TEST(RunInput, FolderOrOneFileOrNothing) {
    TempDir tmp;
    std::filesystem::create_directories(tmp / "in");
    // Brackets are special in a glob: taken unescaped, "sun [1].mp4" would match "sun 1.mp4" and
    // not itself. The second file is there to expose that mistake.
    std::ofstream(tmp / "in" / "sun [1].mp4") << "x";
    std::ofstream(tmp / "in" / "sun 1.mp4") << "x";
    std::ofstream(tmp / "in" / "frame.jpg") << "x";
    // A pipe has the right extension but is no regular file, so the name alone must not be enough.
    ASSERT_EQ(::mkfifo((tmp / "in" / "pipe.mp4").c_str(), 0644), 0);
    // The link lies outside "in", so its own folder and its target's folder differ and the test
    // can tell which one is used.
    std::filesystem::create_symlink(tmp / "in" / "sun [1].mp4", tmp / "link.mp4");

    const auto folder = run_input_of(tmp / "in");
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(folder->folder, tmp / "in");
    EXPECT_FALSE(folder->pattern.has_value());

    const auto file = run_input_of(tmp / "in" / "sun [1].mp4");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->folder, tmp / "in");
    ASSERT_TRUE(file->pattern.has_value());
    EXPECT_EQ(frames_of_input(tmp / "in" / "sun [1].mp4"), std::vector{tmp / "in" / "sun [1].mp4"});

    // A link counts as a file where it stands: the folder is the link's parent, not the target's.
    const auto linked = run_input_of(tmp / "link.mp4");
    ASSERT_TRUE(linked.has_value());
    EXPECT_EQ(linked->folder, tmp.path());

    // frame.jpg exists and is a regular file, yet a single still is refused like the pipe and the
    // missing paths. Both functions have to agree on each of them.
    for (const auto& none :
         {tmp / "in" / "pipe.mp4", tmp / "missing.mp4", tmp / "in" / "missing", tmp / "in" / "frame.jpg"}) {
        EXPECT_FALSE(run_input_of(none).has_value()) << none;
        EXPECT_TRUE(frames_of_input(none).empty()) << none;
    }
}

}  // namespace
}  // namespace lumetra::job
