// The film's read-ahead: whichever thread (if any) the caller lends it, and however that thread treats the
// tasks, the film shows the same frames in the same order and a frame that cannot be read fails the same way;
// the programs' own read-ahead thread keeps the order and leaves nothing running behind it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "film_frames.hpp"
#include "lumetra_video/task_thread.hpp"
#include "lumetra_video/timelapse.hpp"
#include "sun_align/errors.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace lumetra::video {
namespace {

constexpr auto WAIT = std::chrono::seconds(10);

using Executor = std::function<void(std::function<void()>)>;

/// JPEG frames of a disc drifting across a noisy sky, so that every frame differs from the one before.
std::vector<fs::path> write_frames(const fs::path& dir, int n) {
    fs::create_directories(dir);
    std::vector<fs::path> frames;
    cv::RNG rng(7);
    for (int i = 0; i < n; ++i) {
        cv::Mat frame(121, 163, CV_8UC3);
        rng.fill(frame, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(40));
        cv::circle(frame, cv::Point(40 + 6 * i, 60), 30, cv::Scalar(60, 170, 240), cv::FILLED, cv::LINE_AA);
        const fs::path p = dir / fmt::format("{:03d}.jpg", i + 1);
        cv::imwrite(p.string(), frame);
        frames.push_back(p);
    }
    return frames;
}

/// One way a caller may lend (or refuse) a thread. `make` builds the executor over state that lives as
/// long as the case object, so threads started by it are joined when the case ends.
struct ReadAheadCase {
    const char* name;
    std::function<Executor(std::vector<std::jthread>& threads, TaskThread& task_thread)> make;
};

const ReadAheadCase CASES[] = {
    {"NoThread", [](auto&, auto&) { return Executor(); }},
    {"ProgramsTaskThread", [](auto&, TaskThread& t) { return t.executor(); }},
    {"ThreadPerTaskThatStartsLate",
     [](std::vector<std::jthread>& threads, auto&) {
         return Executor([&threads](std::function<void()> task) {
             threads.emplace_back([task = std::move(task)] {
                 std::this_thread::sleep_for(std::chrono::milliseconds(3));
                 task();
             });
         });
     }},
    {"RunsTheTaskAtOnceOnTheCaller", [](auto&, auto&) { return Executor([](auto task) { task(); }); }},
    {"DropsEveryTask", [](auto&, auto&) { return Executor([](auto) {}); }},
    {"RefusesEveryTask",
     [](auto&, auto&) {
         return Executor([](auto) {
             throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
         });
     }},
};

class ReadAhead : public ::testing::TestWithParam<ReadAheadCase> {};

// Where the disc stands in a frame: the centroid of its bright pixels.
cv::Point2d disc_centre(const cv::Mat& luma) {
    cv::Mat bright;
    cv::threshold(luma, bright, 100, 255, cv::THRESH_BINARY);
    const cv::Moments m = cv::moments(bright, true);
    return m.m00 > 0 ? cv::Point2d(m.m10 / m.m00, m.m01 / m.m00) : cv::Point2d(-1, -1);
}

// The same frames in the same order. Not compared to the byte: the encoder of this system's FFmpeg does not
// give the same bytes for the same frames twice in one process (seen with one thread and no read-ahead).
TEST_P(ReadAhead, FilmShowsTheFramesAsOneReadOnTheCallingThread) {
    TempDir tmp;
    const auto frames = write_frames(tmp / "frames", 9);
    TimelapseOptions o;
    o.output = tmp / "plain.mp4";
    write_timelapse(frames, o);
    const FilmFrames plain = read_film(o.output);
    ASSERT_EQ(plain.luma.size(), 9u);

    std::vector<std::jthread> threads;
    TaskThread task_thread;
    o.read_ahead = GetParam().make(threads, task_thread);
    o.output = tmp / "read_ahead.mp4";
    const TimelapseSummary made = write_timelapse(frames, o);
    EXPECT_EQ(made.frames, 9);
    const FilmFrames ahead = read_film(o.output);
    ASSERT_EQ(ahead.luma.size(), plain.luma.size());
    for (std::size_t k = 0; k < plain.luma.size(); ++k) {
        // A frame out of place moves the disc by 6 px; two encodes of one frame, by a few hundredths.
        const cv::Point2d a = disc_centre(plain.luma[k]);
        const cv::Point2d b = disc_centre(ahead.luma[k]);
        EXPECT_LT(cv::norm(a - b), 0.5) << "frame " << k;
        EXPECT_LT(
            cv::norm(plain.luma[k], ahead.luma[k], cv::NORM_L1) / static_cast<double>(plain.luma[k].total()),
            2.0)
            << "frame " << k;
    }
}

TEST_P(ReadAhead, UnreadableFrameFailsAsWithoutAThread) {
    TempDir tmp;
    auto frames = write_frames(tmp / "frames", 4);
    std::ofstream(tmp / "frames" / "broken.jpg") << "no image";
    frames.insert(frames.begin() + 2, tmp / "frames" / "broken.jpg");

    std::vector<std::jthread> threads;
    TaskThread task_thread;
    TimelapseOptions o;
    o.output = tmp / "film.mp4";
    o.read_ahead = GetParam().make(threads, task_thread);
    try {
        write_timelapse(frames, o);
        ADD_FAILURE() << "no error";
    } catch (const sun_align::Error& e) {
        EXPECT_EQ(std::string(e.what()), "Bild 'broken.jpg' konnte für das Video nicht gelesen werden.");
    }
    EXPECT_FALSE(fs::exists(o.output));
}

INSTANTIATE_TEST_SUITE_P(Executors, ReadAhead, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<ReadAheadCase>& p) {
                             return std::string(p.param.name);
                         });

