// The recordings a run writes its aligned recordings' frames into, and the place of each frame there.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "outputs/aligned_recording.hpp"
#include "sun_align/alignment_output.hpp"
#include "sun_align/run_outputs.hpp"

namespace sun_align::detail {

class RecordingOutputs {
  public:
    /// Opens one AlignedRecording for each recording `plan` names as an output (plan_output_paths with
    /// `same`), each with the header of the recording its frames come from (`sources`, the run's frames).
    /// Throws sun_align::Error when a file cannot be made or a source recording's header cannot be read.
    RecordingOutputs(const RunOutputs& run, const OutputPlan& plan,
                     const std::vector<std::filesystem::path>& sources);

    struct Place {
        AlignedRecording* recording = nullptr;
        int slot = 0;
    };
    /// Where frame `index` goes; empty for a frame written as a file of its own.
    std::optional<Place> place_of(std::size_t index) const;

    /// Finishes every recording and names its frames in `plan` by their places in the file; a frame that did
    /// not get there (it failed, or a cancel came first) keeps no name. Returns the files put in place. Every
    /// recording is finished even when one fails; the first failure is then thrown.
    std::vector<std::filesystem::path> finish(OutputPlan& plan);

  private:
    std::vector<std::unique_ptr<AlignedRecording>> recordings_;
    std::map<std::size_t, Place> places_;
    bool finished_ = false;
};

}  // namespace sun_align::detail
