// What a run has saved so far, as the window learns it from the run's messages: the alignment stage's
// progress counts every frame that stage has finished, its error lines the ones that were not written.
#pragma once

#include <string>

#include "run_stage.hpp"

namespace lumetra {

class RunTally {
  public:
    void on_progress(RunStage stage, int done, int total);
    void on_log(const std::string& line);

    /// Frames written by this run so far.
    int saved() const { return aligned_ - failed_; }
    /// Frames the alignment stage is to write; 0 before that stage has reported.
    int planned() const { return planned_; }

  private:
    int aligned_ = 0;
    int failed_ = 0;
    int planned_ = 0;
};

/// The log line of a cancelled run: what it saved, and whether frames of an earlier run lie beside them.
std::string cancelled_log_line(const RunTally& tally, bool earlier_frames_remain);

/// The log line of a run that completed although the user had asked to cancel it.
std::string late_cancel_log_line();

/// The log line of a run whose film the user cancelled after all `saved` frames had been written.
std::string film_cancelled_log_line(int saved);

}  // namespace lumetra
