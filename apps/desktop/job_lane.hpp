// One background thread that runs the latest job it was given: the previews of the list and the dialog.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace lumetra {

/// Jobs are numbered in the order they are submitted. A job submitted while another waits replaces it:
/// the one passed over is never started, so quick stepping through frames decodes only the frames the
/// user stops at, one at a time. The thread starts with the first job and is joined by the destructor,
/// which waits for a job under way but drops one not started.
class JobLane {
  public:
    using Job = std::function<void(int job)>;

    JobLane() = default;
    ~JobLane();
    JobLane(const JobLane&) = delete;
    JobLane& operator=(const JobLane&) = delete;

    /// Queues `job` in place of any job not started yet and returns its number. Throws std::system_error
    /// when the thread cannot be started; the job is then dropped.
    int submit(Job job);

    /// The number of the latest job submitted; 0 before the first.
    int latest() const;

    /// True while a job waits or runs.
    bool busy() const;

    /// Drops the job waiting and any submitted later; a job under way runs to its end. The destructor
    /// still joins. Lets an owner that is going stop every lane first and only then wait for them.
    void stop();

  private:
    void loop(const std::stop_token& stop);

    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    std::optional<Job> pending_;
    int pending_number_ = 0;
    int latest_ = 0;
    bool running_ = false;
    bool stopped_ = false;
    std::jthread thread_;  // last: joined before the members it uses go
};

/// `lane` as a plain executor of tasks, the form the film's read-ahead takes. The executor keeps the lane.
std::function<void(std::function<void()>)> read_ahead_on(std::shared_ptr<JobLane> lane);

}  // namespace lumetra
