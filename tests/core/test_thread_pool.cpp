// The pool as the batch run uses it.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "run/thread_pool.hpp"
#include "sun_align/errors.hpp"

namespace sun_align {
namespace {

// A gate a task waits at until the test opens it; keeps "which task is running" under the test's control.
class Gate {
  public:
    void open() { promise_.set_value(); }
    void wait() const { future_.wait(); }

  private:
    std::promise<void> promise_;
    std::shared_future<void> future_ = promise_.get_future().share();
};

TEST(ThreadPool, ResultsComeInOrderOfCompletion) {
    ThreadPool<int> pool(2);
    Gate gate;
    pool.submit([&gate] {
        gate.wait();
        return 1;
    });
    pool.submit([] { return 2; });
    EXPECT_EQ(pool.next_completed(), 2);  // the first task is still held at the gate
    gate.open();
    EXPECT_EQ(pool.next_completed(), 1);
    EXPECT_EQ(pool.outstanding(), 0u);
}

TEST(ThreadPool, TaskErrorsSurfaceAtNextCompletedAndKeepTheirKind) {
    ThreadPool<int> pool(1);
    pool.submit([]() -> int { throw Cancelled(); });
    pool.submit([]() -> int { throw std::runtime_error("kaputt"); });
    pool.submit([] { return 7; });
    EXPECT_THROW(pool.next_completed(), Cancelled);
    try {
        pool.next_completed();
        FAIL() << "the second task's error was lost";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "kaputt");
    }
    EXPECT_EQ(pool.next_completed(), 7);  // a failed task leaves the pool usable
}

TEST(ThreadPool, CancelPendingWithdrawsTasksThatHaveNotStarted) {
    std::atomic<int> ran{0};
    Gate started;
    Gate release;
    {
        ThreadPool<int> pool(1);
        pool.submit([&] {
            started.open();
            release.wait();
            return 0;
        });
        for (int i = 0; i < 5; ++i) {
            pool.submit([&] {
                ++ran;
                return 1;
            });
        }
        started.wait();
        EXPECT_EQ(pool.cancel_pending(), 5u);
        EXPECT_EQ(pool.outstanding(), 1u);  // the running task is not withdrawn
        release.open();
        EXPECT_EQ(pool.next_completed(), 0);
        EXPECT_EQ(pool.outstanding(), 0u);
    }  // the destructor has joined the thread: a withdrawn task that ran would show by now
    EXPECT_EQ(ran.load(), 0);
}

TEST(ThreadPool, ShutdownAndDestructorRunEveryQueuedTask) {
    for (const bool explicit_shutdown : {true, false}) {
        SCOPED_TRACE(explicit_shutdown ? "shutdown()" : "destructor");
        std::atomic<int> finished{0};
        Gate release;
        std::thread opener;
        {
            ThreadPool<int> pool(2);
            for (int i = 0; i < 20; ++i) {
                pool.submit([&] {
                    release.wait();
                    ++finished;
                    return 0;
                });
            }
            // Opened only once shutdown is under way, so shutdown has to wait for running and queued tasks.
            opener = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                release.open();
            });
            if (explicit_shutdown) {
                pool.shutdown();
                EXPECT_EQ(finished.load(), 20);
                EXPECT_THROW(pool.submit([] { return 0; }), std::logic_error);
            }
        }
        EXPECT_EQ(finished.load(), 20);
        opener.join();
    }
}

TEST(ThreadPool, RefusesFewerThanOneThread) {
    for (const int count : {0, -1, -8}) {
        SCOPED_TRACE(count);
        EXPECT_THROW(ThreadPool<int>{count}, Error);
    }
    ThreadPool<int> one(1);
    one.submit([] { return 3; });
    EXPECT_EQ(one.next_completed(), 3);
}

TEST(ThreadPool, RefusesMoreThanTheLargestWorkerCount) {
    EXPECT_THROW(ThreadPool<int>{MAX_WORKERS + 1}, Error);
    EXPECT_THROW(ThreadPool<int>{40000}, Error);
}

// The virtual memory of the process so far, from /proc.
std::size_t address_space_bytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmSize:", 0) == 0) return std::stoul(line.substr(7)) * 1024;
    }
    return 0;
}

// In a child process: an address space with room for a few thread stacks only, then the largest pool.
[[noreturn]] void start_pool_with_little_room() {
    const rlim_t room = address_space_bytes() + (rlim_t{48} << 20);  // a few 8 MB stacks
    const rlimit limit{room, room};
    ::setrlimit(RLIMIT_AS, &limit);
    try {
        ThreadPool<int> pool(MAX_WORKERS);
        std::fprintf(stderr, "all threads started\n");
        std::exit(3);
    } catch (const Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        std::exit(0);
    }
}

// Threads the system refuses part way: the pool joins the threads it started and reports it, instead of
// ending the process with std::terminate.
TEST(ThreadPoolDeathTest, ThreadsTheSystemRefusesEndInAnErrorNotTermination) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(start_pool_with_little_room(), testing::ExitedWithCode(0),
                "Das System hat nur [0-9]+ von 256 Threads gestartet");
}

}  // namespace
}  // namespace sun_align
