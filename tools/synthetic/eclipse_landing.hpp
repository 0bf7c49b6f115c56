// Where the sun's true centre lands in the written frames of a run over an eclipse series: read from the
// run's alignment log and the series' truth, per class of frame.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "eclipse_series.hpp"

namespace sun_align::synth {

/// One row of an alignment log, as far as the placement goes.
struct LogPlacement {
    std::string source_file;
    std::string output_file;  ///< "(uebersprungen)" when the frame was left out
    bool skipped = false;
    double used_cx = 0.0;  ///< full-size centre the run moved to its target
    double used_cy = 0.0;
    double used_r = 0.0;
};

/// Reads an alignment log, finding its columns by their header names (quoted fields allowed). Throws
/// sun_align::Error (German message) when it cannot be read or a needed column is missing.
std::vector<LogPlacement> read_log_placements(const std::filesystem::path& csv_path);

struct FrameLanding {
    std::string file;
    EclipseClass cls = EclipseClass::partial;
    double time_s = 0.0;
    bool written = false;
    double dx = 0.0;  ///< landing minus the partial frames' median landing, px (written frames only)
    double dy = 0.0;
    double error = 0.0;
};

struct ClassLanding {
    EclipseClass cls = EclipseClass::partial;
    int frames = 0;
    int written = 0;
    std::optional<double> median;  ///< of the landing error over the written frames; empty when none
    std::optional<double> p95;
    std::optional<double> max;
};

struct LandingReport {
    std::vector<FrameLanding> frames;         ///< in the truth's order
    std::vector<ClassLanding> classes;        ///< partial, beads, totality, annular: those the series has
    std::vector<std::string> not_in_log;      ///< truth frames the log does not name
    std::vector<std::string> output_missing;  ///< written per the log, but no such file in the output folder
    bool reference_from_partials = true;      ///< false when no partial frame was written (all frames used)
};

/// Landing of the true centre in a written frame: target + scale * (true - used). The target is the same
/// for every frame, so it drops out of the errors; the scale is 1 unless `normalize_scale`, then the
/// median used radius over the used one. Errors are measured from the median landing of the written
/// partial frames. `output_dir` empty skips the check for missing files.
LandingReport measure_landing(const std::vector<EclipseFrameTruth>& truths,
                              const std::vector<LogPlacement>& log, const std::filesystem::path& output_dir,
                              bool normalize_scale = false);

/// Nearest-rank percentile (q in (0, 1]) of unsorted values; empty for none.
std::optional<double> percentile(std::vector<double> values, double q);

}  // namespace sun_align::synth
