// Drifting series from a fixed camera, before and after following the motion: the same generated series run
// with follow_motion off and on, side by side.
//   measure_motion [seed] [name part]
// With a name part, only the series whose name contains it run, and every frame's row is printed.
// For every series: frames written of those that should be (every frame without a disturbance; a bump's
// first frame may go), disturbed frames accepted although their detection is off by more than 1 px, and
// the stillness of the written frames: worst and 95th percentile distance of each written frame's true
// centre, as the run placed it, from the median of them, in full pixels.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "output_check.hpp"
#include "sun_align_core.hpp"
#include "synthetic.hpp"

namespace fs = std::filesystem;
namespace synth = sun_align::synth;

namespace {

// Generates series of a drifting disc with known centres, runs the pipeline twice on the same
// files, with follow_motion off and then on, and prints both results in one row. drifting builds
// the recipes, main writes one series at a time into a shared temporary folder, and measure runs
// the pipeline there and compares its log and reported detections with the truth. The outcomes
// become table cells and are summed per group and reduction factor. Each series replaces the
// previous one on disk, so both runs must finish before the next is written.
constexpr double RADIUS = 80.0;
// Frame indices in the disturbed recipes (up to 11) must stay below this count.
constexpr int FRAMES = 16;

struct Outcome {
    int written_good = 0;
    int should = 0;
    // Counts accepted detections, not written files: a frame enters here through row.accepted,
    // while written_good looks at row.skipped.
    int bad_accepted = 0;
    double worst = 0.0;
    double p95 = 0.0;
    bool failed = false;
};

struct Series {
    std::string name;
    synth::SeriesRecipe recipe;
};

// Interpolates linearly between the two nearest ranks. For 16 values and q = 0.95 the position is
// 14.25, so the result lies a quarter of the way from v[14] to v[15]. The vector is taken by value
// because it gets sorted; an empty one gives 0.
double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const double pos = q * static_cast<double>(v.size() - 1);
    const auto lo = static_cast<std::size_t>(std::floor(pos));
    // Clamped so that q = 1 or a single value does not read past the end.
    const std::size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (pos - static_cast<double>(lo)) * (v[hi] - v[lo]);
}

// A drift of `share` of the radius per frame, mostly along x, sized so the whole path stays in the frame.
synth::SeriesRecipe drifting(double share, bool curved, bool shake, unsigned seed) {
    synth::SeriesRecipe s;
    s.n_frames = FRAMES;
    s.r = RADIUS;
    const double v = share * RADIUS;
    s.velocity_x = v;
    s.velocity_y = 0.15 * v;
    if (curved) {
        // The speed drops by a fifth over the series and the path bends by half a radius.
        s.accel_x = -0.2 * v / FRAMES;
        // With the half-a-t-squared law used for span_x below, this gives 0.5 * 80/256 * 15 * 15,
        // about 35 px at the last frame, which the 0.55 * RADIUS in the height covers.
        s.accel_y = RADIUS / (FRAMES * FRAMES);
    }
    s.jitter_px = shake ? 0.04 * RADIUS : 0.0;
    s.seeing_sigma_min = 0.3;
    s.seeing_sigma_max = 1.5;
    s.exposure_gain_min = 0.8;
    s.exposure_gain_max = 1.2;
    s.extension = ".jpg";
    s.jpeg_quality_min = 85;
    s.jpeg_quality_max = 95;
    s.noise_sigma = 3.0;
    s.start_cx = RADIUS + 24.0;
    s.start_cy = RADIUS + 40.0;
    const double n1 = FRAMES - 1;
    const double span_x = std::max(0.0, v * n1 + (curved ? 0.5 * s.accel_x * n1 * n1 : 0.0));
    // Integer division cuts to a multiple of 8 and the added 8 makes up for the cut. For a
    // straight path with share 0.005, v is 0.4 px and the span 6 px: 104 + 6 + 80 + 64 = 254, cut
    // to 248, gives 256.
    s.width = static_cast<int>(std::ceil(s.start_cx + span_x + RADIUS + 24.0 + 40.0)) / 8 * 8 + 8;
    // Here the cut is not made up: up to 7 px come off the margin. Share 0.005 gives 324.9,
    // rounded up to 325 and cut to 320.
    s.height =
        static_cast<int>(std::ceil(2.0 * RADIUS + 80.0 + 0.15 * v * n1 + 0.55 * RADIUS + 40.0)) / 8 * 8;
    s.seed = seed;
    return s;
}

