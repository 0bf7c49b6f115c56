// Films as a series: listed frame by frame only when asked for, each frame decoded in presentation order
// with its time, in any order the run asks for them, and aligned as the same frames as single files are.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "error_message.hpp"
#include "film_recording.hpp"
#include "formats/video_frame.hpp"
#include "frame_fixtures.hpp"
#include "sun_align_core.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace sun_align {
namespace {

constexpr double kCreated = 1'786'555'800.0;  // 2026-08-12T17:30:00Z
constexpr const char* kCreatedText = "2026-08-12T17:30:00Z";

cv::Point2d centre_of(int k) { return {58.0 + 2.3 * k, 46.0 - 1.1 * k}; }

// A bright disc with a soft limb on a dark sky, drifting from frame to frame, in BGR.
std::vector<cv::Mat> drifting_disc(int frames, int depth) {
    const double full = depth == CV_16U ? 65535.0 : 255.0;
    std::vector<cv::Mat> out;
    for (int k = 0; k < frames; ++k) {
        cv::Mat f(96, 128, CV_32FC3);
        const cv::Point2d c = centre_of(k);
        for (int y = 0; y < f.rows; ++y)
            for (int x = 0; x < f.cols; ++x) {
                const double d = std::hypot(x - c.x, y - c.y) - 26.0;
                const double level = 0.05 + 0.75 / (1.0 + std::exp(d / 0.9));
                f.at<cv::Vec3f>(y, x) =
                    cv::Vec3f(float(full * level * 0.7), float(full * level * 0.9), float(full * level));
            }
        cv::Mat frame;
        f.convertTo(frame, depth);
        out.push_back(frame);
    }
    return out;
}

std::vector<fs::path> frames_named(const fs::path& film, int count, int digits) {
    std::vector<fs::path> out;
    for (int k = 1; k <= count; ++k) {
        std::string number = std::to_string(k);
        number.insert(0, static_cast<std::size_t>(digits) - number.size(), '0');
        out.push_back(film.parent_path() / (film.filename().string() + "#" + number));
    }
    return out;
}

struct Film {
    const char* name;
    synth::FilmRecipe recipe;
    int depth;
    double tolerance;  ///< largest difference of a sample from the one encoded, in its own range
};

const std::vector<Film> kFilms = {
    {"clip.mp4", {"mpeg4", 25, kCreatedText, false}, CV_8U, 40.0},
    {"clip.mov", {"mpeg4", 10, kCreatedText, true}, CV_8U, 40.0},
    {"clip.mkv", {"ffv1", 25, kCreatedText, false}, CV_16U, 0.0},
    {"clip.avi", {"ffv1", 5, "", false}, CV_8U, 0.0},
};

// Every frame of every kind of film reads as the frame encoded there, at its place in presentation order
// (the lossy films reorder frames for their B-frames), in its depth, with the film's time plus its own.
TEST(VideoFrames, EachFrameReadsAsEncodedWithItsTime) {
    for (const auto& film : kFilms) {
        SCOPED_TRACE(film.name);
        TempDir tmp;
        const auto frames = drifting_disc(12, film.depth);
        synth::write_film(tmp / film.name, frames, film.recipe);

        EXPECT_TRUE(find_input_files(tmp.path()).empty()) << "films are listed only when asked for";
        const auto listed = find_input_files(tmp.path(), {"*.MP4", "*.mov", "*.mkv", "*.avi"});
        ASSERT_EQ(listed, frames_named(tmp / film.name, 12, 2));
        EXPECT_EQ(frames_of_file(tmp / film.name), listed);

        for (std::size_t k = 0; k < listed.size(); ++k) {
            SCOPED_TRACE(k);
            const auto picture = imread_full_depth(listed[k]);
            ASSERT_TRUE(picture.has_value());
            ASSERT_EQ(picture->type(), frames[k].type());
            EXPECT_LE(cv::norm(*picture, frames[k], cv::NORM_INF), film.tolerance);
            // The frame is this one and no neighbour: the drift moves the disc by pixels.
            if (k + 1 < listed.size()) {
                EXPECT_LT(cv::norm(*picture, frames[k], cv::NORM_L1),
                          cv::norm(*picture, frames[k + 1], cv::NORM_L1));
            }
            const auto time = read_capture_time(listed[k]);
            if (film.recipe.creation_time.empty()) {
                EXPECT_FALSE(time.has_value());
            } else {
                ASSERT_TRUE(time.has_value());
                EXPECT_NEAR(*time, kCreated + double(k) / film.recipe.frames_per_second, 1e-3);
            }
        }
    }
}

// The run's workers ask for frames out of order, and the window for any one: each read gives what a read
// in order gives.
TEST(VideoFrames, FramesReadInAnyOrderAsInOrder) {
    TempDir tmp;
    synth::write_film(tmp / "clip.mp4", drifting_disc(14, CV_8U), {"mpeg4", 25, kCreatedText, false});
    const auto listed = find_input_files(tmp.path(), {"*.mp4"});
    ASSERT_EQ(listed.size(), 14u);
    std::vector<std::vector<unsigned char>> in_order;
    for (const auto& frame : listed) in_order.push_back(read_frame_bytes(frame));
    for (const std::size_t k : {9u, 3u, 4u, 13u, 0u, 12u, 12u, 6u}) {
        SCOPED_TRACE(k);
        EXPECT_EQ(read_frame_bytes(listed[k]) == in_order[k], true);
    }
    // A film replaced under the same name between two reads is read anew.
    synth::write_film(tmp / "other.mkv", drifting_disc(14, CV_8U), {"ffv1", 25, "", false});
    fs::rename(tmp / "other.mkv", tmp / "clip.mp4");
    const auto lossless = imread_full_depth(listed[5]);
    ASSERT_TRUE(lossless.has_value());
    EXPECT_EQ(cv::norm(*lossless, drifting_disc(6, CV_8U)[5], cv::NORM_INF), 0.0);
}

// The same frames as a 16-bit film and as 16-bit PNGs are found at the same centres; the film's frames are
// written as 16-bit PNGs named after them, each with its time.
TEST(VideoRun, FilmAlignsAsTheSameFramesAsPngs) {
    for (const bool precise : {false, true}) {
        SCOPED_TRACE(precise ? "precise limb" : "default");
        TempDir tmp;
        fs::create_directories(tmp / "film");
        fs::create_directories(tmp / "png");
        const auto frames = drifting_disc(6, CV_16U);
        synth::write_film(tmp / "film" / "sun.mkv", frames, {"ffv1", 25, kCreatedText, false});
        for (std::size_t k = 0; k < frames.size(); ++k)
            ASSERT_TRUE(cv::imwrite((tmp / "png" / ("f" + std::to_string(k) + ".png")).string(), frames[k]));
        const auto run = [&](const char* in, const char* out, std::vector<std::string> patterns) {
            PipelineOptions o;
            o.input_dir = tmp / in;
            o.output_dir = tmp / out;
            if (!patterns.empty()) o.patterns = std::move(patterns);
            o.workers = 2;
            o.precise_limb = precise;
            o.target = "auto";
            const PipelineSummary s = run_pipeline(o);
            EXPECT_EQ(s.n_ok, s.n_files);
            return read_alignment_log(s.csv_log);
        };
        const auto from_film = run("film", "film_out", {"*.mkv"});
        const auto from_png = run("png", "png_out", {});
        ASSERT_EQ(from_film.size(), frames.size());
        ASSERT_EQ(from_png.size(), frames.size());
        for (std::size_t k = 0; k < frames.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(from_film[k].source_file, "sun.mkv#" + std::to_string(k + 1));
            EXPECT_NEAR(from_film[k].used_cx_full, from_png[k].used_cx_full, 0.02);
            EXPECT_NEAR(from_film[k].used_cy_full, from_png[k].used_cy_full, 0.02);
            EXPECT_EQ(from_film[k].output_file,
                      std::to_string(k + 1) + "_sun.mkv#" + std::to_string(k + 1) + ".png");
            const cv::Mat written =
                cv::imread((tmp / "film_out" / from_film[k].output_file).string(), cv::IMREAD_UNCHANGED);
            EXPECT_EQ(written.type(), CV_16UC3);
            const auto time = read_capture_time(tmp / "film_out" / from_film[k].output_file);
            ASSERT_TRUE(time.has_value());
            EXPECT_NEAR(*time, kCreated + static_cast<double>(k) / 25.0, 1e-3);
        }
    }
}

// A film's frame keeps its time in every format it can be written in: EXIF in a PNG, TIFF or JPEG,
// DATE-OBS in a FITS.
TEST(VideoRun, FramesKeepTheirTimeInEveryOutputFormat) {
    TempDir tmp;
    fs::create_directories(tmp / "in");
    synth::write_film(tmp / "in" / "sun.mp4", drifting_disc(3, CV_8U), {"mpeg4", 25, kCreatedText, false});
    for (const OutputFormat format :
         {OutputFormat::same, OutputFormat::tiff, OutputFormat::jpeg, OutputFormat::fits}) {
        SCOPED_TRACE(std::string(output_format_text(format)));
        PipelineOptions o;
        o.input_dir = tmp / "in";
        o.output_dir = tmp / ("out_" + std::string(output_format_text(format)));
        o.patterns = std::vector<std::string>{"*.mp4"};
        o.workers = 2;
        o.output_format = format;
        const PipelineSummary s = run_pipeline(o);
        ASSERT_EQ(s.n_ok, 3);
        for (std::size_t k = 0; k < s.written_outputs.size(); ++k) {
            SCOPED_TRACE(s.written_outputs[k].filename().string());
            const auto time = read_capture_time(s.written_outputs[k]);
            ASSERT_TRUE(time.has_value());
            EXPECT_NEAR(*time, kCreated + static_cast<double>(k) / 25.0, 1e-3);
        }
    }
}

// A film cut short keeps the frames before the cut, and each frame after it says that it is missing; a
// file that only looks like a film, an empty one and a pipe are refused each with a reason, and none holds
// the reading up.
TEST(VideoRun, BrokenAndHostileFilmsAreReportedFrameByFrame) {
    TempDir tmp;
    fs::create_directories(tmp / "in");
    synth::write_film(tmp / "in" / "cut.mp4", drifting_disc(30, CV_8U), {"mpeg4", 25, kCreatedText, true});
    fs::resize_file(tmp / "in" / "cut.mp4", fs::file_size(tmp / "in" / "cut.mp4") * 6 / 10);
    frame_fixtures::write_bytes(tmp / "in" / "fake.mp4", frame_fixtures::Bytes(5000, 0x47));
    frame_fixtures::write_bytes(tmp / "in" / "empty.mkv", {});
    ASSERT_EQ(::mkfifo((tmp / "in" / "pipe.avi").c_str(), 0644), 0);

    const auto listed = find_input_files(tmp / "in", {"*.mp4", "*.mkv", "*.avi"});
    const auto cut = frames_named(tmp / "in" / "cut.mp4", 30, 2);
    std::vector<fs::path> expected = cut;
    expected.push_back(tmp / "in" / "empty.mkv");
    expected.push_back(tmp / "in" / "fake.mp4");
    expected.push_back(tmp / "in" / "pipe.avi");
    ASSERT_EQ(listed, expected);

    for (const char* name : {"fake.mp4", "empty.mkv", "pipe.avi"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(message_of([&] { imread_full_depth(tmp / "in" / name); }).empty());
    }
    EXPECT_NE(
        message_of([&] { read_frame_bytes(tmp / "in" / "pipe.avi#1"); }).find("keine gewöhnliche Datei"),
        std::string::npos);

    PipelineOptions o;
    o.input_dir = tmp / "in";
    o.output_dir = tmp / "out";
    o.patterns = std::vector<std::string>{"cut.mp4"};
    o.workers = 2;
    const PipelineSummary s = run_pipeline(o);
    EXPECT_EQ(s.n_files, 30);
    EXPECT_GE(s.n_ok, 8);
    EXPECT_LT(s.n_ok, 30);
    // Every frame after the cut is reported; the last one before it may be damaged and left out.
    EXPECT_GE(static_cast<int>(s.unreadable.size()), 30 - s.n_ok - 1);
    for (const auto& frame : s.unreadable)
        EXPECT_NE(frame.reason.find("Video"), std::string::npos) << frame.reason;
    // The frames kept are the first ones, in one stretch.
    const auto rows = read_alignment_log(s.csv_log);
    for (std::size_t k = 0; k < rows.size(); ++k) EXPECT_EQ(rows[k].source_file, cut[k].filename().string());
}

// A film swapped, once listed, for a pipe or a link to one: no frame waits for the pipe, the decoder a
// thread kept open on the film is not read on, and the run ends by itself.
TEST(VideoRun, FilmSwappedForAPipeNeverHoldsTheRun) {
    for (const bool as_link : {false, true}) {
        SCOPED_TRACE(as_link ? "link to a pipe" : "pipe");
        TempDir tmp;
        fs::create_directories(tmp / "in");
        synth::write_film(tmp / "in" / "sun.mkv", drifting_disc(5, CV_8U), {"ffv1", 25, "", false});
        PipelineOptions o;
        o.input_dir = tmp / "in";
        o.output_dir = tmp / "out";
        o.patterns = std::vector<std::string>{"*.mkv"};
        o.workers = 2;
        int refused = 0;
        o.log_cb = [&](const std::string& line) {
            if (line.find("keine gewöhnliche Datei") != std::string::npos) ++refused;
        };
        // Swapped once the detection has read two frames, so that threads hold the film open.
        bool swapped = false;
        o.progress_cb = [&](const std::string& stage, int done, int) {
            if (swapped || stage != "detect" || done < 2) return;
            swapped = true;
            fs::remove(tmp / "in" / "sun.mkv");
            const fs::path pipe = as_link ? tmp / "pipe" : tmp / "in" / "sun.mkv";
            ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
            if (as_link) fs::create_symlink(pipe, tmp / "in" / "sun.mkv");
        };
        PipelineSummary s;
        const std::string message = message_of([&] { s = run_pipeline(o); });
        EXPECT_TRUE(swapped);
        // Every frame is read again for its output, after the swap: none is written.
        EXPECT_GE(refused, 1);
        EXPECT_EQ(s.n_ok, 0) << message;
    }
}

// A cancel while a film's frames are detected or written ends the run at once, at either stage.
TEST(VideoRun, CancelDuringAFilmEndsTheRun) {
    TempDir tmp;
    fs::create_directories(tmp / "in");
    synth::write_film(tmp / "in" / "sun.mp4", drifting_disc(12, CV_8U), {"mpeg4", 25, kCreatedText, false});
    for (const char* stage : {"detect", "align"}) {
        SCOPED_TRACE(stage);
        PipelineOptions o;
        o.input_dir = tmp / "in";
        o.output_dir = tmp / (std::string("out_") + stage);
        o.patterns = std::vector<std::string>{"*.mp4"};
        o.workers = 2;
        o.cancel_event = std::make_shared<std::atomic<bool>>(false);
        o.progress_cb = [&](const std::string& at, int done, int) {
            if (at == stage && done >= 2) o.cancel_event->store(true);
        };
        EXPECT_THROW(run_pipeline(o), Cancelled);
    }
}

TEST(VideoFrames, ReadingStopsWhenCancelled) {
    TempDir tmp;
    synth::write_film(tmp / "clip.mkv", drifting_disc(4, CV_8U), {"ffv1", 25, "", false});
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    EXPECT_THROW(detail::video_frame_file(tmp / "clip.mkv", 2, cancel), Cancelled);
    cancel->store(false);
    EXPECT_FALSE(detail::video_frame_file(tmp / "clip.mkv", 2, cancel).empty());
}

}  // namespace
}  // namespace sun_align