// A cancel while the next frame is still being read ends the film at once: it does not wait for the read,
// which finishes on the lender's thread with nothing of the film's left to touch.
TEST(ReadAheadCancel, EndsWithoutWaitingForTheReadUnderWay) {
    TempDir tmp;
    const auto frames = write_frames(tmp / "frames", 6);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<std::jthread> threads;
    TimelapseOptions o;
    o.output = tmp / "film.mp4";
    o.cancel_event = std::make_shared<std::atomic<bool>>(false);
    o.read_ahead = [&threads, released](std::function<void()> task) {
        threads.emplace_back([released, task = std::move(task)] {
            released.wait_for(WAIT);
            task();
        });
    };
    o.progress_cb = [&](int done, int) {
        if (done == 1) o.cancel_event->store(true);
    };
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(write_timelapse(frames, o), sun_align::Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - started, WAIT / 2);
    EXPECT_FALSE(fs::exists(o.output));
    release.set_value();  // the read held back now runs, after the film has gone
}

/// A gate a task waits at until the test opens it.
struct Gate {
    std::promise<void> opened;
    std::shared_future<void> future = opened.get_future().share();
    void open() { opened.set_value(); }
    void wait() const { future.wait_for(WAIT); }
};

TEST(TaskThread, RunsTasksInTheirOrderOnOneOtherThread) {
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> ids;
    std::promise<void> last;
    auto finished = last.get_future();
    {
        TaskThread thread;
        for (int i = 0; i < 50; ++i) {
            thread.submit([&, i] {
                std::lock_guard lock(mutex);
                order.push_back(i);
                ids.push_back(std::this_thread::get_id());
                if (i == 49) last.set_value();
            });
        }
        ASSERT_EQ(finished.wait_for(WAIT), std::future_status::ready);
    }
    std::vector<int> expected(50);
    for (int i = 0; i < 50; ++i) expected[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(order, expected);
    for (const auto& id : ids) EXPECT_EQ(id, ids.front());
    EXPECT_NE(ids.front(), std::this_thread::get_id());
}

TEST(TaskThread, DestructionWaitsForTheTaskUnderWayAndDropsTheRest) {
    Gate gate;
    std::promise<void> entered;
    auto running = entered.get_future();
    std::atomic<int> done{0};
    std::jthread opener;
    {
        TaskThread thread;
        thread.submit([&] {
            entered.set_value();
            gate.wait();
            ++done;
        });
        thread.submit([&] { done += 100; });  // waits behind the first: never starts
        ASSERT_EQ(running.wait_for(WAIT), std::future_status::ready);
        // Opened only once the destructor has had time to pass it by, were it not to wait.
        opener = std::jthread([&gate] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            gate.open();
        });
    }
    EXPECT_EQ(done.load(), 1);
}

TEST(TaskThread, SurvivesATaskThatThrows) {
    std::promise<void> after;
    auto ran = after.get_future();
    TaskThread thread;
    thread.submit([] { throw std::runtime_error("kaputt"); });
    thread.submit([&after] { after.set_value(); });
    EXPECT_EQ(ran.wait_for(WAIT), std::future_status::ready);
}

}  // namespace
}  // namespace lumetra::video
