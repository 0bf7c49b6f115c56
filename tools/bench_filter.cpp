// Speed of the sequence filtering against one copy of the series, and its growth from 10,000 to 100,000
// frames.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <vector>

#include "sun_align_core.hpp"

namespace {

using sun_align::Circle;
using Detections = std::vector<std::optional<Circle>>;

volatile double g_sink = 0.0;  // keeps the timed work observable

// A drifting disc with detection noise, one missing detection in 200 and one jump in 100.
Detections make_series(std::size_t n, unsigned seed) {
    // The generator starts from the given seed and draws in frame order, without regard to n. With
    // the same seed, the first 10,000 detections of the long series therefore equal the short
    // series, and the growth figures compare like with like.
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 0.15);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Detections d;
    d.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i);
        Circle c{800.0 + 0.3 * t * std::sin(t * 1e-4) + noise(rng), 600.0 + 0.2 * t * 1e-2 + noise(rng),
                 400.0 + 0.001 * t + noise(rng)};
        // One draw decides both kinds of fault: below 0.005 the detection is missing, from 0.005
        // to 0.015 the disc jumps 40 to 140 px in x. The two cannot fall on the same frame.
        const double u = unit(rng);
        if (u < 0.005) {
            d.push_back(std::nullopt);
            continue;
        }
        if (u < 0.015) c.cx += 40.0 + 100.0 * unit(rng);
        d.push_back(c);
    }
    return d;
}

// Fastest of `rounds` runs of `body`, in seconds.
double fastest(int rounds, const std::function<void()>& body) {
    // The minimum is kept because other load on the machine can lengthen a round but hardly
    // shorten it. With no rounds the start value 1e300 would come back.
    double best = 1e300;
    for (int k = 0; k < rounds; ++k) {
        const auto start = std::chrono::steady_clock::now();
        body();
        best =
            std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

struct Timings {
    double copy, filter, skip, excursions, smoothing;
};

// Builds the inputs of the later steps by one untimed run of the filter, so each step is timed
// alone on realistic data. All times are in seconds.
Timings measure(std::size_t n, int rounds) {
    const Detections detections = make_series(n, 7);
    const sun_align::FilterResult filtered = sun_align::filter_sequence(detections);
    std::vector<Circle> points;
    points.reserve(n);
    // The dereference relies on the filter giving a point for every frame, including those without
    // a detection.
    for (const auto& p : filtered.final_points) points.push_back(*p);

    Timings t{};
    t.copy = fastest(rounds, [&] {
        const Detections copy = detections;
        // The middle frame may be a missing detection, hence the fallback circle. Reading one
        // element ties the copy to the volatile sink.
        g_sink = g_sink + copy[n / 2].value_or(Circle{}).cx;
    });
    t.filter = fastest(rounds, [&] {
        const auto res = sun_align::filter_sequence(detections);
        g_sink = g_sink + res.final_points[n / 2]->cx;
    });
    t.skip = fastest(rounds, [&] {
        const auto skip = sun_align::compute_skip_mask(filtered.accepted, 1);
        g_sink = g_sink + static_cast<double>(skip[n / 2]);
    });
    t.excursions = fastest(rounds, [&] {
        const auto res = sun_align::suppress_excursions(points, 21);
        g_sink = g_sink + res[n / 2].cx;
    });
    t.smoothing = fastest(rounds, [&] {
        const auto res = sun_align::smooth_trajectory(points, 2.5);
        g_sink = g_sink + res[n / 2].cx;
    });
    return t;
}

}  // namespace

int main() {
    constexpr std::size_t kSmall = 10'000;
    constexpr std::size_t kLarge = 100'000;
    // The small series gets more rounds because each of them is short and easily disturbed.
    const Timings small = measure(kSmall, 30);
    const Timings large = measure(kLarge, 10);

    std::printf("sequence filtering, %zu frames (defaults: history 15, window 21, sigma 2.5)\n", kLarge);
    std::printf("%-22s %16s %14s %20s\n", "step", "x one copy", "ms", "100k / 10k frames");
    const auto row = [&](const char* name, double s, double l) {
        // The cost is given in copies of the large series. The last column shows the growth for
        // ten times the frames: about 10 for linear work, about 100 for quadratic. For example, 2
        // ms growing to 20 ms prints 10.00.
        std::printf("%-22s %16.1f %14.3f %20.2f\n", name, l / large.copy, l * 1e3, l / s);
    };
    row("copy of the series", small.copy, large.copy);
    row("filter_sequence", small.filter, large.filter);
    row("compute_skip_mask", small.skip, large.skip);
    row("suppress_excursions", small.excursions, large.excursions);
    row("smooth_trajectory", small.smoothing, large.smoothing);
    return 0;
}
