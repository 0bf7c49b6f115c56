// Writes a total or annular eclipse series (frames with capture times + truth.csv).
#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>
#include <map>
#include <string>

#include "eclipse_series.hpp"

namespace synth = sun_align::synth;

// Builds the recipe in layers: the preset for the kind, then the size, then the options given on
// the command line. The preset is known only after parsing, so options land in temporaries first
// and are copied over it afterwards. Returns 1 when writing throws.
int main(int argc, char** argv) {
    CLI::App app{"Writes an eclipse series from first to last contact, with truth.csv beside the frames."};
    std::string kind = "total";
    std::string size = "small";
    std::string out_dir;
    app.add_option("--kind", kind, "total or annular")->check(CLI::IsMember({"total", "annular"}));
    app.add_option("--size", size, "small (640x480, r 120) or realistic (3000x2000, r 400)")
        ->check(CLI::IsMember({"small", "realistic"}));
    app.add_option("-o,--out", out_dir, "output folder (created if missing)")->required();
    // Only storage for the parser: its defaults do not reach the result, since each field is
    // copied only if its option was given.
    synth::EclipseSeriesRecipe s;
    // Negative means "not given". A zero or negative value on the command line therefore also
    // keeps the preset.
    int width = -1;
    int height = -1;
    double radius = -1.0;
    double moon_ratio = -1.0;
    bool no_times = false;
    app.add_option("--width", width, "frame width in px");
    app.add_option("--height", height, "frame height in px");
    app.add_option("--radius", radius, "sun radius in px");
    app.add_option("--moon-ratio", moon_ratio, "moon radius / sun radius");
    auto* opt_impact = app.add_option("--impact", s.impact, "least distance of the centres, sun radii");
    auto* opt_angle =
        app.add_option("--path-angle", s.path_angle_deg, "direction of the moon's path, degrees");
    auto* opt_knock = app.add_option("--knock", s.knock_px, "camera knock at the filter changes, px");
    auto* opt_wobble =
        app.add_option("--wobble", s.wobble_px, "camera wobble between frames, +-px on each axis");
    auto* opt_wobble_share =
        app.add_option("--wobble-share", s.wobble_share, "share of the frames the wobble shifts (0-1)");
    auto* opt_drift = app.add_option("--drift", s.drift_share, "mount drift over the series, sun radii");
    auto* opt_seed = app.add_option("--seed", s.seed, "random seed");
    auto* opt_ext = app.add_option("--ext", s.extension, ".jpg, .png or .tif");
    auto* opt_bits = app.add_option("--bit-depth", s.bit_depth, "8, or 16 for .png and .tif")
                         ->check(CLI::IsMember({8, 16}));
    bool regular = false;
    double interval = -1.0;
    int frames = -1;
    app.add_flag("--regular", regular, "frames at a fixed interval around mid-eclipse instead of the script");
    app.add_option("--interval", interval, "interval of the regular schedule, s");
    app.add_option("--frames", frames, "number of frames of the regular schedule");
    app.add_flag("--no-capture-times", no_times, "write no EXIF capture times");
    // Returns from main on --help or a bad argument, with CLI11's exit code.
    CLI11_PARSE(app, argc, argv);

    synth::EclipseSeriesRecipe base = kind == "annular" ? synth::small_annular() : synth::small_eclipse();
    // Takes only the frame size, sun radius and knock from the large preset. The moon ratio and
    // the rest stay with the kind, so "--kind annular --size realistic" gives a large ring eclipse
    // rather than a total one.
    if (size == "realistic") {
        const synth::EclipseSeriesRecipe big = synth::realistic_eclipse();
        base.width = big.width;
        base.height = big.height;
        base.sun_r = big.sun_r;
        base.knock_px = big.knock_px;
    }
    // These ask whether the option was present instead of testing its value, because zero and
    // negative values are meaningful: "--knock 0" must switch off the preset's knock, and a
    // negative path angle asks for a random one.
    if (opt_impact->count() != 0) base.impact = s.impact;
    if (opt_angle->count() != 0) base.path_angle_deg = s.path_angle_deg;
    if (opt_knock->count() != 0) base.knock_px = s.knock_px;
    if (opt_drift->count() != 0) base.drift_share = s.drift_share;
    if (opt_wobble->count() != 0) base.wobble_px = s.wobble_px;
    if (opt_wobble_share->count() != 0) base.wobble_share = s.wobble_share;
    if (opt_seed->count() != 0) base.seed = s.seed;
    if (opt_ext->count() != 0) base.extension = s.extension;
    if (opt_bits->count() != 0) base.bit_depth = s.bit_depth;
    // Applied after the size, so "--size realistic --width 1500" gives 1500x2000 with the sun
    // radius still 400; the radius does not scale with the frame.
    if (width > 0) base.width = width;
    if (height > 0) base.height = height;
    if (radius > 0.0) base.sun_r = radius;
    if (moon_ratio > 0.0) base.moon_ratio = moon_ratio;
    // Set from the flag in either case, unlike the fields above; the interval and frame count
    // below are stored even without --regular.
    base.regular = regular;
    if (interval > 0.0) base.regular_interval_s = interval;
    if (frames > 0) base.regular_frames = frames;
    base.capture_times = !no_times;
    try {
        const auto truths = synth::write_eclipse_series(out_dir, base);
        std::map<std::string, int> per_class;
        // A class missing from the map starts at zero. Classes without frames are not printed, and
        // the others come out in alphabetical order.
        for (const auto& t : truths) ++per_class[synth::eclipse_class_name(t.cls)];
        std::cout << truths.size() << " frames in " << out_dir << ":";
        for (const auto& [name, n] : per_class) std::cout << ' ' << name << ' ' << n;
        std::cout << '\n';
    } catch (const std::exception& e) {
        std::cerr << "error: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
