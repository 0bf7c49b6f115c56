// Start, cancel and end of the background work of the main window.
#include "run_controller.hpp"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace lumetra {
namespace {

/// The core's last log line of a completed run.
constexpr std::string_view kCompletedRunLine = "Fertig.";

}  // namespace

RunController::RunController() : queue_(std::make_shared<UiQueue>()) {}

RunController::~RunController() {
    // Only reached when the window goes while the program goes on: nothing may run on without it.
    wind_down();
}

void RunController::wind_down() {
    cancel();
    list_previews_.stop();
    for (const auto& lane : lanes_) lane->stop();
}

int RunController::start(sun_align::PipelineOptions options, const RunFn& run, AfterRunFn after_run) {
    // The previous worker has put its final message (Start waits for it), so this join is short.
    if (worker_.joinable()) worker_.join();

    const int number = run_ + 1;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto alive = std::make_shared<std::atomic<bool>>(true);
    // The callbacks share only the queue with the window, never the window itself.
    auto queue = queue_;
    options.progress_cb = [queue, number](const std::string& name, int done, int total) {
        // The core names its stages in text; from here on the window knows them by type.
        if (const auto stage = run_stage_from_core(name))
            queue->push(ui_msg::of_run(number, ui_msg::progress(*stage, done, total)));
    };
    // With a step after the frames (the film) the run is not done at the core's last line: that line
    // then follows the step, so the log never says done while the film is still being made.
    const bool hold_last_line = static_cast<bool>(after_run);
    auto last_line_held = std::make_shared<std::atomic<bool>>(false);
    options.log_cb = [queue, number, hold_last_line, last_line_held](const std::string& message) {
        if (hold_last_line && message == kCompletedRunLine) {
            last_line_held->store(true);
            return;
        }
        queue->push(ui_msg::of_run(number, ui_msg::log(message)));
    };
    options.flagged_cb = [queue, number](const std::vector<sun_align::FlaggedItem>& items) {
        queue->push(ui_msg::of_run(number, ui_msg::flagged(items)));
    };
    options.cancel_event = cancel;
    options.hold_output_folder = true;  // until the film is written below

    worker_ = std::jthread([queue, alive, number, run, after_run = std::move(after_run), last_line_held,
                            options = std::move(options)] {
        // Exactly one final message, whatever ends the run.
        UiMessage last;
        try {
            sun_align::PipelineSummary summary = run(options);
            FilmStatus film = FilmStatus::none;
            if (after_run) {
                film = after_run(
                    summary,
                    [&queue, number](UiMessage m) { queue->push(ui_msg::of_run(number, std::move(m))); },
                    options.cancel_event);
                // A cancelled film ends the run with the cancel's own line instead.
                if (last_line_held->load() && film != FilmStatus::cancelled)
                    queue->push(ui_msg::of_run(number, ui_msg::log(std::string(kCompletedRunLine))));
            }
            // The film is written: the folder is free for the next run, whoever starts it.
            summary.folder_lock.reset();
            last = ui_msg::done(std::move(summary), film);
        } catch (const sun_align::Cancelled&) {
            last = ui_msg::cancelled();
        } catch (const std::exception& e) {
            last = ui_msg::error(e.what());
        } catch (...) {
            last = ui_msg::error("Unbekannter Fehler.");
        }
        queue->push(ui_msg::of_run(number, std::move(last)));
        alive->store(false);
    });
    // Only now the run exists: a thread that failed to start left no trace.
    run_ = number;
    cancel_ = std::move(cancel);
    worker_alive_ = std::move(alive);
    return number;
}

void RunController::cancel() {
    if (cancel_) cancel_->store(true);
}

bool RunController::busy() const {
    if (run_active() || list_previews_.busy()) return true;
    return std::any_of(lanes_.begin(), lanes_.end(),
                       [](const std::shared_ptr<JobLane>& lane) { return lane->busy(); });
}

std::shared_ptr<JobLane> RunController::lane() {
    prune();
    lanes_.push_back(std::make_shared<JobLane>());
    return lanes_.back();
}

DialogLink RunController::dialog_link() { return DialogLink{lane(), queue_, ++dialogs_}; }

void RunController::prune() {
    std::erase_if(
        lanes_, [](const std::shared_ptr<JobLane>& lane) { return lane.use_count() == 1 && !lane->busy(); });
}

void RunController::end_process_if_busy(int status) const {
    if (busy()) std::quick_exit(status);
}

}  // namespace lumetra
