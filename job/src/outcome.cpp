#include "lumetra_job/outcome.hpp"

namespace lumetra::job {

// Tests the ends of a run's parts in order of rank, so the first match decides; not_asked passes
// like done.
ExitClass exit_class(const JobOutcome& outcome) {
    if (outcome.film == StepEnd::cancelled || outcome.plot == StepEnd::cancelled) return ExitClass::cancelled;
    if (outcome.check_failed) return ExitClass::run_failed;
    if (outcome.frames_lost) return ExitClass::frames_lost;
    if (outcome.plot == StepEnd::failed || outcome.film == StepEnd::failed)
        return ExitClass::after_run_failed;
    return ExitClass::ok;
}

}  // namespace lumetra::job
