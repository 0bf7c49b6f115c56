// A fixed-size pool of threads whose results are taken in the order in which the tasks finish.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "files/system_reason.hpp"
#include "sun_align/errors.hpp"
#include "sun_align/run_control.hpp"

namespace sun_align {

/// Tasks return an R or throw. One consumer thread submits and takes the results; the pool's own threads
/// never call back into the consumer. Destruction runs every task still queued, then joins.
template <typename R>
class ThreadPool {
  public:
    /// Throws sun_align::Error for a thread count outside 1..MAX_WORKERS, before any thread exists, and
    /// when the system refuses a thread: the threads already started are joined first.
    explicit ThreadPool(int thread_count) {
        if (thread_count < 1 || thread_count > MAX_WORKERS) {
            throw Error("Ungültige Anzahl Threads: " + std::to_string(thread_count) +
                        " (mindestens 1, höchstens " + std::to_string(MAX_WORKERS) + ")");
        }
        std::string reason;
        try {
            threads_.reserve(static_cast<std::size_t>(thread_count));
            for (int i = 0; i < thread_count; ++i) threads_.emplace_back([this] { work(); });
            return;
        } catch (const std::system_error& e) {
            reason = detail::system_reason(e.code());
        } catch (const std::exception& e) {
            reason = e.what();
        }
        // A joinable thread left in the vector would end the process when it is destroyed.
        const std::size_t started = threads_.size();
        shutdown();
        throw Error("Das System hat nur " + std::to_string(started) + " von " + std::to_string(thread_count) +
                    " Threads gestartet (" + reason + "). Bitte weniger Threads wählen.");
    }

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    ~ThreadPool() { shutdown(); }

    void submit(std::function<R()> task) {
        std::lock_guard lock(mutex_);
        if (stopping_) throw std::logic_error("ThreadPool::submit after shutdown");
        queue_.push_back(std::move(task));
        ++outstanding_;
        work_ready_.notify_one();
    }

    /// Tasks submitted whose results have been neither taken nor withdrawn.
    std::size_t outstanding() const {
        std::lock_guard lock(mutex_);
        return outstanding_;
    }

    /// Waits for the next task to finish and returns its result, or rethrows what the task threw.
    /// Precondition: outstanding() > 0.
    R next_completed() {
        std::unique_lock lock(mutex_);
        if (outstanding_ == 0) throw std::logic_error("ThreadPool::next_completed without outstanding tasks");
        result_ready_.wait(lock, [this] { return !completed_.empty() || lost_ > 0; });
        if (completed_.empty()) {
            --lost_;
            --outstanding_;
            throw Error("Zu wenig Arbeitsspeicher, um ein Ergebnis zu melden.");
        }
        Outcome outcome = std::move(completed_.front());
        completed_.pop_front();
        --outstanding_;
        lock.unlock();
        if (outcome.error) std::rethrow_exception(outcome.error);
        return std::move(*outcome.value);
    }

    /// Withdraws every task that has not started yet; they never run. Returns how many were withdrawn.
    std::size_t cancel_pending() {
        std::lock_guard lock(mutex_);
        const std::size_t n = queue_.size();
        queue_.clear();
        outstanding_ -= n;
        return n;
    }

    /// Lets every queued task run to its end, then joins the threads. Idempotent.
    void shutdown() {
        {
            std::lock_guard lock(mutex_);
            if (stopping_ && threads_.empty()) return;
            stopping_ = true;
        }
        work_ready_.notify_all();
        for (auto& t : threads_) t.join();
        threads_.clear();
    }

  private:
    struct Outcome {
        std::optional<R> value;
        std::exception_ptr error;
    };

    // Nothing may leave a pool thread: an escaping exception ends the whole process. The slot for the
    // result is allocated before the task runs, so reporting its end cannot fail afterwards.
    void work() noexcept {
        for (;;) {
            std::function<R()> task;
            {
                std::unique_lock lock(mutex_);
                work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                if (queue_.empty()) return;  // stopping, and nothing left to run
                task = std::move(queue_.front());
                queue_.pop_front();
            }
            std::list<Outcome> slot;
            try {
                slot.emplace_back();
                slot.back().value.emplace(task());
            } catch (...) {
                if (!slot.empty()) slot.back().error = std::current_exception();
            }
            {
                std::lock_guard lock(mutex_);
                if (slot.empty()) {
                    ++lost_;
                } else {
                    completed_.splice(completed_.end(), slot);
                }
            }
            result_ready_.notify_one();
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable result_ready_;
    std::deque<std::function<R()>> queue_;
    std::list<Outcome> completed_;
    std::size_t lost_ = 0;  // tasks that ended without room to report it
    std::size_t outstanding_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace sun_align
