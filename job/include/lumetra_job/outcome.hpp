// How a run ended as a whole, the frames and the steps after them together: the driver's exit code and
// what the window's summary leads with.
#pragma once

namespace lumetra::job {

/// The driver's exit codes (documented in its --help and in the README).
enum class ExitClass : int {
    ok = 0,
    run_failed = 1,        ///< nothing or not all was done: the run or the check of its frames failed
    frames_lost = 2,       ///< a frame failed, could not be read, or was written without its body
    after_run_failed = 3,  ///< the frames are complete, the film or the plot is missing
    usage = 64,            ///< the settings were refused before anything was touched
    cancelled = 130,       ///< the shell's code for a process ended by SIGINT
};

/// How a step after the frames ended.
enum class StepEnd { not_asked, done, failed, cancelled };

struct JobOutcome {
    bool frames_lost = false;  ///< a frame failed, could not be read, or the check found one without its disc
    bool check_failed = false;  ///< the check of the written frames could not run at all
    StepEnd plot = StepEnd::not_asked;
    StepEnd film = StepEnd::not_asked;
};

/// A cancel outranks everything, a check that could not run outranks lost frames, and lost frames outrank
/// a missing film or plot.
ExitClass exit_class(const JobOutcome& outcome);

constexpr int exit_code(ExitClass c) { return static_cast<int>(c); }

}  // namespace lumetra::job
