// Writes a synthetic series (frames + truth.csv) from a preset, with any setting overridden.
#include <CLI/CLI.hpp>
#include <chrono>
#include <exception>
#include <iostream>
#include <string>

#include "synthetic.hpp"

namespace synth = sun_align::synth;

// Turns command-line options into one series recipe, passes it to write_series and reports the
// frame count, size and elapsed time. The options write into a scratch recipe and four plain
// variables during a single parse, so the preset name is known before its values are chosen. The
// preset then supplies the base recipe, and the options that were really given are copied over it.
// Nothing reaches the disk before write_series runs, so a bad option leaves no output folder
// behind.
int main(int argc, char** argv) {
    CLI::App app{"Writes a synthetic series of frames of a bright disc, with truth.csv beside them."};
    std::string preset = "tiny";
    std::string out_dir;
    app.add_option("--preset", preset, "tiny, demo or bench (one 24 MP frame)")
        ->check(CLI::IsMember({"tiny", "demo", "bench"}));
    app.add_option("-o,--out", out_dir, "output folder (created if missing)")->required();

    // Parse once to learn the preset, then let every explicit option override its values.
    synth::SeriesRecipe s;
    // These four start at -1 to mean not given. They are merged by a test for a positive value
    // after the parse, while the options bound to s are merged by their option pointers.
    int frames = -1;
    int width = -1;
    int height = -1;
    double radius = -1.0;
    app.add_option("--frames", frames, "number of frames");
    app.add_option("--width", width, "frame width in px");
    app.add_option("--height", height, "frame height in px");
    app.add_option("--radius", radius, "disc radius in px");
    // Options bound to s keep their pointer because the value alone cannot tell whether the user
    // typed it. Untouched fields of s hold the recipe's defaults, not those of the chosen preset.
    auto* opt_cx = app.add_option("--start-cx", s.start_cx, "centre x of the first frame");
    auto* opt_cy = app.add_option("--start-cy", s.start_cy, "centre y of the first frame");
    auto* opt_vx = app.add_option("--drift-x", s.velocity_x, "drift in x, px per frame");
    auto* opt_vy = app.add_option("--drift-y", s.velocity_y, "drift in y, px per frame");
    auto* opt_jit = app.add_option("--jitter", s.jitter_px, "uniform jitter on each axis, px");
    auto* opt_lit0 = app.add_option("--lit-start", s.lit_start, "lit fraction of the first frame");
    auto* opt_lit1 = app.add_option("--lit-end", s.lit_end, "lit fraction of the last frame");
    auto* opt_ang =
        app.add_option("--occluder-angle", s.occluder_angle_deg, "direction of the moon, degrees");
    auto* opt_ld = app.add_option("--limb-darkening", s.limb_darkening, "limb darkening coefficient u");
    auto* opt_noise = app.add_option("--noise", s.noise_sigma, "Gaussian noise sigma, grey levels");
    auto* opt_cloud = app.add_option("--cloud", s.cloud_frames, "frame indices (from 0) with a cloud");
    auto* opt_branch = app.add_option("--branch", s.branch_frames, "frame indices (from 0) with a branch");
    auto* opt_ext = app.add_option("--ext", s.extension, ".jpg, .png or .tif");
    auto* opt_q = app.add_option("--quality", s.jpeg_quality, "JPEG quality");
    auto* opt_seed = app.add_option("--seed", s.seed, "random seed");
    auto* opt_ax = app.add_option("--accel-x", s.accel_x, "bend of the path in x, px per frame squared");
    auto* opt_ay = app.add_option("--accel-y", s.accel_y, "bend of the path in y, px per frame squared");
    auto* opt_see0 = app.add_option("--seeing-min", s.seeing_sigma_min, "least seeing blur sigma, px");
    auto* opt_see1 = app.add_option("--seeing-max", s.seeing_sigma_max, "largest seeing blur sigma, px");
    auto* opt_gain0 = app.add_option("--gain-min", s.exposure_gain_min, "least exposure factor");
    auto* opt_gain1 = app.add_option("--gain-max", s.exposure_gain_max, "largest exposure factor");
    auto* opt_q0 = app.add_option("--quality-min", s.jpeg_quality_min, "least per-frame JPEG quality");
    auto* opt_q1 = app.add_option("--quality-max", s.jpeg_quality_max, "largest per-frame JPEG quality");
    auto* opt_hor = app.add_option("--horizon-frames", s.horizon_frames, "last frames with rising ground");
    auto* opt_hcov = app.add_option("--horizon-cover", s.horizon_cover, "share of the diameter covered last");
    auto* opt_bump =
        app.add_option("--bump-frame", s.bump_frame, "frame from which the camera stays shifted");
    auto* opt_bx = app.add_option("--bump-x", s.bump_dx, "lasting shift in x, px");
    auto* opt_by = app.add_option("--bump-y", s.bump_dy, "lasting shift in y, px");
    auto* opt_broken = app.add_option("--broken", s.broken_frames, "frame indices written as garbage");
    // The macro returns from main with CLI11's exit code on a parse error, and also after --help,
    // so the code below runs with valid arguments and out_dir set.
    CLI11_PARSE(app, argc, argv);

    // The bench preset starts from tiny_series too, so whatever the block below does not replace,
    // such as noise and limb darkening, keeps the tiny values.
    synth::SeriesRecipe base = preset == "demo" ? synth::demo_series() : synth::tiny_series();
    if (preset == "bench") {
        const synth::FrameRecipe f = synth::benchmark_frame();
        base.n_frames = 1;
        base.width = f.width;
        base.height = f.height;
        base.r = f.r;
        base.start_cx = f.cx;
        base.start_cy = f.cy;
        // Without jitter the single frame has its disc at exactly f.cx, f.cy: the drift is
        // multiplied by frame index 0 and adds nothing.
        base.jitter_px = 0.0;
        base.lit_start = base.lit_end = f.lit_fraction;
        base.occluder_angle_deg = f.occluder_angle_deg;
        base.extension = ".jpg";
        // The seed passes through frame_recipe_for, so the frame is rendered with 24 * 7919 + 0 +
        // 1 = 190057, and its noise differs from rendering benchmark_frame directly.
        base.seed = f.seed;
    }
    // Copies src only if the option appeared on the command line. Testing the count instead of the
    // value lets an explicit default win: --preset demo --drift-x 0 gives 0, not the preset's 2.5.
    const auto take = [](CLI::Option* opt, auto& dst, const auto& src) {
        if (opt->count() > 0) dst = src;
    };
    take(opt_cx, base.start_cx, s.start_cx);
    take(opt_cy, base.start_cy, s.start_cy);
    take(opt_vx, base.velocity_x, s.velocity_x);
    take(opt_vy, base.velocity_y, s.velocity_y);
    take(opt_jit, base.jitter_px, s.jitter_px);
    take(opt_lit0, base.lit_start, s.lit_start);
    take(opt_lit1, base.lit_end, s.lit_end);
    take(opt_ang, base.occluder_angle_deg, s.occluder_angle_deg);
    take(opt_ld, base.limb_darkening, s.limb_darkening);
    take(opt_noise, base.noise_sigma, s.noise_sigma);
    // Lists are replaced whole, not merged: --preset demo --cloud 3 leaves a cloud on frame 3
    // alone, no longer on 17, 18 and 41.
    take(opt_cloud, base.cloud_frames, s.cloud_frames);
    take(opt_branch, base.branch_frames, s.branch_frames);
    take(opt_ext, base.extension, s.extension);
    take(opt_q, base.jpeg_quality, s.jpeg_quality);
    take(opt_seed, base.seed, s.seed);
    take(opt_ax, base.accel_x, s.accel_x);
    take(opt_ay, base.accel_y, s.accel_y);
    take(opt_see0, base.seeing_sigma_min, s.seeing_sigma_min);
    take(opt_see1, base.seeing_sigma_max, s.seeing_sigma_max);
    take(opt_gain0, base.exposure_gain_min, s.exposure_gain_min);
    take(opt_gain1, base.exposure_gain_max, s.exposure_gain_max);
    take(opt_q0, base.jpeg_quality_min, s.jpeg_quality_min);
    take(opt_q1, base.jpeg_quality_max, s.jpeg_quality_max);
    take(opt_hor, base.horizon_frames, s.horizon_frames);
    take(opt_hcov, base.horizon_cover, s.horizon_cover);
    take(opt_bump, base.bump_frame, s.bump_frame);
    take(opt_bx, base.bump_dx, s.bump_dx);
    take(opt_by, base.bump_dy, s.bump_dy);
    take(opt_broken, base.broken_frames, s.broken_frames);
    // Zero and negative numbers count as not given and keep the preset. A new width, height or
    // radius does not move the disc, so --preset demo --width 640 still starts at x = 560.
    if (frames > 0) base.n_frames = frames;
    if (width > 0) base.width = width;
    if (height > 0) base.height = height;
    if (radius > 0.0) base.r = radius;

    try {
        const auto start = std::chrono::steady_clock::now();
        const auto truths = synth::write_series(out_dir, base);
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::cout << truths.size() << " frames of " << base.width << "x" << base.height << " written to "
                  << out_dir << " in " << secs << " s\n";
    } catch (const std::exception& e) {
        std::cerr << "error: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
