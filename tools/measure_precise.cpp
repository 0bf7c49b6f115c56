// Accuracy of whole batch runs, default detection against the precise limb, on synthetic series with known
// truth: 1600 x 1200 JPEG (quality 90), a limb-darkened body, sensor noise, a slow drift with jitter.
//   measure_precise [frames] [seed] [factors, e.g. 1,2,4]
// MEASURE_SCENES picks scenes by the first four letters of their names; MEASURE_FRAMES=1 prints every
// frame's centre error for each run.
// Each series is written once and run through run_pipeline twice per reduction factor, default options
// but for the factor (and precise_limb). From the alignment log:
//  - centre error: the detected centre (raw columns, full coordinates) against the truth. The default
//    run's reduced coordinates are shifted by the constant (f - 1) / 2 of a pixel decoded at 1/f first,
//    so that only the scatter counts, as the written frames see it;
//  - stillness: where the true centre lands in each written frame, relative to the median of the series
//    (median / 95th percentile / maximum distance). This is what a viewer of the output sees.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sun_align_core.hpp"
#include "synthetic.hpp"
#include "truth_table.hpp"

namespace fs = std::filesystem;
namespace synth = sun_align::synth;

namespace {

constexpr int frame_w = 1600;
constexpr int frame_h = 1200;
constexpr double noise_sigma = 3.0;
constexpr int jpeg_quality = 90;

struct Scene {
    std::string name;
    double r = 300.0;
    double lit_first = 1.0, lit_last = 1.0;  // lit fraction, linear over the series
    double band_min = 0.0, band_max = 0.0;   // instead: width of the lit band at its middle, px
    // Blur sigma 0.3 .. 1.5 px, exposure 0.8 .. 1.2 and JPEG quality 85 .. 95 per frame.
    bool seeing = false;
};

struct Truth {
    double cx, cy;
    double seeing = 0.0, angle_deg = 0.0, lit = 1.0;
};

struct Stats {
    double median = 0.0, p95 = 0.0, max = 0.0;
};

Stats stats_of(std::vector<double> v) {
    if (v.empty()) return {NAN, NAN, NAN};
    std::sort(v.begin(), v.end());
    const double pos = 0.95 * static_cast<double>(v.size() - 1);
    const auto lo = static_cast<std::size_t>(pos);
    const std::size_t hi = std::min(lo + 1, v.size() - 1);
    const double p95 = v[lo] + (pos - static_cast<double>(lo)) * (v[hi] - v[lo]);
    return {sun_align::median(v), p95, v.back()};
}

std::vector<Truth> write_scene(const fs::path& dir, const Scene& sc, int frames, unsigned seed) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::mt19937 rng(seed);
    const auto unit = [&] { return static_cast<double>(rng()) / 4294967296.0; };
    // The quality has a generator of its own, so that the rest of a seed's series keeps its pixels.
    std::mt19937 quality_rng(seed ^ 0x9e3779b9u);
    std::vector<Truth> truths;
    for (int i = 0; i < frames; ++i) {
        synth::FrameRecipe f;
        f.width = frame_w;
        f.height = frame_h;
        f.r = sc.r;
        // A slow drift across the frame with a random sub-pixel phase, as a mount that tracks imperfectly.
        const double s = frames > 1 ? static_cast<double>(i) / (frames - 1) : 0.0;
        f.cx = frame_w / 2.0 - 20.0 + 0.5 * i + (unit() - 0.5);
        f.cy = frame_h / 2.0 - 15.0 + 0.3 * i + (unit() - 0.5);
        if (sc.band_max > 0.0) {
            f.lit_fraction =
                synth::lit_fraction_for_band(sc.r, sc.band_min + (sc.band_max - sc.band_min) * unit());
        } else {
            f.lit_fraction = sc.lit_first + (sc.lit_last - sc.lit_first) * s;
        }
        f.occluder_angle_deg = 360.0 * unit();
        f.noise_sigma = noise_sigma;
        f.seed = static_cast<unsigned>(rng());
        int quality = jpeg_quality;
        if (sc.seeing) {
            f.seeing_sigma = 0.3 + 1.2 * unit();
            f.exposure_gain = 0.8 + 0.4 * unit();
            quality = 85 + static_cast<int>(quality_rng() % 11u);
        }
        sun_align::imwrite_unicode(dir / fmt::format("frame_{:04d}.jpg", i + 1), synth::render_frame(f),
                                   quality);
        truths.push_back({f.cx, f.cy, f.seeing_sigma, f.occluder_angle_deg, f.lit_fraction});
    }
    return truths;
}

