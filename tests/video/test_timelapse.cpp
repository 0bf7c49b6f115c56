// The time-lapse film, read back with FFmpeg's demuxer and decoder: frame count, size, rate and the order
// of the frames; a cancel or a failure leaves no film, half or whole, under the final name.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "film_frames.hpp"
#include "hostile_outputs.hpp"
#include "lumetra_video/timelapse.hpp"
#include "malloc_tuning.hpp"
#include "sun_align/errors.hpp"
#include "sun_align/text_format.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace lumetra::video {
namespace {

// The programs that write films serve every buffer from one heap (no mmap per frame), and ctest asks
// OpenCV for pictures of their exact size (OPENCV_ENABLE_MEMALIGN; by default it adds up to 64 bytes for
// alignment): a write past the end of a picture then lands in the next block's header, where the
// allocator finds it, instead of in slack.
const bool heap_like_the_programs = [] {
    app_support::tune_malloc_for_large_frames();
    return true;
}();

/// What a player sees in a film: its video stream's size and rate, and the mean grey of every frame.
struct Decoded {
    int width = 0;
    int height = 0;
    AVRational rate{0, 1};
    std::vector<double> luma_means;
};

Decoded decode(const fs::path& file) {
    const FilmFrames film = read_film(file);
    Decoded d{film.width, film.height, film.rate, {}};
    for (const cv::Mat& y : film.luma) d.luma_means.push_back(cv::mean(y)[0]);
    return d;
}

/// n frames whose grey level rises with the index, so the film's order can be read back; odd sizes.
std::vector<fs::path> write_frames(const fs::path& dir, int n, cv::Size size) {
    fs::create_directories(dir);
    std::vector<fs::path> frames;
    for (int i = 0; i < n; ++i) {
        const fs::path p = dir / fmt::format("{:03d}.png", i + 1);
        cv::imwrite(p.string(), cv::Mat(size, CV_8UC3, cv::Scalar::all(20 + 10 * i)));
        frames.push_back(p);
    }
    return frames;
}

TEST(Timelapse, FilmHasEveryFrameInOrderAtEvenSizeAndTheRate) {
    TempDir tmp;
    const auto frames = write_frames(tmp / "frames", 12, cv::Size(161, 99));
    TimelapseOptions o;
    o.output = tmp / "film.mp4";
    o.fps = 12;
    std::vector<int> progress;
    o.progress_cb = [&](int done, int total) {
        EXPECT_EQ(total, 12);
        progress.push_back(done);
    };
    const TimelapseSummary s = write_timelapse(frames, o);
    EXPECT_EQ(s.frames, 12);
    EXPECT_EQ(s.size, cv::Size(160, 98));
    EXPECT_EQ(progress, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_FALSE(fs::exists(tmp / "film.mp4.part"));

    const Decoded d = decode(o.output);
    EXPECT_EQ(d.width, 160);
    EXPECT_EQ(d.height, 98);
    EXPECT_EQ(d.rate.num, 12);
    EXPECT_EQ(d.rate.den, 1);
    ASSERT_EQ(d.luma_means.size(), 12u);
    // Grey 20 + 10 i in limited-range luma: 16 + 219/255 of it. Order and level both show here.
    for (std::size_t i = 0; i < d.luma_means.size(); ++i) {
        EXPECT_NEAR(d.luma_means[i], 16.0 + (20.0 + 10.0 * static_cast<double>(i)) * 219.0 / 255.0, 1.5) << i;
    }
}

TEST(Timelapse, FrameOfAnotherSizeIsPlacedOnBlack) {
    TempDir tmp;
    auto frames = write_frames(tmp / "a", 2, cv::Size(64, 48));
    const fs::path small = tmp / "small.png";
    cv::imwrite(small.string(), cv::Mat(cv::Size(32, 24), CV_8UC3, cv::Scalar::all(235)));
    frames.push_back(small);
    TimelapseOptions o;
    o.output = tmp / "film.mp4";
    write_timelapse(frames, o);
    const Decoded d = decode(o.output);
    ASSERT_EQ(d.luma_means.size(), 3u);
    EXPECT_EQ(d.width, 64);
    // A quarter of the frame white (235 -> luma 218), the rest black (luma 16).
    EXPECT_NEAR(d.luma_means[2], 0.25 * (16.0 + 235.0 * 219.0 / 255.0) + 0.75 * 16.0, 2.0);
}

/// A series whose frames differ in size from the first: each is converted to BGR at its own size and
/// placed on the film's canvas. Odd widths give rows that swscale's vector code does not fill exactly.
struct MixedSizes {
    const char* name;
    const char* ext;
    std::vector<cv::Size> sizes;
};

void PrintTo(const MixedSizes& series, std::ostream* out) { *out << series.name; }

class TimelapseMixedSizes : public ::testing::TestWithParam<MixedSizes> {};

TEST_P(TimelapseMixedSizes, EveryFrameIsPlacedWholeOnTheFilmsCanvas) {
    const MixedSizes& p = GetParam();
    TempDir tmp;
    std::vector<fs::path> frames;
    std::vector<int> levels;
    for (std::size_t i = 0; i < p.sizes.size(); ++i) {
        const int level = 60 + 20 * static_cast<int>(i % 8);
        const fs::path file = tmp / fmt::format("{:03d}{}", i + 1, p.ext);
        ASSERT_TRUE(cv::imwrite(file.string(), cv::Mat(p.sizes[i], CV_8UC3, cv::Scalar::all(level))));
        frames.push_back(file);
        levels.push_back(level);
    }
    TimelapseOptions o;
    o.output = tmp / "film.mp4";
    o.centre_other_sizes = true;
    o.preset = "ultrafast";
    const TimelapseSummary s = write_timelapse(frames, o);
    const cv::Size film(p.sizes.front().width & ~1, p.sizes.front().height & ~1);
    EXPECT_EQ(s.size, film);

    const Decoded d = decode(o.output);
    EXPECT_EQ(d.width, film.width);
    EXPECT_EQ(d.height, film.height);
    ASSERT_EQ(d.luma_means.size(), p.sizes.size());
    const auto luma = [](double grey) { return 16.0 + grey * 219.0 / 255.0; };
    for (std::size_t i = 0; i < p.sizes.size(); ++i) {
        // The part of the film the frame covers shows its grey, the rest is black.
        const double covered = static_cast<double>(std::min(p.sizes[i].width, film.width)) *
                               std::min(p.sizes[i].height, film.height) / (film.width * film.height);
        EXPECT_NEAR(d.luma_means[i], covered * luma(levels[i]) + (1.0 - covered) * luma(0.0), 2.0)
            << "frame " << i << " of " << p.sizes[i].width << "x" << p.sizes[i].height;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Series, TimelapseMixedSizes,
    ::testing::Values(
        MixedSizes{"CameraSizesJpeg",
                   ".jpg",
                   {{1600, 1200}, {1701, 1301}, {1201, 1001}, {3000, 1300}, {1701, 1301}, {1600, 1200}}},
        MixedSizes{"CameraSizesPng", ".png", {{1600, 1200}, {1201, 1001}, {1701, 1301}, {3000, 1300}}},
        MixedSizes{"SmallAndOddJpeg", ".jpg", {{64, 48}, {33, 17}, {7, 5}, {97, 61}, {1, 1}, {65, 49}}},
        MixedSizes{"SmallAndOddPng", ".png", {{66, 50}, {31, 19}, {3, 3}, {101, 67}, {2, 2}}}),
    [](const ::testing::TestParamInfo<MixedSizes>& p) { return std::string(p.param.name); });

TEST(Timelapse, FilmSizeKeepsTheLongerSideWithinTheLimit) {
    struct Case {
        cv::Size first;
        int limit;
        cv::Size film;
    };
    const Case cases[] = {
        {{6000, 4000}, 3840, {3840, 2560}},  // 24 MP landscape
        {{4000, 6000}, 3840, {2560, 3840}},  // portrait
        {{3840, 2160}, 3840, {3840, 2160}},  // at the limit: untouched
        {{3841, 2161}, 3840, {3840, 2160}},
        {{7001, 3001}, 3840, {3840, 1646}},  // proportions kept, then even
        {{6000, 4000}, 0, {6000, 4000}},     // full size
        {{161, 99}, 0, {160, 98}},
        {{161, 99}, 80, {80, 48}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(film_size(c.first, c.limit), c.film) << c.first << " limit " << c.limit;
    }
}

/// Frames beyond the limit are scaled down on their way to the encoder, by default to 4K, and a frame of
/// another size by the same factor, so the body keeps its size in the film.
TEST(Timelapse, LargeFramesAreScaledToTheLimitUnlessFullSizeIsAsked) {
    struct Case {
        const char* what;
        cv::Size frame;
        std::optional<int> limit;  ///< absent: the default
        cv::Size film;
    };
    const Case cases[] = {
        {"default limit", {4000, 2000}, std::nullopt, {3840, 1920}},
        {"full size", {4000, 2000}, 0, {4000, 2000}},
        {"small limit", {200, 100}, 100, {100, 50}},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        std::vector<fs::path> frames;
        for (int i = 0; i < 2; ++i) {
            frames.push_back(tmp / fmt::format("{:03d}.jpg", i + 1));
            ASSERT_TRUE(
                cv::imwrite(frames.back().string(), cv::Mat(c.frame, CV_8UC3, cv::Scalar::all(60 + 40 * i))));
        }
        // A frame of half the size, white: scaled like the others it covers a quarter of the film.
        frames.push_back(tmp / "small.jpg");
        ASSERT_TRUE(cv::imwrite(frames.back().string(), cv::Mat(c.frame / 2, CV_8UC3, cv::Scalar::all(235))));
        TimelapseOptions o;
        o.output = tmp / "film.mp4";
        o.preset = "ultrafast";
        if (c.limit) o.max_long_side = *c.limit;
        EXPECT_EQ(write_timelapse(frames, o).size, c.film) << c.what;
        const Decoded d = decode(o.output);
        EXPECT_EQ(cv::Size(d.width, d.height), c.film) << c.what;
        ASSERT_EQ(d.luma_means.size(), 3u) << c.what;
        const auto luma = [](double grey) { return 16.0 + grey * 219.0 / 255.0; };
        EXPECT_NEAR(d.luma_means[0], luma(60), 1.5) << c.what;
        EXPECT_NEAR(d.luma_means[1], luma(100), 1.5) << c.what;
        EXPECT_NEAR(d.luma_means[2], 0.25 * luma(235) + 0.75 * luma(0), 2.0) << c.what;
    }
}

TEST(Timelapse, CancelLeavesNoFilmAndKeepsAnOlderOne) {
    TempDir tmp;
    const auto frames = write_frames(tmp / "frames", 8, cv::Size(64, 48));
    TimelapseOptions o;
    o.output = tmp / "film.mp4";
    for (const bool older : {false, true}) {
        if (older) {
            std::ofstream(o.output) << "older film";
        }
        o.cancel_event = std::make_shared<std::atomic<bool>>(false);
        o.progress_cb = [&](int done, int) {
            if (done == 3) o.cancel_event->store(true);
        };
        EXPECT_THROW(write_timelapse(frames, o), sun_align::Cancelled);
        EXPECT_FALSE(fs::exists(tmp / "film.mp4.part"));
        EXPECT_EQ(fs::exists(o.output), older);
        if (older) {
            EXPECT_EQ(fs::file_size(o.output), 10u);
        }
    }
}

TEST(Timelapse, FailuresSayWhyAndLeaveNothing) {
    TempDir tmp;
    auto frames = write_frames(tmp / "frames", 3, cv::Size(64, 48));
    TimelapseOptions o;
    o.output = tmp / "film.mp4";

    auto broken = frames;
    std::ofstream(tmp / "frames" / "broken.png") << "no image";
    broken.insert(broken.begin() + 1, tmp / "frames" / "broken.png");
    try {
        write_timelapse(broken, o);
        ADD_FAILURE() << "no error";
    } catch (const sun_align::Error& e) {
        EXPECT_EQ(std::string(e.what()), "Bild 'broken.png' konnte für das Video nicht gelesen werden.");
    }
    EXPECT_FALSE(fs::exists(o.output));
    EXPECT_FALSE(fs::exists(tmp / "film.mp4.part"));

    o.output = tmp / "no such folder" / "film.mp4";
    try {
        write_timelapse(frames, o);
        ADD_FAILURE() << "no error";
    } catch (const sun_align::Error& e) {
        EXPECT_EQ(
            std::string(e.what()).rfind(
                "Video-Datei '" + sun_align::path_text(o.output) + "' konnte nicht angelegt werden: ", 0),
            0u)
            << e.what();
    }

    o.output = tmp / "film.mp4";
    o.fps = 0;
    EXPECT_THROW(write_timelapse(frames, o), sun_align::Error);
    o.fps = 25;
    EXPECT_THROW(write_timelapse({}, o), sun_align::Error);
}

// The film's writer, alone and with the outputs of the run its frames come from: the hostile paths are
// refused, a link at the name is replaced by the film, a link at the old temporary name is not touched.
TEST(Timelapse, HostilePathsAreRefusedAndLinksNotFollowed) {
    TempDir tmp;
    const auto frames = write_frames(tmp / "in", 3, cv::Size(64, 48));
    const hostile::Scene scene(tmp.path(), frames);
    for (const bool with_run : {true, false}) {
        SCOPED_TRACE(with_run ? "with the run's outputs" : "alone");
        for (const hostile::Case& c : scene.cases(with_run ? "film.mp4" : "alone.mp4")) {
            // Alone, the writer knows neither the sources nor the frames.
            if (!with_run && (c.what == "a source frame" || c.what == "another planned output")) continue;
            SCOPED_TRACE(c.what + ": " + sun_align::path_text(c.path));
            const std::string before = scene.untouched();
            TimelapseOptions o;
            o.output = c.path;
            if (with_run) o.run = scene.run;
            std::optional<std::string> failure;
            try {
                write_timelapse(frames, o);
            } catch (const sun_align::Error& e) {
                failure = e.what();
            }
            if (c.refusal.empty()) {
                EXPECT_FALSE(failure) << *failure;
                EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c.path)));
                EXPECT_EQ(decode(c.path).luma_means.size(), 3u);
            } else {
                ASSERT_TRUE(failure) << "written";
                EXPECT_NE(failure->find(c.refusal), std::string::npos) << *failure;
            }
            EXPECT_EQ(scene.untouched(), before);
            EXPECT_FALSE(fs::exists(tmp / "fehlt"));
        }
    }
    for (const auto& entry : fs::directory_iterator(scene.output)) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(name.find(".lumetra-"), std::string::npos) << "temporary file left: " << name;
        if (name.size() > 5 && name.substr(name.size() - 5) == ".part") {
            EXPECT_TRUE(entry.is_symlink()) << name;
        }
    }
}

}  // namespace
}  // namespace lumetra::video
