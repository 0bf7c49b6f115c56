// The batch run against its floor: run_pipeline next to the bare decodes, detection, warps and encodes
// that any batch run over the same frames must do, per stage, with the allocator tuned and with glibc's
// defaults, plus the peak memory at two series lengths.
//   bench_pipeline [--frames 40] [--peak-frames 40,200] [--format jpeg|png] [--threads 2] [--reduce 4]
//                  [--repeats 4] [--malloc both|tuned|default] [--compare-precise]
// With --compare-precise the two sides are the run with precise_limb, (a), and the default run, (b).
// Every measurement runs in a child process of its own (the program starts itself again), so each starts
// from a fresh heap and its peak memory is its own. Within a child the two sides run back to back, in
// alternating order from repeat to repeat, and the allocator settings alternate as well, so drift of a
// busy machine falls on both sides alike. Linux only.
#include <fmt/format.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <opencv2/core/utility.hpp>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame_series.hpp"
#include "malloc_tuning.hpp"
#include "process_stats.hpp"
#include "side_runs.hpp"
#include "sun_align_core.hpp"

namespace fs = std::filesystem;

namespace {

using bench::ProcessTimes;
using bench::StageTimes;

// Both roles share this struct: the parent fills it from the user's options and passes part of it
// on through child_args, and a child parses those arguments back into the same fields.
struct Settings {
    int frames = 40;
    std::vector<int> peak_frames{40, 200};
    std::string format = "jpeg";
    int threads = 2;
    int reduce = 4;
    int repeats = 4;  // even, so that each side runs first equally often
    std::string malloc_mode = "both";
    std::string frame_size;  // "WxH", empty for the format's camera size
    std::string work_dir;
    bool keep = false;
    bool no_timing = false;
    bool no_peak = false;
    bool compare_precise = false;
    // Child side of a measurement.
    std::string child;  // "time" or "peak"
    // Read only by the peak child, which runs a single side. The time child runs both and takes
    // their sequence from order.
    std::string side = "pipeline";
    // A child is given folders, not frame counts: dir holds the series to measure and warm_dir the
    // short one that child_time runs first.
    std::string dir;
    std::string warm_dir;
    // "ab" puts the pipeline side first, "ba" the floor side.
    std::string order = "ab";
};

// These names are both the text a child prints and the keys the parent looks up, so their order
// must match the parts array in print_result, and their number the completeness check in
// parse_time_child.
const char* const kStages[] = {"detect", "align", "total"};

// Removing a folder that does not exist is no error, so this also serves the first run, when there
// is no output folder yet.
void clear_folder(const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
}

// Runs one side into an empty output folder and deletes its outputs afterwards, so that both sides
// start from the same state on disk. The name "pipeline" selects (a) and any other name (b).
StageTimes run_side(const std::string& side, const fs::path& input, const fs::path& output,
                    const Settings& s) {
    clear_folder(output);
    ::sync();  // the previous side's outputs must not be written back while this side is timed
    // With compare_precise the "floor" side is a second pipeline run with the precise limb off.
    // The name stays "floor" throughout the child protocol and the result maps, and only the table
    // heading tells the difference.
    const StageTimes t =
        side == "pipeline"  ? bench::run_pipeline_side(input, output, s.reduce, s.threads, s.compare_precise)
        : s.compare_precise ? bench::run_pipeline_side(input, output, s.reduce, s.threads, false)
                            : bench::run_floor_side(input, output, s.reduce, s.threads);
    fs::remove_all(output);
    return t;
}

void print_result(const std::string& side, const StageTimes& t) {
    const ProcessTimes* parts[] = {&t.detect, &t.align, &t.total};
    for (int k = 0; k < 3; ++k) {
        fmt::print("result {} {} {:.6f} {:.6f} {:.6f} {}\n", side, kStages[k], parts[k]->wall_s,
                   parts[k]->user_s, parts[k]->sys_s, parts[k]->minor_faults);
    }
}

// One repeat of both sides in a fresh process. A short warm-up on two frames starts OpenCV's threads and
// lets the heap reach its working size, which a long run pays only once.
int child_time(const Settings& s) {
    // The process id keeps the output folders of different children apart within the shared work
    // folder.
    const fs::path out = fs::path(s.work_dir) / fmt::format("out_{}", getpid());
    // Both sides are warmed up because either may be the first one timed, and the times of these
    // two runs are dropped.
    run_side("pipeline", s.warm_dir, out, s);
    run_side("floor", s.warm_dir, out, s);
    const std::string first = s.order == "ab" ? "pipeline" : "floor";
    const std::string second = s.order == "ab" ? "floor" : "pipeline";
    // Both sides finish before anything is printed, so no output falls between the two timed runs.
    const StageTimes first_times = run_side(first, s.dir, out, s);
    const StageTimes second_times = run_side(second, s.dir, out, s);
    print_result(first, first_times);
    print_result(second, second_times);
    return 0;
}

// Measures one side only and without a warm-up: the resident peak of a process never goes down, so
// an earlier run would hide the peak of a smaller one after it.
int child_peak(const Settings& s) {
    const fs::path out = fs::path(s.work_dir) / fmt::format("out_{}", getpid());
    // Taken before the run, this shows how much of the final peak the process itself had already
    // reached.
    const double before = bench::peak_resident_mb();
    const StageTimes t = run_side(s.side, s.dir, out, s);
    fmt::print("peak {:.1f} {:.1f} {:.3f}\n", before, bench::peak_resident_mb(), t.total.wall_s);
    return 0;
}

// ---- the parent: frames, children, tables ----

struct Sample {
    std::map<std::string, ProcessTimes> stage;  // by stage name
};

// The two vectors run in parallel: index k holds both sides of the same child process. The paired
// ratios in print_timing_table depend on this.
struct ConfigResults {
    std::vector<Sample> pipeline;
    std::vector<Sample> floor;
};

// Builds the arguments that both kinds of child need; the callers append the folders and the side
// or order. The allocator mode comes as a parameter because s.malloc_mode may be "both", while a
// child needs one definite setting.
std::vector<std::string> child_args(const Settings& s, const std::string& mode,
                                    const std::string& malloc_mode) {
    std::vector<std::string> args{bench::own_executable(),
                                  "--child",
                                  mode,
                                  "--malloc",
                                  malloc_mode,
                                  "--threads",
                                  std::to_string(s.threads),
                                  "--reduce",
                                  std::to_string(s.reduce),
                                  "--work-dir",
                                  s.work_dir};
    // Without this flag the child would run the bare floor as side (b) while the parent labels it
    // as the default run.
    if (s.compare_precise) args.push_back("--compare-precise");
    return args;
}

// Turns the text of one time child into one sample per side. Both samples are stored only after
// all checks have passed, so a failed child cannot leave the two vectors with different lengths.
void parse_time_child(const std::string& out, ConfigResults& r) {
    Sample pipeline, floor;
    std::istringstream in(out);
    std::string tag, side, stage;
    while (in >> tag) {
        if (tag != "result") throw std::runtime_error("unexpected output of a child: " + tag);
        ProcessTimes t;
        in >> side >> stage >> t.wall_s >> t.user_s >> t.sys_s >> t.minor_faults;
        (side == "pipeline" ? pipeline : floor).stage[stage] = t;
    }
    // The maps count distinct stage names, so a stage printed twice does not make up for a missing
    // one.
    if (pipeline.stage.size() != 3 || floor.stage.size() != 3)
        throw std::runtime_error("a child's results are incomplete");
    r.pipeline.push_back(pipeline);
    r.floor.push_back(floor);
}

// The vector is taken by value because it is handed over to median; an empty one gives 0 instead
// of reaching that call.
double median_of(std::vector<double> v) { return v.empty() ? 0.0 : sun_align::median(std::move(v)); }

// Picks one number per repeat for the given stage and keeps the order of the repeats. A stage name
// that was never recorded throws through at() and does not count as zero.
template <typename F>
std::vector<double> each(const std::vector<Sample>& samples, const std::string& stage, F value) {
    std::vector<double> v;
    for (const auto& s : samples) v.push_back(value(s.stage.at(stage)));
    return v;
}

double wall(const ProcessTimes& t) { return t.wall_s; }
double cpu(const ProcessTimes& t) { return t.user_s + t.sys_s; }

// The ratio columns use the median of the per-repeat ratios, not the ratio of the two medians.
// With (a) 10, 12, 20 s and (b) 8, 10, 10 s the ratios are 1.25, 1.2 and 2.0, so the table shows
// 1.25, where the medians 12 and 10 would give 1.2. A slow phase of the machine that hits both
// sides of a repeat thus largely cancels out.
void print_timing_table(const std::string& name, const ConfigResults& r, const Settings& s) {
    fmt::print("\n{}: medians of {} repeats; (a) {}, (b) {}; ratio = median of paired (a)/(b)\n", name,
               r.pipeline.size(), s.compare_precise ? "run_pipeline precise_limb" : "run_pipeline",
               s.compare_precise ? "run_pipeline default" : "floor");
    fmt::print("  {:<8} {:>9} {:>9} {:>8} {:>15} {:>11} {:>11} {:>10}\n", "stage", "(a) s", "(b) s",
               "(a)/(b)", "ratio range", "(a) CPU s", "(b) CPU s", "CPU ratio");
    for (const char* stage : kStages) {
        std::vector<double> ratios, cpu_ratios;
        for (std::size_t k = 0; k < r.pipeline.size(); ++k) {
            ratios.push_back(r.pipeline[k].stage.at(stage).wall_s / r.floor[k].stage.at(stage).wall_s);
            cpu_ratios.push_back(cpu(r.pipeline[k].stage.at(stage)) / cpu(r.floor[k].stage.at(stage)));
        }
        // Dereferencing lo and hi needs at least one repeat, which the check on --repeats ensures.
        const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
        fmt::print("  {:<8} {:>9.2f} {:>9.2f} {:>8.3f} {:>7.3f}..{:<6.3f} {:>11.2f} {:>11.2f} {:>10.3f}\n",
                   stage, median_of(each(r.pipeline, stage, wall)), median_of(each(r.floor, stage, wall)),
                   median_of(ratios), *lo, *hi, median_of(each(r.pipeline, stage, cpu)),
                   median_of(each(r.floor, stage, cpu)), median_of(cpu_ratios));
    }
    const auto use = [&](const ProcessTimes& t) { return bench::core_use(t, s.threads); };
    // The lower bound keeps the division defined when a stage is so short that its CPU time reads
    // as zero.
    const auto sys_share = [](const ProcessTimes& t) { return t.sys_s / std::max(1e-9, cpu(t)); };
    // Dividing by s.frames is right because the timed folder is frames_{s.frames}; a change to one
    // must follow in the other.
    const auto faults = [&](const ProcessTimes& t) { return static_cast<double>(t.minor_faults) / s.frames; };
    fmt::print("  align stage, (a) and (b): cores busy (CPU / wall / {} threads) {:.0f} % and {:.0f} %\n",
               s.threads, 100 * median_of(each(r.pipeline, "align", use)),
               100 * median_of(each(r.floor, "align", use)));
    fmt::print("                            system share of the CPU time {:.0f} % and {:.0f} %\n",
               100 * median_of(each(r.pipeline, "align", sys_share)),
               100 * median_of(each(r.floor, "align", sys_share)));
    fmt::print("                            page faults per frame {:.0f} and {:.0f}\n",
               median_of(each(r.pipeline, "align", faults)), median_of(each(r.floor, "align", faults)));
    // The verdict rests on wall time alone, with the same pairing by repeat as in the table.
    std::vector<double> totals;
    for (std::size_t k = 0; k < r.pipeline.size(); ++k) {
        totals.push_back(r.pipeline[k].stage.at("total").wall_s / r.floor[k].stage.at("total").wall_s);
    }
    const double total_ratio = median_of(totals);
    // The precise limb may cost up to half again at factor 4 (a full decode in stage 1), 5 % at factor 1.
    const double goal = !s.compare_precise ? 1.15 : s.reduce == 1 ? 1.05 : 1.5;
    // The verdict is only printed: a missed goal does not change the exit status. With the default
    // run against the floor, 1.10 is met and 1.20 is not.
    fmt::print("  total (a)/(b) {:.3f}: goal <= {} {}\n", total_ratio, goal,
               total_ratio <= goal ? "met" : "NOT met");
}

// Compares the two allocator settings side by side for each stage, with the glibc defaults in the
// numerator.
void print_before_after(const ConfigResults& tuned, const ConfigResults& plain) {
    fmt::print("\nglibc defaults / tuned allocator, medians (> 1: the tuning saves that factor)\n");
    fmt::print("  {:<8} {:>14} {:>14} {:>14} {:>14}\n", "stage", "(a) wall", "(a) CPU", "(b) wall",
               "(b) CPU");
    for (const char* stage : kStages) {
        const auto q = [&](const std::vector<Sample>& p, const std::vector<Sample>& t, auto f) {
            // Here the medians are divided, not paired samples, since the two settings come from
            // different child processes. A median of 12 s with the defaults and 10 s tuned gives
            // 1.200.
            return median_of(each(p, stage, f)) / median_of(each(t, stage, f));
        };
        fmt::print("  {:<8} {:>14.3f} {:>14.3f} {:>14.3f} {:>14.3f}\n", stage,
                   q(plain.pipeline, tuned.pipeline, wall), q(plain.pipeline, tuned.pipeline, cpu),
                   q(plain.floor, tuned.floor, wall), q(plain.floor, tuned.floor, cpu));
    }
}

struct Peak {
    double start_mb = 0.0;
    double peak_mb = 0.0;
    double wall_s = 0.0;
};

// Starts a fresh child for one side and one series length. The folder frames_{count} must already
// exist in the work folder; parent creates one for each length in peak_frames.
Peak measure_peak(const Settings& s, const std::string& malloc_mode, const std::string& side, int count) {
    auto args = child_args(s, "peak", malloc_mode);
    args.insert(args.end(),
                {"--side", side, "--dir", (fs::path(s.work_dir) / fmt::format("frames_{}", count)).string()});
    std::istringstream in(bench::run_child(args));
    std::string tag;
    Peak p;
    in >> tag >> p.start_mb >> p.peak_mb >> p.wall_s;
    // A child that printed nothing is caught here too, because tag then stays empty.
    if (tag != "peak") throw std::runtime_error("unexpected output of a peak child");
    return p;
}

// Bytes held per detected frame until the run ends: its hull points.
double hull_record_kb(const fs::path& dir, int reduce) {
    const auto files = sun_align::find_input_files(dir, {});
    // The first frame stands for the whole series, so this is an estimate. It counts the points
    // themselves, not spare capacity of their vector, and is 0 when no hull is found.
    const auto hull = sun_align::extract_hull_points(files.front(), reduce);
    return hull ? static_cast<double>(hull->points.size() * sizeof(hull->points.front())) / 1024.0 : 0.0;
}

// Runs the pipeline side at each length and the floor at the shortest one, for each allocator
// setting.
void print_peaks(const Settings& s, const std::vector<std::string>& modes, double frame_mb) {
    std::vector<int> counts = s.peak_frames;
    // The growth figure takes the first and last entries as the shortest and longest series, so
    // the lengths must be sorted whatever order the user gave.
    std::sort(counts.begin(), counts.end());
    fmt::print("\npeak memory (VmHWM of a fresh child process per run, MB)\n");
    fmt::print("  {:<28}", "");
    for (int c : counts) fmt::print(" {:>12}", fmt::format("{} frames", c));
    fmt::print(" {:>20}\n", "growth per frame KB");
    for (const auto& mode : modes) {
        std::vector<Peak> peaks;
        for (int c : counts) peaks.push_back(measure_peak(s, mode, "pipeline", c));
        fmt::print("  {:<28}", fmt::format("(a) run_pipeline, {}", mode));
        for (const auto& p : peaks) fmt::print(" {:>12.1f}", p.peak_mb);
        if (counts.size() > 1) {
            // Slope between the shortest and longest series: 300 MB at 40 frames and 308 MB at 200
            // give 8 * 1024 / 160 = 51.2 KB per frame. Lengths in between appear in the table but
            // do not enter it.
            const double growth =
                (peaks.back().peak_mb - peaks.front().peak_mb) * 1024.0 / (counts.back() - counts.front());
            fmt::print(" {:>20.1f}", growth);
        }
        fmt::print("\n");
        const Peak floor = measure_peak(s, mode, "floor", counts.front());
        fmt::print("  {:<28} {:>12.1f}   (process at start {:.1f})\n", fmt::format("(b) floor, {}", mode),
                   floor.peak_mb, floor.start_mb);
    }
    // A single step of one frame buffer between the lengths is where the heap's free blocks happened to
    // lie, not growth with the number of frames; several lengths tell the two apart.
    fmt::print("  one decoded frame: {:.1f} MB\n", frame_mb);
    fmt::print("  the hull points kept per detected frame: {:.1f} KB\n",
               hull_record_kb(fs::path(s.work_dir) / fmt::format("frames_{}", counts.front()), s.reduce));
}

// Other work on the machine shows in the wall times; the CPU times and the ratios are less affected.
std::string load_average() {
    // The first three fields are the averages over 1, 5 and 15 minutes. They stay text because
    // they are only printed.
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

cv::Size parse_size(const std::string& text, bench::FrameFormat format) {
    return text.empty() ? bench::default_frame_size(format) : bench::parse_frame_size(text);
}

// Writes the longest series once, derives the shorter ones from it, runs the children and prints
// the tables. Settings come by value because the chosen work folder is stored in them, from where
// child_args passes it on.
int parent(Settings s) {
    const auto format = s.format == "png" ? bench::FrameFormat::png : bench::FrameFormat::jpeg;
    const cv::Size size = parse_size(s.frame_size, format);
    const bool own_work_dir = s.work_dir.empty();
    if (own_work_dir) {
        s.work_dir =
            (fs::temp_directory_path() / fmt::format("lumetra_bench_{}", std::random_device{}())).string();
    }
    const fs::path work = s.work_dir;
    std::vector<std::string> modes;
    // Each setting is added unless the other one was asked for alone, so "both" yields two modes
    // and the list is never empty.
    if (s.malloc_mode != "default") modes.push_back("tuned");
    if (s.malloc_mode != "tuned") modes.push_back("default");

    // Two frames are the warm-up series of the time children. The entry also keeps the list
    // non-empty for max_element when timing and peak runs are both switched off.
    std::vector<int> counts{2};
    if (!s.no_timing) counts.push_back(s.frames);
    if (!s.no_peak) counts.insert(counts.end(), s.peak_frames.begin(), s.peak_frames.end());
    const int most = *std::max_element(counts.begin(), counts.end());
    const fs::path master = work / fmt::format("frames_{}", most);
    fmt::print("writing {} {} frames of {} x {} to {} ...\n", most, s.format, size.width, size.height,
               work.string());
    std::fflush(stdout);
    const double frame_bytes = bench::write_frame_series(master, format, size, most);
    // Shorter series are the first frames of the longest, so all lengths show the same pictures
    // and are not encoded again. With the defaults the counts are 2, 40, 200 and again 40 for the
    // peak runs: 200 is written, 2 and 40 are linked, and the existence check skips the repeated
    // 40.
    for (int c : counts) {
        if (c != most && !fs::exists(work / fmt::format("frames_{}", c))) {
            bench::link_first_frames(master, work / fmt::format("frames_{}", c), c);
        }
    }
    fmt::print("frames {} x {} {} ({:.1f} MB each, {:.1f} MP), reduce {}, {} threads, OpenCV threads {}\n",
               size.width, size.height, s.format, frame_bytes / 1e6, size.area() / 1e6, s.reduce, s.threads,
               cv::getNumThreads());

    fmt::print("load average at start: {}\n", load_average());
    int status = 0;
    // A failing child ends the measurements and sets the status to 1, but control still reaches
    // the closing load average and the clean-up below.
    try {
        if (!s.no_timing) {
            fmt::print("timing: {} frames, {} repeats per allocator setting ...\n", s.frames, s.repeats);
            std::fflush(stdout);
            std::map<std::string, ConfigResults> results;
            for (int rep = 0; rep < s.repeats; ++rep) {
                for (std::size_t m = 0; m < modes.size(); ++m) {
                    // Rotates the sequence of the modes from repeat to repeat: tuned then default
                    // in repeat 0, default then tuned in repeat 1. With a single mode the index is
                    // always 0.
                    const std::string& mode = modes[(m + static_cast<std::size_t>(rep)) % modes.size()];
                    auto args = child_args(s, "time", mode);
                    // The side order depends on the repeat alone, so within one repeat both
                    // allocator settings are timed in the same order.
                    args.insert(args.end(),
                                {"--dir", (work / fmt::format("frames_{}", s.frames)).string(), "--warm-dir",
                                 (work / "frames_2").string(), "--order", rep % 2 == 0 ? "ab" : "ba"});
                    parse_time_child(bench::run_child(args), results[mode]);
                }
            }
            for (const auto& mode : modes) {
                print_timing_table(mode == "tuned" ? "tuned allocator" : "glibc defaults", results[mode], s);
            }
            if (modes.size() == 2) print_before_after(results["tuned"], results["default"]);
            std::fflush(stdout);  // the peak runs take minutes more
        }
        // Three bytes per pixel for an 8-bit colour image: 6000 x 4000 pixels come to 68.7 MB.
        if (!s.no_peak) print_peaks(s, modes, size.area() * 3.0 / (1024.0 * 1024.0));
    } catch (const std::exception& e) {
        fmt::print(stderr, "bench_pipeline: {}\n", e.what());
        status = 1;
    }
    fmt::print("\nload average at the end: {}\n", load_average());
    if (!s.keep) {
        fs::remove_all(work);
    } else {
        fmt::print("frames kept in {}\n", work.string());
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    CLI::App app{"Times run_pipeline against the bare work of a batch run, and its peak memory."};
    app.add_option("--frames", s.frames, "series length of the timed runs")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--peak-frames", s.peak_frames, "series lengths of the peak-memory runs, e.g. 40,200")
        ->delimiter(',')
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--format", s.format, "jpeg (24 MP) or png (16 MP)")
        ->check(CLI::IsMember({"jpeg", "png"}))
        ->capture_default_str();
    app.add_option("--frame-size", s.frame_size, "WxH instead of the format's camera size");
    app.add_option("--threads", s.threads, "threads of both sides")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--reduce", s.reduce, "reduction factor of the detection")
        ->check(CLI::IsMember({1, 2, 4, 8}))
        ->capture_default_str();
    app.add_option("--repeats", s.repeats, "repeats per allocator setting")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--malloc", s.malloc_mode, "tuned, default (glibc's settings) or both")
        ->check(CLI::IsMember({"both", "tuned", "default"}))
        ->capture_default_str();
    // Overwrites the same field that --malloc sets, so the rest of the program knows only one
    // allocator setting.
    app.add_flag(
        "--no-malloc-tuning", [&](std::int64_t) { s.malloc_mode = "default"; }, "same as --malloc default");
    app.add_option("--work-dir", s.work_dir, "folder for the frames (default: a new temporary folder)");
    app.add_flag("--keep", s.keep, "keep the frames");
    app.add_flag("--no-timing", s.no_timing, "only the peak memory");
    app.add_flag("--no-peak", s.no_peak, "only the timing");
    app.add_flag("--compare-precise", s.compare_precise, "(a) with precise_limb against (b) the default run");
    // Internal: one measurement in a child process.
    auto* child = app.add_option("--child", s.child)->check(CLI::IsMember({"time", "peak"}))->group("");
    // The empty group name hides an option from the help text, while its value is still parsed and
    // checked.
    app.add_option("--side", s.side)->check(CLI::IsMember({"pipeline", "floor"}))->group("");
    app.add_option("--dir", s.dir)->group("");
    app.add_option("--warm-dir", s.warm_dir)->group("");
    app.add_option("--order", s.order)->check(CLI::IsMember({"ab", "ba"}))->group("");
    // On a parsing error or a request for help this macro returns from main with CLI11's exit
    // code.
    CLI11_PARSE(app, argc, argv);

    try {
        // The presence of --child alone decides the role. The parent returns before the tuning
        // below, so that setting applies to the measuring processes only.
        if (child->count() == 0) return parent(s);
        // Before anything else allocates or starts a thread.
        if (s.malloc_mode == "tuned") app_support::tune_malloc_for_large_frames();
        return s.child == "time" ? child_time(s) : child_peak(s);
    } catch (const std::exception& e) {
        std::cerr << "bench_pipeline: " << e.what() << '\n';
        return 1;
    }
}
