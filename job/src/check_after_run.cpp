/*
 * Looks for the body again in the frames a finished run wrote and measures how much they still
 * turn. check_written takes the placement from the run's options and the rows from its alignment
 * log, and returns one entry for each frame it looked at. measure_turns takes such a list, splits
 * it into paths and discs for residual_rotation and files the angles it gets back under the
 * frames' names.
 */
#include "lumetra_job/check_after_run.hpp"

#include <optional>
#include <set>

#include "lumetra_job/settings.hpp"

namespace lumetra::job {

namespace sa = sun_align;

std::vector<sa::verify::CheckedFrame> check_written(const sa::PipelineSummary& summary,
                                                    const sa::PipelineOptions& run) {
    const auto rows = sa::read_alignment_log(summary.csv_log);
    std::set<std::string> failed_sources;
    // File names without folders, because check_outputs compares them as text with the log's
    // source_file.
    for (const auto& f : summary.failed) failed_sources.insert(sa::path_text(f.path.filename()));
    // A cropped output has the body in its middle whatever the target was.
    const sa::verify::PlacementHint hint{common_target(run), run.normalize_scale};
    return sa::verify::check_outputs(rows, summary.output_dir, hint, failed_sources);
}

sa::verify::ResidualRotation measure_turns(const std::vector<sa::verify::CheckedFrame>& checked,
                                           std::map<std::string, double>& turns) {
    std::vector<std::filesystem::path> frames;
    std::vector<std::optional<cv::Point3d>> discs;
    for (const auto& c : checked) {
        frames.push_back(c.output);
        if (c.fit) {
            discs.emplace_back(cv::Point3d(c.fit->cx, c.fit->cy, c.fit->r));
        } else {
            // A frame without a fit still takes its place, so that discs[i] and frames[i] belong
            // to the same frame.
            discs.emplace_back(std::nullopt);
        }
    }
    auto measured = sa::verify::residual_rotation(frames, discs);
    for (std::size_t i = 0; i < measured.per_frame.size(); ++i) {
        // Frames without a measured angle get no entry, so a missing name means unknown, not zero.
        if (measured.per_frame[i]) turns[sa::path_text(frames[i].filename())] = *measured.per_frame[i];
    }
    return measured;
}

}  // namespace lumetra::job
