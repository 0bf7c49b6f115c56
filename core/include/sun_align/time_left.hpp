// How long a stage of a run still takes, judged from its progress so far: one rule for every front end.
#pragma once

#include <optional>
#include <string>

namespace sun_align {

/// Where the measurement of a stage's rate began. Times are seconds on any steady clock.
struct StagePace {
    std::string stage;  ///< empty before the first report
    int first_done = 0;
    double start_s = 0.0;
};

/// The pace after a report of `stage` at `now_s`: a new stage begins a new measurement, the same stage keeps
/// it. The rate is counted from the stage's first report on, so the time that first result took to arrive
/// (thread start, first decode) is not charged to every frame.
StagePace pace_after(const StagePace& pace, const std::string& stage, int done, double now_s);

/// The seconds the stage of `pace` still needs for `total` results with `done` so far; empty until a result
/// beyond the first has come and a fifth of a second has been measured, and once the stage is complete.
std::optional<double> seconds_left(const StagePace& pace, int done, int total, double now_s);

/// "m:ss" below an hour, "h:mm:ss" from an hour on; negative and non-finite values count as 0.
std::string duration_text(double seconds);

}  // namespace sun_align
