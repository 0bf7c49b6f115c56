// Accuracy of the free detection on rendered frames with known truth: a limb-darkened disc and
// eclipse crescents, 1600 x 1200, sensor noise, JPEG quality 90, random centres.
//   measure_accuracy [trials] [seed]
// Errors are in full pixels. "(N-1)/2 removed" subtracts the fixed offset of reduced coordinates: a
// pixel decoded at 1/N averages N full pixels and its centre lies (N-1)/2 full pixels past N*i.
// "ref" is the centre refined at a fixed radius (refine_center_fixed_radius), offset included, with the
// median free-fit radius of the full-disc frames as the series' reference radius, as a batch run does.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "sun_align_core.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int frame_w = 1600;
constexpr int frame_h = 1200;
constexpr double sky = 10.0;
constexpr double disc_peak = 230.0;
constexpr double limb_darkening = 0.6;  // I(mu) = 1 - u (1 - mu), a typical visible-light value
constexpr double noise_sigma = 3.0;
constexpr int jpeg_quality = 90;
constexpr int supersample = 8;  // per axis, for pixels on a rim
constexpr double body_radius = 300.0;

struct Scene {
    double cx, cy, r;       // the bright body
    bool occulted = false;  // a dark body of radius rm at (mx, my) covers part of it
    double mx = 0, my = 0, rm = 0;
};

double brightness(const Scene& s, double x, double y) {
    const double d2 = (x - s.cx) * (x - s.cx) + (y - s.cy) * (y - s.cy);
    if (d2 >= s.r * s.r) return sky;
    if (s.occulted && (x - s.mx) * (x - s.mx) + (y - s.my) * (y - s.my) < s.rm * s.rm) return sky;
    const double mu = std::sqrt(1.0 - d2 / (s.r * s.r));
    return sky + (disc_peak - sky) * (1.0 - limb_darkening * (1.0 - mu));
}

bool near_rim(double x, double y, double cx, double cy, double r) {
    return std::abs(std::hypot(x - cx, y - cy) - r) < 1.5;
}

// Pixel (x, y) has its centre at (x, y); rim pixels are averaged over a sub-grid.
cv::Mat render(const Scene& s, std::mt19937& rng) {
    cv::Mat grey(frame_h, frame_w, CV_32F);
    for (int y = 0; y < frame_h; ++y) {
        float* row = grey.ptr<float>(y);
        for (int x = 0; x < frame_w; ++x) {
            double v = 0.0;
            if (near_rim(x, y, s.cx, s.cy, s.r) || (s.occulted && near_rim(x, y, s.mx, s.my, s.rm))) {
                for (int j = 0; j < supersample; ++j)
                    for (int i = 0; i < supersample; ++i)
                        v += brightness(s, x - 0.5 + (i + 0.5) / supersample,
                                        y - 0.5 + (j + 0.5) / supersample);
                v /= supersample * supersample;
            } else {
                v = brightness(s, x, y);
            }
            row[x] = static_cast<float>(v);
        }
    }
    cv::Mat noise(frame_h, frame_w, CV_32F);
    cv::theRNG().state = rng();
    cv::randn(noise, 0.0, noise_sigma);
    grey += noise;
    cv::Mat grey8;
    grey.convertTo(grey8, CV_8U);
    cv::Mat bgr;
    cv::merge(std::vector<cv::Mat>{grey8 * 0.85, grey8 * 0.95, grey8}, bgr);  // a warm white sun
    return bgr;
}

// Area of the intersection of two circles of radius r and rm at centre distance d.
double overlap_area(double r, double rm, double d) {
    if (d >= r + rm) return 0.0;
    if (d <= std::abs(r - rm)) return std::numbers::pi * std::min(r, rm) * std::min(r, rm);
    const double a = r * r * std::acos((d * d + r * r - rm * rm) / (2 * d * r));
    const double b = rm * rm * std::acos((d * d + rm * rm - r * r) / (2 * d * rm));
    const double c = 0.5 * std::sqrt((-d + r + rm) * (d + r - rm) * (d - r + rm) * (d + r + rm));
    return a + b - c;
}

// Centre distance of the dark body that leaves `lit` of the bright one uncovered.
double offset_for_lit_fraction(double r, double rm, double lit) {
    double lo = std::abs(r - rm), hi = r + rm;
    const double full = std::numbers::pi * r * r;
    for (int i = 0; i < 100; ++i) {
        const double mid = 0.5 * (lo + hi);
        if (1.0 - overlap_area(r, rm, mid) / full < lit)
            lo = mid;
        else
            hi = mid;
    }
    return 0.5 * (lo + hi);
}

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
            std::uniform_real_distribution<double> angle(0.0, 2 * std::numbers::pi);
            std::vector<double> err, err_rel, err_off, err_ref, radii;
            struct Found {
                Scene truth;
                std::vector<cv::Point2d> hull;
                sun_align::Circle fit;
            };
            std::vector<Found> detections;
            int found = 0;
            for (int t = 0; t < trials; ++t) {
                Scene s{centre_x(rng), centre_y(rng), body_radius};
                const double a = angle(rng);
                if (lit < 1.0) {
                    s.occulted = true;
                    s.rm = s.r * 1.03;  // the moon slightly larger, as in a total-capable eclipse
                    const double d = offset_for_lit_fraction(s.r, s.rm, lit);
                    s.mx = s.cx + d * std::cos(a);
                    s.my = s.cy + d * std::sin(a);
                }
                sun_align::imwrite_unicode(file, render(s, rng), jpeg_quality);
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
