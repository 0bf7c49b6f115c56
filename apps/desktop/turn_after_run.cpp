// The residual turn of a derotated run, measured off the written frames.
#include "turn_after_run.hpp"

#include <fmt/format.h>

#include <exception>
#include <utility>

#include "lumetra_job/check_after_run.hpp"

namespace lumetra {

bool run_turned_frames(const sun_align::PipelineOptions& run) {
    return run.derotate != sun_align::rotation::Derotate::off;
}

UiMessage measure_turns_after_run(const sun_align::PipelineSummary& summary,
                                  const sun_align::PipelineOptions& run, int run_number) {
    std::map<std::string, double> turns;
    std::string line;
    try {
        const auto measured = job::measure_turns(job::check_written(summary, run), turns);
        if (measured.from_first) {
            line = fmt::format(
                "Restdrehung gegen das erste Bild: Median {:.3f}°, 95%-Perzentil {:.3f}°, Maximum {:.3f}° "
                "({} Bilder, {} ohne Merkmale)",
                measured.from_first->median, measured.from_first->p95, measured.from_first->max,
                measured.n_measured, measured.n_featureless);
        } else {
            line = "Restdrehung: nicht messbar (die Scheibe zeigt keine Merkmale)";
        }
    } catch (const std::exception& e) {
        // The frames were changed or removed since the run; the plot then shows the run without the check.
        turns.clear();
        line = std::string("Restdrehung nicht gemessen: ") + e.what();
    }
    return ui_msg::turns(run_number, std::move(turns), std::move(line));
}

void add_turns(plot::PlotData& data, const std::map<std::string, double>& turns) {
    for (auto& frame : data.frames) {
        if (const auto it = turns.find(frame.output_file); it != turns.end())
            frame.residual_turn_deg = it->second;
    }
}

}  // namespace lumetra
