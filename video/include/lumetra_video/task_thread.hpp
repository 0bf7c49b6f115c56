// A thread of the caller's for the film's read-ahead: the programs without a window own one per film.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace lumetra::video {

/// Runs the tasks given to it one after the other, in their order, on one thread that starts with the
/// first task. The destructor drops the tasks not started yet and waits for the one under way, so nothing
/// it ran outlives it.
class TaskThread {
  public:
    using Task = std::function<void()>;

    TaskThread() = default;
    ~TaskThread();
    TaskThread(const TaskThread&) = delete;
    TaskThread& operator=(const TaskThread&) = delete;

    /// Queues `task`. Throws std::system_error when the thread cannot be started; the task is then dropped.
    void submit(Task task);

    /// `submit` as the film's `read_ahead` takes it; valid while this object lives.
    std::function<void(Task)> executor() {
        return [this](Task task) { submit(std::move(task)); };
    }

  private:
    void loop(const std::stop_token& stop);

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<Task> tasks_;
    std::jthread thread_;  // last: joined before the members it uses go
};

}  // namespace lumetra::video
