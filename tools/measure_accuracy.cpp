// Accuracy of the free detection on frames from the synthetic generator, with known truth: a
// limb-darkened disc and eclipse crescents, 1600 x 1200, sensor noise, JPEG quality 90, random centres.
//   measure_accuracy [trials] [seed]
// Errors are in full pixels. The "-off" columns subtract the fixed offset of reduced coordinates: a
// pixel decoded at 1/N averages N full pixels and its centre lies (N-1)/2 full pixels past N*i.
// "ref" is the centre refined at a fixed radius (refine_center_fixed_radius), offset included, with the
// median free-fit radius of the full-disc frames as the series' reference radius, as a batch run does.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "sun_align_core.hpp"
#include "synthetic.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int frame_w = 1600;
constexpr int frame_h = 1200;
constexpr double noise_sigma = 3.0;
constexpr int jpeg_quality = 90;
constexpr double body_radius = 300.0;

struct Stats {
    double median = 0, max = 0;
};

Stats stats_of(std::vector<double> v) {
    if (v.empty()) return {};
    return {sun_align::median(v), *std::max_element(v.begin(), v.end())};
}

}  // namespace

int main(int argc, char** argv) {
    const int trials = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const unsigned seed = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 2024u;
    const fs::path file =
        fs::temp_directory_path() / fmt::format("lumetra_accuracy_{}.jpg", std::random_device{}());

    fmt::print("{}x{}, limb-darkened body r 300, noise sigma {}, JPEG q{}, {} random centres, seed {}\n",
               frame_w, frame_h, noise_sigma, jpeg_quality, trials, seed);
    fmt::print("{:<14} {:>3} {:>5} {:>9} {:>9} {:>9} {:>9} {:>9} {:>9} {:>9} {:>9}\n", "scene", "N", "found",
               "med px", "max px", "med %r", "max %r", "med -off", "max -off", "med ref", "max ref");

    const double lit_fractions[] = {1.0, 0.5, 0.3, 0.2, 0.1};  // the full disc first: it fixes r_ref
    for (const int factor : {1, 4}) {
        double r_ref = body_radius / factor;
        for (const double lit : lit_fractions) {
            std::mt19937 rng(seed);  // the same centres for every row
            std::uniform_real_distribution<double> centre_x(650.0, 950.0), centre_y(450.0, 750.0);
            std::uniform_real_distribution<double> angle(0.0, 360.0);
            std::vector<double> err, err_rel, err_off, err_ref, radii;
            struct Found {
                sun_align::synth::FrameRecipe truth;
                std::vector<cv::Point2d> hull;
                sun_align::Circle fit;
            };
            std::vector<Found> detections;
            int found = 0;
            for (int t = 0; t < trials; ++t) {
                sun_align::synth::FrameRecipe s;
                s.width = frame_w;
                s.height = frame_h;
                s.cx = centre_x(rng);
                s.cy = centre_y(rng);
                s.r = body_radius;
                s.lit_fraction = lit;
                s.occluder_angle_deg = angle(rng);
                s.noise_sigma = noise_sigma;
                s.seed = static_cast<unsigned>(rng());
                sun_align::imwrite_unicode(file, sun_align::synth::render_frame(s), jpeg_quality);
                // The free detection exactly as detect_sun makes it, keeping the hull for the refinement.
                const auto hull = sun_align::extract_hull_points(file, factor);
                if (!hull) continue;
                const auto det = sun_align::robust_circle_fit(hull->points);
                if (!det || !(det->r > 0.0)) continue;
                ++found;
                radii.push_back(det->r);
                detections.push_back({s, hull->points, *det});
                const double fx = det->cx * factor, fy = det->cy * factor;
                const double e = std::hypot(fx - s.cx, fy - s.cy);
                const double off = (factor - 1) / 2.0;
                err.push_back(e);
                err_rel.push_back(100.0 * e / s.r);
                err_off.push_back(std::hypot(fx + off - s.cx, fy + off - s.cy));
            }
            if (lit == 1.0 && !radii.empty()) r_ref = sun_align::median(radii);
            for (const auto& d : detections) {
                const cv::Point2d ref =
                    sun_align::refine_center_fixed_radius(d.hull, d.fit.cx, d.fit.cy, r_ref);
                err_ref.push_back(std::hypot(ref.x * factor - d.truth.cx, ref.y * factor - d.truth.cy));
            }
            const Stats abs_e = stats_of(err), rel_e = stats_of(err_rel), off_e = stats_of(err_off),
                        ref_e = stats_of(err_ref);
            const std::string scene = lit < 1.0 ? fmt::format("crescent {:.0f}%", lit * 100) : "full disc";
            fmt::print(
                "{:<14} {:>3} {:>2}/{:<2} {:>9.3f} {:>9.3f} {:>9.3f} {:>9.3f} {:>9.3f} {:>9.3f} {:>9.3f} "
                "{:>9.3f}\n",
                scene, factor, found, trials, abs_e.median, abs_e.max, rel_e.median, rel_e.max, off_e.median,
                off_e.max, ref_e.median, ref_e.max);
        }
    }
    std::error_code ec;
    fs::remove(file, ec);
    return 0;
}
