// What each of the run's modes costs against the bare codec work of the same frames, side by side in one
// process: the least work any run over JPEG frames must do (reduced decode, full decode, shift, encode,
// write; through libjpeg-turbo's TurboJPEG API and through OpenCV's wrapper), then whole runs with default
// options, the precise limb, the total eclipse, the sky's turn taken out and a crop of three diameters.
// Within each repeat every side runs once, in an order that turns round from repeat to repeat, after a
// warm-up of each side on two frames. Ratios are medians of the ratios within each repeat. Then the peak
// memory of a run in a fresh process at two series lengths.
//   bench_modes [--frames 16] [--frame-size 6000x4000] [--reduce 4] [--threads 2] [--repeats 4]
//               [--peak-frames 8,32] [--no-peak] [--work-dir DIR] [--keep]
#include <fmt/format.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "codec_floor.hpp"
#include "frame_series.hpp"
#include "process_stats.hpp"
#include "side_runs.hpp"
#include "side_timing.hpp"
#include "sky_series.hpp"
#include "sun_align_core.hpp"

namespace fs = std::filesystem;

namespace {

// The settings serve both roles of the program: the parent that times and the child that measures
// one peak. The child gets the reduction, the threads and the work folder from its parent, and
// reads its frames from dir.
struct Settings {
    int frames = 16;
    std::string frame_size = "6000x4000";
    int reduce = 4;
    int threads = 2;
    int repeats = 4;
    std::vector<int> peak_frames{8, 32};
    bool no_peak = false;
    std::string work_dir;
    bool keep = false;
    // Child side of a peak measurement.
    std::string peak_mode;
    std::string dir;
};

// Where and when the benchmark's frames were taken: the sky's turn needs both.
const sun_align::rotation::Observer kSite{48.1, 11.6};

// The name is the printed label and also the key by which a child process finds the mode again, so
// it must be unique.
struct Mode {
    std::string name;
    std::function<void(sun_align::PipelineOptions&)> set;
};

// The order matters: run_timing picks its sides by position, with the first mode at index 2. The
// static vector lives until the program ends, so pointers and references to its modes stay valid.
const std::vector<Mode>& run_modes() {
    static const std::vector<Mode> modes = {
        {"default", [](sun_align::PipelineOptions&) {}},
        {"--precise-limb", [](sun_align::PipelineOptions& o) { o.precise_limb = true; }},
        {"--total-eclipse", [](sun_align::PipelineOptions& o) { o.total_eclipse = true; }},
        {"--derotate sky",
         [](sun_align::PipelineOptions& o) { o.derotate = sun_align::rotation::Derotate::sky; }},
        {"--crop-diameters 3", [](sun_align::PipelineOptions& o) { o.crop_diameters = 3.0; }},
    };
    return modes;
}

const Mode& mode_named(const std::string& name) {
    for (const auto& m : run_modes())
        if (m.name == name) return m;
    // An unknown name throws instead of falling back to the default, which would put a wrong
    // mode's figure in the table.
    throw std::runtime_error("no mode " + name);
}

// The common settings go in first and the mode's change last, so a mode can override them while
// input, reduction and threads stay equal between modes.
sun_align::PipelineOptions options_for(const Mode& mode, const fs::path& input, const fs::path& output,
                                       const Settings& s) {
    sun_align::PipelineOptions o;
    o.input_dir = input;
    o.output_dir = output;
    o.reduce_factor = s.reduce;
    o.workers = s.threads;
    mode.set(o);
    return o;
}

void clear_folder(const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
}

// Capture times 30 s apart with the site in GPS, as a camera with a GPS receiver writes them.
void stamp_capture_times(const fs::path& dir) {
    std::vector<fs::path> frames;
    for (const auto& e : fs::directory_iterator(dir)) frames.push_back(e.path());
    // Directory iteration has no fixed order. Sorting by path makes the capture times rise with
    // the frame names.
    std::sort(frames.begin(), frames.end());
    for (std::size_t k = 0; k < frames.size(); ++k) {
        sun_align::synth::SkyExif tags;
        // Frame 0 is taken at 11:00:00 and frame 3, 90 s later, at 11:01:30.
        const int seconds = static_cast<int>(30 * k);
        tags.date_time_original = fmt::format("2024:04:08 11:{:02}:{:02}", seconds / 60 % 60, seconds % 60);
        tags.offset_time_original = "+00:00";
        tags.gps = kSite;
        sun_align::synth::write_sky_exif(frames[k], tags);
    }
}

// The paired ratios of side `a` to side `b`, one per repeat: drift of the machine falls on both alike.
double paired_ratio(const bench::Side& a, const bench::Side& b) {
    // Pairs the samples by position, so sample k of both sides must stem from the same repeat.
    // With a = 2.0, 3.0, 2.2 and b = 1.0, 1.5, 1.0 the ratios are 2.0, 2.0 and 2.2, median 2.0;
    // dividing the two medians would give 2.2, because the slow second repeat would no longer
    // cancel.
    std::vector<double> ratios;
    for (std::size_t k = 0; k < std::min(a.wall_s.size(), b.wall_s.size()); ++k)
        ratios.push_back(a.wall_s[k] / b.wall_s[k]);
    return bench::median(ratios);
}

// A ratio equal to the goal counts as met. The verdict is printed and nothing more: a missed
// target does not change the exit status.
void print_target(const std::string& what, double ratio, double goal) {
    fmt::print("  {:<44} {:>7.3f}   target <= {:.2f}  {}\n", what, ratio, goal,
               ratio <= goal ? "met" : "NOT met");
}

// Expects a folder with the timed series, one with a two-frame series for the warm-up, and an
// output folder that is emptied before each run, so no side finds files of the side before.
void run_timing(const Settings& s, const fs::path& frames, const fs::path& warm, const fs::path& out) {
    std::vector<bench::Side> sides;
    // Clearing and syncing happen before the measured call, and just the total which that call
    // returns becomes the sample.
    const auto floor_side = [&](bench::Codec codec, const fs::path& input) {
        clear_folder(out);
        ::sync();  // the previous side's outputs must not be written back while this side is timed
        return bench::run_codec_floor_side(input, out, s.reduce, s.threads, codec).total;
    };
    // Prepares the folder exactly as the floor side does, so both kinds of side start from the
    // same state.
    const auto run_side = [&](const Mode& mode, const fs::path& input) {
        clear_folder(out);
        ::sync();
        return bench::run_options_side(options_for(mode, input, out, s)).total;
    };
    // This side must stay first: print_sides relates the others to it, and the paired ratios below
    // read it as sides[0].
    sides.emplace_back("bare codec work, TurboJPEG",
                       [&] { return floor_side(bench::Codec::turbojpeg, frames); });
    sides.emplace_back("bare codec work, OpenCV", [&] { return floor_side(bench::Codec::opencv, frames); });
    // The lambda keeps a pointer to the mode itself, not a reference to the loop variable; it is
    // called long after the loop, and the static list keeps the mode alive.
    for (const auto& mode : run_modes())
        sides.emplace_back("run, " + mode.name, [&, m = &mode] { return run_side(*m, frames); });

    fmt::print("warm-up: each side once on two frames ...\n");
    // Flushing shows the message before the long silent stage even when the output goes to a pipe
    // or a file.
    std::fflush(stdout);
    // The warm-up calls the helpers directly instead of going through the sides, so its times are
    // not added to any side's samples.
    floor_side(bench::Codec::turbojpeg, warm);
    floor_side(bench::Codec::opencv, warm);
    for (const auto& mode : run_modes()) run_side(mode, warm);

    fmt::print("timing: {} repeats ...\n", s.repeats);
    std::fflush(stdout);
    bench::run_sides(sides, s.repeats);
    fmt::print(
        "\n{} frames, reduction {}, {} threads; medians of {} repeats (ratio to the TurboJPEG floor):\n",
        s.frames, s.reduce, s.threads, s.repeats);
    bench::print_sides(sides, 1.0, "s ");

    // Positions 0 and 1 are the two floors; 2 to 6 follow run_modes: default, precise limb, total
    // eclipse, derotation, crop. A mode inserted before the end shifts these indices and would
    // silently compare the wrong sides.
    const auto& turbo = sides[0];
    const auto& run_default = sides[2];
    const auto& precise = sides[3];
    const auto& eclipse = sides[4];
    fmt::print("\nratios within each repeat, medians:\n");
    print_target("default / bare codec work (TurboJPEG)", paired_ratio(run_default, turbo), 1.0);
    print_target("--precise-limb / default", paired_ratio(precise, run_default), 1.05);
    // The eclipse is held against the precise limb and not the default, so this line shows what it
    // costs beyond that mode.
    print_target("--total-eclipse / --precise-limb", paired_ratio(eclipse, precise), 1.10);
    // The last three ratios are for information and have no target.
    fmt::print("  {:<44} {:>7.3f}\n", "--derotate sky / default", paired_ratio(sides[5], run_default));
    fmt::print("  {:<44} {:>7.3f}\n", "--crop-diameters 3 / default", paired_ratio(sides[6], run_default));
    fmt::print("  {:<44} {:>7.3f}\n", "OpenCV floor / TurboJPEG floor", paired_ratio(sides[1], turbo));
}

// Measures one mode on one series in a process of its own. A process's peak does not fall again,
// so within one process a small run after a large one would report the large one's peak.
double peak_of(const Settings& s, const std::string& mode, const fs::path& dir) {
    const std::vector<std::string> args{bench::own_executable(),
                                        "--peak-mode",
                                        mode,
                                        "--dir",
                                        dir.string(),
                                        "--reduce",
                                        std::to_string(s.reduce),
                                        "--threads",
                                        std::to_string(s.threads),
                                        "--work-dir",
                                        s.work_dir};
    // The child must print the word "peak" and then the number. Empty output leaves the tag empty
    // and other text fills it with something else, so both end in the exception instead of a false
    // 0 MB.
    std::istringstream in(bench::run_child(args));
    std::string tag;
    double mb = 0.0;
    in >> tag >> mb;
    if (tag != "peak") throw std::runtime_error("unexpected output of a peak child");
    return mb;
}

// The map is sorted by length, so the first peak belongs to the shortest series and the last to
// the longest. Peaks of 500 MB at 8 frames and 512 MB at 32 give 12 * 1024 / 24 = 512 KB per
// frame.
void run_peaks(const Settings& s, const std::map<int, fs::path>& by_length) {
    fmt::print("\npeak resident memory of a run in a fresh process (MB):\n  {:<22}", "");
    // The inner format joins number and word first, so that the heading is aligned as one cell of
    // 11 characters above its column.
    for (const auto& [count, dir] : by_length) fmt::print(" {:>11}", fmt::format("{} frames", count));
    fmt::print(" {:>18}\n", "growth KB / frame");
    for (const auto& mode : run_modes()) {
        std::vector<double> peaks;
        for (const auto& [count, dir] : by_length) peaks.push_back(peak_of(s, mode.name, dir));
        fmt::print("  {:<22}", mode.name);
        for (const double p : peaks) fmt::print(" {:>11.1f}", p);
        const int first = by_length.begin()->first;
        const int last = by_length.rbegin()->first;
        // With a single length there is no growth to state, and the guard avoids a division by
        // zero.
        if (last > first) fmt::print(" {:>18.1f}", (peaks.back() - peaks.front()) * 1024.0 / (last - first));
        fmt::print("\n");
    }
}

// The child side of peak_of: one run in the named mode, then the line that the parent parses. The
// peak is read once the run has ended, so it covers the whole run.
int child_peak(const Settings& s) {
    // The process id keeps this output apart from that of other children in the shared work
    // folder.
    const fs::path out = fs::path(s.work_dir) / fmt::format("peak_out_{}", getpid());
    clear_folder(out);
    bench::run_options_side(options_for(mode_named(s.peak_mode), s.dir, out, s));
    fmt::print("peak {:.1f}\n", bench::peak_resident_mb());
    fs::remove_all(out);
    return 0;
}

// Takes the settings by value because it fills in the work folder, which run_peaks then hands on
// to the children.
int parent(Settings s) {
    const cv::Size size = bench::parse_frame_size(s.frame_size);
    if (s.work_dir.empty())
        s.work_dir =
            (fs::temp_directory_path() / fmt::format("lumetra_modes_{}", std::random_device{}())).string();
    const fs::path work = s.work_dir;
    // The series of two frames is for the warm-up; the lower limit of --frames makes sure that the
    // timed series is at least as long.
    std::vector<int> lengths{2, s.frames};
    if (!s.no_peak) lengths.insert(lengths.end(), s.peak_frames.begin(), s.peak_frames.end());
    // The longest series alone is generated, and the others are its first frames. With the
    // defaults, 32 frames are written and the lengths 2, 8 and 16 are taken from them, so all
    // lengths share the same pictures.
    const int most = *std::max_element(lengths.begin(), lengths.end());
    const fs::path master = work / fmt::format("frames_{}", most);
    fmt::print("writing {} JPEG frames of {} x {} with capture times to {} ...\n", most, size.width,
               size.height, work.string());
    std::fflush(stdout);
    bench::write_frame_series(master, bench::FrameFormat::jpeg, size, most);
    // The times must be written before the shorter series are derived, so that these carry them
    // too.
    stamp_capture_times(master);
    std::map<int, fs::path> by_length;
    for (const int count : lengths) {
        const fs::path dir = work / fmt::format("frames_{}", count);
        // The longest series is already in its own folder. The check for an existing folder covers
        // a length named twice, such as 16 for both the timing and a peak.
        if (count != most && !fs::exists(dir)) bench::link_first_frames(master, dir, count);
        by_length[count] = dir;
    }
    int status = 0;
    try {
        run_timing(s, by_length.at(s.frames), by_length.at(2), work / "out");
        if (!s.no_peak) {
            // A map of its own keeps the warm-up and timing lengths out of the peak table, unless
            // they were asked for there as well.
            std::map<int, fs::path> peak_lengths;
            for (const int count : s.peak_frames) peak_lengths[count] = by_length.at(count);
            run_peaks(s, peak_lengths);
        }
    } catch (const std::exception& e) {
        fmt::print(stderr, "bench_modes: {}\n", e.what());
        status = 1;
    }
    // Reached after a failure too, since the handler above records the status instead of leaving
    // the function.
    if (s.keep) {
        fmt::print("frames kept in {}\n", work.string());
    } else {
        fs::remove_all(work);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    CLI::App app{"Times each mode of a run against the bare codec work of the same frames."};
    app.add_option("--frames", s.frames, "series length of the timed runs")
        ->check(CLI::Range(2, 100000))
        ->capture_default_str();
    app.add_option("--frame-size", s.frame_size, "WxH of the JPEG frames")->capture_default_str();
    // Other factors are refused while parsing, before any frame is written.
    app.add_option("--reduce", s.reduce, "reduction factor of the detection")
        ->check(CLI::IsMember({1, 2, 4, 8}))
        ->capture_default_str();
    app.add_option("--threads", s.threads, "threads of every side")
        ->check(CLI::Range(1, 256))
        ->capture_default_str();
    app.add_option("--repeats", s.repeats, "repeats of every side")
        ->check(CLI::Range(1, 1000))
        ->capture_default_str();
    app.add_option("--peak-frames", s.peak_frames, "series lengths of the peak-memory runs, e.g. 8,32")
        ->delimiter(',')
        ->check(CLI::Range(1, 100000))
        ->capture_default_str();
    app.add_flag("--no-peak", s.no_peak, "only the timing");
    app.add_option("--work-dir", s.work_dir, "folder for the frames (default: a new temporary folder)");
    app.add_flag("--keep", s.keep, "keep the frames");
    // Internal: one peak measurement in a child process.
    auto* child = app.add_option("--peak-mode", s.peak_mode)->group("");
    app.add_option("--dir", s.dir)->group("");
    CLI11_PARSE(app, argc, argv);
    try {
        // Errors outside parent's own handler, such as a bad frame size or a failed write of the
        // series, and all errors of a child end here with status 1.
        return child->count() == 0 ? parent(s) : child_peak(s);
    } catch (const std::exception& e) {
        std::cerr << "bench_modes: " << e.what() << '\n';
        return 1;
    }
}