// Scores one run against the truth. The results go to a subfolder of the series, emptied first, so
// that no log or frame from an earlier run is read.
Outcome measure(const fs::path& dir, const synth::SeriesRecipe& recipe,
                const std::vector<synth::FrameTruth>& truth, int factor, bool follow, bool detail) {
    Outcome out;
    const fs::path out_dir = dir / (follow ? "on" : "off");
    fs::remove_all(out_dir);
    sun_align::PipelineOptions o;
    o.input_dir = dir;
    o.output_dir = out_dir;
    o.reduce_factor = factor;
    o.workers = 2;
    o.follow_motion = follow;
    std::map<std::string, sun_align::Circle> detected;
    // Keeps the detected circle per file name in reduced pixels; a frame the callback does not
    // report has no entry, which the lookups below must allow for.
    o.preview_cb = [&](const fs::path& p, double cx, double cy, double r) {
        detected[p.filename().string()] = {cx, cy, r};
    };
    try {
        sun_align::run_pipeline(o);
    } catch (const std::exception& e) {
        // The counts stay 0 for a failed run, and the flag makes cell print a text in their place.
        fmt::print("  run failed: {}\n", e.what());
        out.failed = true;
        return out;
    }
    const auto rows = sun_align::read_alignment_log(out_dir / sun_align::ALIGNMENT_LOG_NAME);
    // Shift from reduced to full pixel centres: at factor 4 it is 1.5, so a detected 50 becomes 50
    // * 4 + 1.5 = 201.5. At factor 1 it is 0.
    const double off = (factor - 1) / 2.0;
    int bump_first = recipe.bump_frame;
    std::vector<double> xs;
    std::vector<double> ys;
    // Truth and log are paired by position, so the log must list the frames in series order.
    for (std::size_t i = 0; i < truth.size() && i < rows.size(); ++i) {
        const auto& t = truth[i];
        const auto& row = rows[i];
        const bool disturbed = t.cloud || t.branch || t.horizon || t.broken;
        // The first bumped frame counts neither as expected nor as written, but if it was written
        // its position still enters the stillness below.
        const bool good = !disturbed && static_cast<int>(i) != bump_first;
        if (good) ++out.should;
        if (!row.skipped && good) ++out.written_good;
        if (disturbed && row.accepted) {
            const auto it = detected.find(t.file.string());
            if (it != detected.end()) {
                const double e =
                    std::hypot(it->second.cx * factor + off - t.cx, it->second.cy * factor + off - t.cy);
                if (e > 1.0) ++out.bad_accepted;
            }
        }
        if (detail) {
            const auto it = detected.find(t.file.string());
            // -1 marks a frame without a reported detection, since a real distance cannot be
            // negative.
            const double e = it == detected.end() ? -1.0
                                                  : std::hypot(it->second.cx * factor + off - t.cx,
                                                               it->second.cy * factor + off - t.cy);
            fmt::print("    {:>2} {:<7} {:>8.2f} {:>8.2f} det err {:>7.2f} {} {} used ({:.2f}, {:.2f})\n", i,
                       t.cloud     ? "cloud"
                       : t.branch  ? "branch"
                       : t.horizon ? "horizon"
                       : t.broken  ? "broken"
                                   : "",
                       t.cx, t.cy, e, row.accepted ? "acc" : "rej", row.skipped ? "skip" : "    ",
                       row.used_cx_full, row.used_cy_full);
        }
        if (!row.skipped) {
            // Canvas target: the run put (used_cx, used_cy) at the frame's middle, so the true centre lands
            // at truth - used plus a constant.
            xs.push_back(t.cx - row.used_cx_full);
            ys.push_back(t.cy - row.used_cy_full);
        }
    }
    if (!xs.empty()) {
        // Subtracting the median per axis removes the constant, so a steady offset costs nothing
        // and a single stray frame hardly moves the reference. With no written frame both figures
        // stay 0; read them beside the written count.
        const double mx = sun_align::median(xs);
        const double my = sun_align::median(ys);
        std::vector<double> d;
        for (std::size_t k = 0; k < xs.size(); ++k) d.push_back(std::hypot(xs[k] - mx, ys[k] - my));
        out.worst = *std::max_element(d.begin(), d.end());
        out.p95 = percentile(d, 0.95);
    }
    return out;
}

std::string cell(const Outcome& o) {
    if (o.failed) return fmt::format("{:>31}", "run failed");
    return fmt::format("{:>3}/{:<3} {:>4} {:>9.2f} {:>9.2f}", o.written_good, o.should, o.bad_accepted,
                       o.worst, o.p95);
}

struct Totals {
    int written = 0, should = 0, bad = 0;
    double worst = 0.0;
    std::vector<double> p95s;
    void add(const Outcome& o) {
        written += o.written_good;
        should += o.should;
        bad += o.bad_accepted;
        worst = std::max(worst, o.worst);
        // Kept per series, because the total row shows the largest of them and not a percentile
        // over all frames.
        p95s.push_back(o.p95);
    }
};

}  // namespace