struct Outcome {
    int detected = 0, written = 0;
    Stats error, stillness;
};

Outcome run_once(const fs::path& in, const fs::path& out, int factor, bool precise,
                 const std::vector<Truth>& truths) {
    fs::remove_all(out);
    sun_align::PipelineOptions o;
    o.input_dir = in;
    o.output_dir = out;
    o.reduce_factor = factor;
    o.precise_limb = precise;
    Outcome r;
    std::vector<sun_align::AlignmentLogRow> rows;
    try {
        sun_align::run_pipeline(o);
        rows = sun_align::read_alignment_log(out / sun_align::ALIGNMENT_LOG_NAME);
    } catch (const std::exception& e) {
        fmt::print("  (run failed: {})\n", e.what());
        return r;
    }
    const double off = precise ? 0.0 : (factor - 1) / 2.0;
    std::vector<double> err;
    std::vector<double> ox, oy;
    for (std::size_t i = 0; i < rows.size() && i < truths.size(); ++i) {
        const sun_align::AlignmentLogRow& row = rows[i];
        const bool detected = row.raw_cx && row.raw_cy;
        if (detected) {
            ++r.detected;
            err.push_back(std::hypot(*row.raw_cx + off - truths[i].cx, *row.raw_cy + off - truths[i].cy));
        }
        if (row.skipped) continue;
        ++r.written;
        // An accepted frame is shifted by its own detection (the log's used columns round it to 0.01 px).
        const double ux = row.accepted && detected ? *row.raw_cx : row.used_cx_full;
        const double uy = row.accepted && detected ? *row.raw_cy : row.used_cy_full;
        ox.push_back(truths[i].cx - ux);
        oy.push_back(truths[i].cy - uy);
    }
    if (std::getenv("MEASURE_FRAMES")) {
        // Each frame's error along the axis from the moon to the lit band and across it.
        for (std::size_t i = 0; i < rows.size() && i < truths.size(); ++i) {
            if (!rows[i].raw_cx || !rows[i].raw_cy) continue;
            const double ex = *rows[i].raw_cx + off - truths[i].cx, ey = *rows[i].raw_cy + off - truths[i].cy;
            const double a = truths[i].angle_deg * 3.14159265358979 / 180.0;
            fmt::print("  frame {} {} lit {:.3f} seeing {:.2f} r {:.2f} along {:+.3f} across {:+.3f}\n", i,
                       precise ? "precise" : "default", truths[i].lit, truths[i].seeing, *rows[i].raw_r,
                       -(ex * std::cos(a) + ey * std::sin(a)), -ex * std::sin(a) + ey * std::cos(a));
        }
    }
    r.error = stats_of(err);
    if (!ox.empty()) {
        const double mx = sun_align::median(ox), my = sun_align::median(oy);
        std::vector<double> spread;
        for (std::size_t k = 0; k < ox.size(); ++k) spread.push_back(std::hypot(ox[k] - mx, oy[k] - my));
        r.stillness = stats_of(spread);
    }
    fs::remove_all(out);
    return r;
}

