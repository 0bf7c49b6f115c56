// The turn left in a derotated run's written frames, measured for the window's "Verlauf" as the batch
// driver measures it for its plot.
#pragma once

#include <map>
#include <string>

#include "lumetra_plot/plot_data.hpp"
#include "sun_align_core.hpp"
#include "ui_message.hpp"

namespace lumetra {

/// Whether a completed run's frames have a turn worth measuring: only a run that turned them.
bool run_turned_frames(const sun_align::PipelineOptions& run);

/// Reads every written frame again (slow: for a background thread) and returns the "turns" message of run
/// number `run_number`: each frame's turn against the first by output file name, and the log line that
/// sums it up; a failure of the measurement is that line, with no turns.
UiMessage measure_turns_after_run(const sun_align::PipelineSummary& summary,
                                  const sun_align::PipelineOptions& run, int run_number);

/// Gives every frame of `data` its measured turn, matched by output file name; frames without one keep none.
void add_turns(plot::PlotData& data, const std::map<std::string, double>& turns);

}  // namespace lumetra
