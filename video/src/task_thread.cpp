// The read-ahead thread of the programs without a window.
#include "lumetra_video/task_thread.hpp"

#include <utility>

namespace lumetra::video {

TaskThread::~TaskThread() {
    {
        std::lock_guard lock(mutex_);
        tasks_.clear();
    }
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

void TaskThread::submit(Task task) {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) thread_ = std::jthread([this](const std::stop_token& stop) { loop(stop); });
    tasks_.push_back(std::move(task));
    wake_.notify_one();
}

void TaskThread::loop(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    while (true) {
        if (!wake_.wait(lock, stop, [this] { return !tasks_.empty(); })) return;
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        try {
            task();
        } catch (...) {
            // A task reports its own failures; whatever escapes it must not end the program.
        }
        task = nullptr;
        lock.lock();
    }
}

}  // namespace lumetra::video