// The precise detections of every frame, then the series step under each rule for short arcs.
void compare_short_arc_rules(const fs::path& in, int factor, const std::vector<Truth>& truths) {
    const auto files = sun_align::find_input_files(in);
    std::vector<std::optional<sun_align::LimbFit>> fits;
    for (const auto& f : files) fits.push_back(sun_align::detect_limb_precise(f, factor));
    using Rule = sun_align::ShortArcRule;
    const std::pair<Rule, const char*> rules[] = {
        {Rule::own_radius, "own"}, {Rule::weighted, "weighted"}, {Rule::common_radius, "common"}};
    fmt::print("  short arcs, f {}:", factor);
    for (const auto& [rule, name] : rules) {
        const auto circles = sun_align::fit_short_arcs_at_common_radius(fits, rule);
        std::vector<double> err;
        for (std::size_t i = 0; i < circles.size() && i < truths.size(); ++i) {
            if (circles[i])
                err.push_back(std::hypot(circles[i]->cx - truths[i].cx, circles[i]->cy - truths[i].cy));
        }
        const Stats st = stats_of(err);
        fmt::print("  {} {:.3f}/{:.3f}/{:.3f}", name, st.median, st.p95, st.max);
    }
    fmt::print("  (median/p95/max centre error)\n");
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(3, std::atoi(argv[1])) : 40;
    const unsigned seed = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 2026u;
    std::vector<int> factors{1, 2, 4};
    if (argc > 3) {
        factors.clear();
        std::stringstream ss(argv[3]);
        for (std::string f; std::getline(ss, f, ',');) factors.push_back(std::atoi(f.c_str()));
    }
    std::vector<Scene> scenes = {
        {"full disc", 300.0, 1.0, 1.0, 0.0, 0.0, false},
        {"crescent 50->5%", 300.0, 0.5, 0.05, 0.0, 0.0, false},
        {"full + seeing", 300.0, 1.0, 1.0, 0.0, 0.0, true},
        {"cresc + seeing", 300.0, 0.5, 0.05, 0.0, 0.0, true},
        {"band 3-6px r300", 300.0, 0, 0, 3.0, 6.0, false},
        {"band 3-6px r70", 70.0, 0, 0, 3.0, 6.0, false},
        // As hard as a photograph of a thin crescent: a few percent lit, limb darkening, noise, seeing
        // that changes from frame to frame, JPEG.
        {"thin 6->2% seeing", 300.0, 0.06, 0.02, 0.0, 0.0, true},
        {"thin 5->2% r120", 120.0, 0.05, 0.02, 0.0, 0.0, true},
    };
    if (const char* only = std::getenv("MEASURE_SCENES")) {
        std::vector<Scene> chosen;
        for (const auto& s : scenes) {
            if (std::string(only).find(s.name.substr(0, 4)) != std::string::npos) chosen.push_back(s);
        }
        scenes = chosen;
    }
    const fs::path work =
        fs::temp_directory_path() / fmt::format("lumetra_precise_{}", std::random_device{}());
    fmt::print(
        "{}x{} JPEG q{} (q85..95 with seeing), noise {}, limb darkening 0.6, {} frames per series, seed {}\n",
        frame_w, frame_h, jpeg_quality, noise_sigma, frames, seed);
    fmt::print("{:<17} {:>2} {:<8} {:>6} {:>6} | {:>7} {:>7} {:>7} | {:>7} {:>7} {:>7}\n", "scene", "f",
               "mode", "found", "written", "err med", "err p95", "err max", "still m", "still95", "stillmx");
    for (const auto& sc : scenes) {
        const auto truths = write_scene(work / "in", sc, frames, seed);
        for (const int f : factors) {
            for (const bool precise : {false, true}) {
                const Outcome r = run_once(work / "in", work / "out", f, precise, truths);
                fmt::print(
                    "{:<17} {:>2} {:<8} {:>3}/{:<2} {:>7} | {:>7.3f} {:>7.3f} {:>7.3f} | {:>7.3f} {:>7.3f} "
                    "{:>7.3f}\n",
                    sc.name, f, precise ? "precise" : "default", r.detected, frames, r.written,
                    r.error.median, r.error.p95, r.error.max, r.stillness.median, r.stillness.p95,
                    r.stillness.max);
                std::fflush(stdout);
            }
            if (sc.lit_last < 1.0 || sc.band_max > 0.0) compare_short_arc_rules(work / "in", f, truths);
        }
    }
    fs::remove_all(work);
    return 0;
}
