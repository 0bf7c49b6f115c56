// The latest-job-wins background thread.
#include "job_lane.hpp"

#include <utility>

namespace lumetra {

JobLane::~JobLane() {
    {
        std::lock_guard lock(mutex_);
        pending_.reset();
    }
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

void JobLane::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    pending_.reset();
    if (thread_.joinable()) thread_.request_stop();
}

int JobLane::submit(Job job) {
    std::lock_guard lock(mutex_);
    if (stopped_) return ++latest_;  // the job goes unrun, as one passed over by a later one
    if (!thread_.joinable()) thread_ = std::jthread([this](const std::stop_token& stop) { loop(stop); });
    pending_ = std::move(job);
    pending_number_ = ++latest_;
    wake_.notify_one();
    return latest_;
}

int JobLane::latest() const {
    std::lock_guard lock(mutex_);
    return latest_;
}

bool JobLane::busy() const {
    std::lock_guard lock(mutex_);
    return running_ || pending_.has_value();
}

void JobLane::loop(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    while (true) {
        if (!wake_.wait(lock, stop, [this] { return pending_.has_value(); }) || stopped_) return;
        Job job = std::move(*pending_);
        pending_.reset();
        const int number = pending_number_;
        running_ = true;
        lock.unlock();
        try {
            job(number);
        } catch (...) {
            // A job reports its own failures; whatever escapes it must not end the program.
        }
        job = nullptr;  // what the job holds goes before the lane reports itself idle
        lock.lock();
        running_ = false;
    }
}

std::function<void(std::function<void()>)> read_ahead_on(std::shared_ptr<JobLane> lane) {
    return [lane = std::move(lane)](std::function<void()> task) {
        lane->submit([task = std::move(task)](int) { task(); });
    };
}

}  // namespace lumetra
