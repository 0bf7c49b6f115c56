// The one owner of the window's background work: the run's worker, the list's previews, the preview
// dialogs' detections, the player's loading and the film's read-ahead, and what becomes of them when the
// program ends.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "job_lane.hpp"
#include "sun_align_core.hpp"
#include "ui_message.hpp"

namespace lumetra {

/// What a preview dialog is given to work with: a lane of its own, the window's inbox for its results, and
/// the number by which the window hands those results to it and to no other dialog.
struct DialogLink {
    std::shared_ptr<JobLane> lane;
    std::shared_ptr<UiQueue> inbox;
    int id = 0;
};

/// Lives on the user-interface thread; every thread it starts shares nothing with the window but `queue()`,
/// and every message of a run carries the run's number. Destroying the controller cancels a run under way
/// and joins every thread (a window destroyed while the program goes on leaves nothing running). Closing
/// the program is `end_process_if_busy`: a run is then neither cancelled nor awaited.
class RunController {
  public:
    using RunFn = std::function<sun_align::PipelineSummary(const sun_align::PipelineOptions&)>;
    /// Work on the worker after a completed run and before its final message (the film): `post` numbers
    /// each message with the run, `cancel` is the run's own flag. What it says of the film goes with the
    /// final message.
    using AfterRunFn = std::function<FilmStatus(const sun_align::PipelineSummary& summary,
                                                const std::function<void(UiMessage)>& post,
                                                const sun_align::CancelFlag& cancel)>;

    RunController();
    ~RunController();
    RunController(const RunController&) = delete;
    RunController& operator=(const RunController&) = delete;

    const std::shared_ptr<UiQueue>& queue() const { return queue_; }

    /// Starts `run(options)` on the worker with a new cancel flag and the callbacks that put messages
    /// numbered with the new run; a `preview_cb` set by the caller numbers its messages with
    /// `next_run()`. A set `after_run` follows a completed run on the same worker, so that the
    /// final message comes only when it has finished too, and the core's closing "Fertig." is logged after
    /// it (not at all when it cancelled the film). Returns the run's number. Throws std::system_error
    /// when the thread cannot be started; nothing is then left running or counted.
    int start(sun_align::PipelineOptions options, const RunFn& run, AfterRunFn after_run = {});

    /// Sets the cancel flag of the latest run.
    void cancel();

    /// The cancel flag of the latest run; empty before the first.
    const sun_align::CancelFlag& cancel_flag() const { return cancel_; }

    /// The number of the latest run; 0 before the first.
    int current_run() const { return run_; }
    /// The number the next run will get.
    int next_run() const { return run_ + 1; }

    /// True while the worker runs.
    bool run_active() const { return worker_alive_ && worker_alive_->load(); }

    /// True while any thread of this controller has work: the run, a preview, a player's loading or a film's
    /// read-ahead.
    bool busy() const;

    /// The lane of the list's previews: the latest selection wins.
    JobLane& list_previews() { return list_previews_; }

    /// A lane of its own for one user: a preview dialog, a player, a film's read-ahead. Kept here until its
    /// user has let go of it and it is idle, so that closing a dialog or a player never waits for its work.
    std::shared_ptr<JobLane> lane();

    /// A lane and the inbox for a new preview dialog, with a number no other dialog of this controller has.
    DialogLink dialog_link();

    /// Joins the lanes that their users have let go of and that have finished; called now and then from the
    /// UI thread.
    void prune();

    /// The window is going: cancels the run and drops every preview or read-ahead not started yet, without
    /// waiting; the destructor then waits only for work already under way.
    void wind_down();

    /// The program's end: when a thread is still working, the process ends at once with `status`, without
    /// destructors (they would race with the thread; frames already written stay whole). Returns otherwise.
    void end_process_if_busy(int status) const;

  private:
    std::shared_ptr<UiQueue> queue_;
    sun_align::CancelFlag cancel_;
    int run_ = 0;
    std::shared_ptr<std::atomic<bool>> worker_alive_;
    std::vector<std::shared_ptr<JobLane>> lanes_;
    int dialogs_ = 0;
    JobLane list_previews_;
    std::jthread worker_;  // last: joined first
};

}  // namespace lumetra