int main(int argc, char** argv) {
    const unsigned seed = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 7u;
    const std::string only = argc > 2 ? argv[2] : "";
    // The random suffix keeps runs started side by side out of each other's folders.
    const fs::path root =
        fs::temp_directory_path() / fmt::format("lumetra_motion_{}", std::random_device{}());

    std::vector<Series> series;
    // Shares of the radius per frame: from 0.4 px up to 80 px, a full radius.
    const double shares[] = {0.005, 0.01, 0.03, 0.10, 0.40, 1.00};
    for (const double share : shares) {
        for (const bool curved : {false, true}) {
            for (const bool shake : {false, true}) {
                series.push_back({fmt::format("{:>5.1f}%r {} {}", share * 100,
                                              curved ? "curved  " : "straight", shake ? "shake" : "calm "),
                                  drifting(share, curved, shake, seed)});
            }
        }
    }
    std::vector<Series> disturbed;
    for (const double share : shares) {
        for (const bool shake : {false, true}) {
            const synth::SeriesRecipe base = drifting(share, true, shake, seed + 1);
            const std::string head = fmt::format("{:>5.1f}%r {} ", share * 100, shake ? "shake" : "calm ");
            synth::SeriesRecipe s = base;
            s.cloud_frames = {6};
            disturbed.push_back({head + "cloud 1   ", s});
            // Each variant starts again from base, so a series carries just one kind of
            // disturbance.
            s = base;
            s.cloud_frames = {5, 6, 7};
            disturbed.push_back({head + "cloud 3   ", s});
            s = base;
            s.horizon_frames = 3;
            disturbed.push_back({head + "horizon   ", s});
            s = base;
            s.branch_frames = {9};
            disturbed.push_back({head + "branch    ", s});
            s = base;
            s.bump_frame = 6;
            s.bump_dx = 0.3 * RADIUS;
            s.bump_dy = 0.25 * RADIUS;
            // The bump moves the disc by 20 px in y, so the frame grows by 24, which keeps the
            // height a multiple of 8.
            s.height += 24;
            disturbed.push_back({head + "bump      ", s});
            s = base;
            s.broken_frames = {3, 4, 8, 11};
            disturbed.push_back({head + "broken    ", s});
        }
    }

    fmt::print("r = {} px, {} frames per series, seeing 0.3-1.5 px, exposure 0.8-1.2, JPEG 85-95, seed {}\n",
               RADIUS, FRAMES, seed);
    fmt::print("columns: written/should, disturbed accepted off > 1 px, stillness worst px, p95 px\n");
    for (const auto* group : {&series, &disturbed}) {
        for (const int factor : {1, 4}) {
            fmt::print("\n{:<34} {:>2} | {:^31} | {:^31}\n", group == &series ? "undisturbed" : "disturbed",
                       "N", "before (follow_motion off)", "after (follow_motion on)");
            Totals before, after;
            for (const Series& s : *group) {
                if (!only.empty() && s.name.find(only) == std::string::npos) continue;
                const bool detail = !only.empty();
                const fs::path dir = root / "series";
                // Clears the previous series along with its on and off results, so that leftover
                // frames cannot join the new input.
                fs::remove_all(dir);
                const auto truth = synth::write_series(dir, s.recipe);
                if (detail) fmt::print("{} N={} before:\n", s.name, factor);
                const Outcome a = measure(dir, s.recipe, truth, factor, false, detail);
                if (detail) fmt::print("{} N={} after:\n", s.name, factor);
                const Outcome b = measure(dir, s.recipe, truth, factor, true, detail);
                before.add(a);
                after.add(b);
                fmt::print("{:<34} {:>2} | {} | {}\n", s.name, factor, cell(a), cell(b));
            }
            const auto total = [](const Totals& t) {
                // p95s is empty when the name part matches no series of this group; max_element
                // would then return end(), which must not be dereferenced.
                return fmt::format("{:>3}/{:<3} {:>4} {:>9.2f} {:>9.2f}", t.written, t.should, t.bad, t.worst,
                                   t.p95s.empty() ? 0.0 : *std::max_element(t.p95s.begin(), t.p95s.end()));
            };
            fmt::print("{:<34} {:>2} | {} | {}\n", "total (p95: worst series)", factor, total(before),
                       total(after));
        }
    }
    std::error_code ec;
    // The error_code overload does not throw on a file system error, so a failed cleanup cannot
    // spoil a finished table.
    fs::remove_all(root, ec);
    return 0;
}
