// How a run over an eclipse series placed the sun: frames written per class, and where the sun's true
// centre lands in the written frames, from the series' truth.csv and the run's alignment_log.csv.
//   measure_eclipse --truth SERIES/truth.csv --output RUN_OUTPUT [--log LOG] [--normalize-scale] [--frames]
// The landing error of a frame is its distance from the median landing of the written partial frames.
// Exits non-zero only when called wrongly or when the truth or the log cannot be read.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <exception>
#include <filesystem>
#include <string>

#include "eclipse_landing.hpp"
#include "sun_align/run_outputs.hpp"

namespace fs = std::filesystem;
namespace synth = sun_align::synth;

namespace {

std::string px_text(const std::optional<double>& v) {
    return v ? fmt::format("{:.3f}", *v) : std::string("-");
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Frames written per class and landing error of the sun's true centre in an eclipse run."};
    std::string truth_path;
    std::string output_dir;
    std::string log_path;
    bool normalize_scale = false;
    bool per_frame = false;
    app.add_option("--truth", truth_path, "truth.csv of the series")->required();
    app.add_option("--output", output_dir, "the run's output folder")->required();
    app.add_option("--log", log_path, "the run's alignment log (default: alignment_log.csv in the output)");
    app.add_flag("--normalize-scale", normalize_scale, "the run scaled every frame to a common radius");
    app.add_flag("--frames", per_frame, "also list every frame");
    CLI11_PARSE(app, argc, argv);
    if (log_path.empty()) log_path = (fs::path(output_dir) / sun_align::ALIGNMENT_LOG_NAME).string();

    synth::LandingReport report;
    try {
        report = synth::measure_landing(synth::read_eclipse_truth(truth_path),
                                        synth::read_log_placements(log_path), output_dir, normalize_scale);
    } catch (const std::exception& e) {
        fmt::print(stderr, "error: {}\n", e.what());
        return 2;
    }

    if (per_frame) {
        fmt::print("{:<24} {:<9} {:>10} {:>7} {:>8} {:>8} {:>8}\n", "file", "class", "time_s", "written",
                   "dx", "dy", "error");
        for (const auto& f : report.frames) {
            if (f.written) {
                fmt::print("{:<24} {:<9} {:>10.3f} {:>7} {:>8.3f} {:>8.3f} {:>8.3f}\n", f.file,
                           synth::eclipse_class_name(f.cls), f.time_s, "yes", f.dx, f.dy, f.error);
            } else {
                fmt::print("{:<24} {:<9} {:>10.3f} {:>7}\n", f.file, synth::eclipse_class_name(f.cls),
                           f.time_s, "no");
            }
        }
        fmt::print("\n");
    }
    int frames = 0;
    int written = 0;
    fmt::print("{:<9} {:>7} {:>8} {:>10} {:>10} {:>10}\n", "class", "frames", "written", "median_px",
               "p95_px", "max_px");
    for (const auto& c : report.classes) {
        fmt::print("{:<9} {:>7} {:>8} {:>10} {:>10} {:>10}\n", synth::eclipse_class_name(c.cls), c.frames,
                   c.written, px_text(c.median), px_text(c.p95), px_text(c.max));
        frames += c.frames;
        written += c.written;
    }
    fmt::print("{:<9} {:>7} {:>8}\n", "all", frames, written);
    if (!report.reference_from_partials) {
        fmt::print(
            "no partial frame written: errors measured from the median landing of all written frames\n");
    }
    fmt::print("frames missing from the log: {}\n", report.not_in_log.size());
    for (const auto& f : report.not_in_log) fmt::print("  {}\n", f);
    fmt::print("outputs named in the log but missing: {}\n", report.output_missing.size());
    for (const auto& f : report.output_missing) fmt::print("  {}\n", f);
    return 0;
}
