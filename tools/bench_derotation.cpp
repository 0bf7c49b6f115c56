// What turning the frames costs, side by side in one process:
//  1. the warp of one colour frame: shift only (a run without derotation), turned in one warpAffine over
//     the whole frame, and turned as the run does it, at several angles;
//  2. whole runs over one tripod series (the sky series generator) with derotation off and sky.
// Within each repeat every side runs once, in an order that turns round from repeat to repeat, so drift
// of a busy machine falls on all sides alike; medians are printed with their ratio to the shift-only side.
//   bench_derotation [--frames 24] [--width 2448] [--height 1632] [--repeats 6] [--warp-repeats 15]
//                    [--workers 2] [--work-dir DIR] [--keep]
#include <fmt/format.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <opencv2/imgproc.hpp>
#include <string>
#include <utility>
#include <vector>

#include "process_stats.hpp"
#include "side_runs.hpp"
#include "side_timing.hpp"
#include "sky_series.hpp"
#include "sun_align_core.hpp"

namespace fs = std::filesystem;

namespace {

using bench::print_sides;
using bench::run_sides;
using bench::Side;
using bench::timed;

/// A colour frame with texture everywhere, so that no part of the warp is cheaper than another.
cv::Mat textured_frame(cv::Size size) {
    cv::Mat noise(size, CV_8UC3);
    cv::randu(noise, 0, 256);
    cv::GaussianBlur(noise, noise, cv::Size(), 1.5);
    return noise;
}

void bench_warp(cv::Size size, int repeats) {
    const cv::Mat src = textured_frame(size);
    const double cx = size.width * 0.47;
    const double cy = size.height * 0.52;
    const double tx = size.width / 2.0;
    const double ty = size.height / 2.0;
    cv::Mat out;
    std::vector<Side> sides;
    sides.push_back({"shift only (warpAffine)", [&] {
                         const cv::Matx23d m(1.0, 0.0, tx - cx, 0.0, 1.0, ty - cy);
                         return timed([&] {
                             cv::warpAffine(src, out, m, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                                            cv::Scalar::all(0));
                         });
                     }});
    for (const double angle : {5.0, 20.0, 37.0}) {
        const cv::Matx23d m = sun_align::turned_warp(cx, cy, 1.0, angle, tx, ty);
        sides.push_back({fmt::format("turned {:>4.0f} deg, one warpAffine", angle), [&, m] {
                             return timed([&] {
                                 cv::warpAffine(src, out, m, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                                                cv::Scalar::all(0));
                             });
                         }});
        sides.push_back(
            {fmt::format("turned {:>4.0f} deg, as the run warps", angle),
             [&, m] { return timed([&] { sun_align::warp_turned(src, out, m, size, cv::INTER_LINEAR); }); }});
    }
    run_sides(sides, repeats);
    fmt::print("Warp of one {}x{} colour frame, median of {} (ratio to shift only):\n", size.width,
               size.height, repeats);
    print_sides(sides, 1e3, "ms");
}

void bench_runs(const fs::path& work, const sun_align::synth::SkySeriesRecipe& recipe, int repeats,
                int workers) {
    const fs::path input = work / "series";
    fmt::print("Writing {} frames of {}x{} to {} ...\n", recipe.n_frames, recipe.width, recipe.height,
               input.string());
    sun_align::synth::write_sky_series(input, recipe);
    std::vector<Side> sides;
    std::vector<Side> aligns;
    for (const auto mode : {sun_align::rotation::Derotate::off, sun_align::rotation::Derotate::sky}) {
        const std::string name = mode == sun_align::rotation::Derotate::off ? "derotate off" : "derotate sky";
        const fs::path output = work / name;
        auto run = [input, output, workers, mode] {
            fs::remove_all(output);
            return bench::run_pipeline_side(input, output, 1, workers, false, mode);
        };
        sides.push_back({name + ", whole run", [run, &aligns, k = aligns.size()] {
                             const bench::StageTimes t = run();
                             aligns[k].wall_s.push_back(t.align.wall_s);
                             aligns[k].cpu_s.push_back(t.align.user_s + t.align.sys_s);
                             return t.total;
                         }});
        aligns.push_back({name + ", alignment stage", {}});
    }
    run_sides(sides, repeats);
    fmt::print("lumetra run over {} frames, {} workers, median of {} (ratio to derotate off):\n",
               recipe.n_frames, workers, repeats);
    print_sides(sides, 1.0, "s ");
    print_sides(aligns, 1.0, "s ");
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Cost of derotation: the turned warp and whole runs next to their shift-only sides."};
    sun_align::synth::SkySeriesRecipe recipe;
    recipe.n_frames = 24;
    recipe.width = 2448;
    recipe.height = 1632;
    recipe.r = 560.0;
    recipe.interval = std::chrono::seconds(300);
    recipe.start = std::chrono::sys_days(std::chrono::year(2024) / 4 / 25) + std::chrono::hours(10);
    int repeats = 6;
    int warp_repeats = 15;
    int workers = 2;
    std::string work_dir;
    bool keep = false;
    app.add_option("--frames", recipe.n_frames, "frames of the series")->capture_default_str();
    app.add_option("--width", recipe.width, "frame width")->capture_default_str();
    app.add_option("--height", recipe.height, "frame height")->capture_default_str();
    app.add_option("--repeats", repeats, "whole runs per side")->capture_default_str();
    app.add_option("--warp-repeats", warp_repeats, "warps per side")->capture_default_str();
    app.add_option("--workers", workers, "threads of the run")->capture_default_str();
    app.add_option("--work-dir", work_dir,
                   "folder for the series and the outputs (default: a temporary one)");
    app.add_flag("--keep", keep, "leave the series and the outputs in place");
    CLI11_PARSE(app, argc, argv);

    recipe.r = std::min(recipe.width, recipe.height) * 0.34;
    const fs::path work = work_dir.empty()
                              ? fs::temp_directory_path() / fmt::format("bench_derotation_{}", ::getpid())
                              : fs::path(work_dir);
    try {
        bench_warp(cv::Size(recipe.width, recipe.height), warp_repeats);
        fs::create_directories(work);
        bench_runs(work, recipe, repeats, workers);
    } catch (const std::exception& e) {
        std::cerr << "bench_derotation: " << e.what() << '\n';
        if (!keep) fs::remove_all(work);
        return 1;
    }
    if (!keep) fs::remove_all(work);
    return 0;
}
