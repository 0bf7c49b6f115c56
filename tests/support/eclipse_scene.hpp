// Eclipse frames drawn from their geometry: the photosphere behind a filter, or the corona, prominences,
// beads and their glare around the moon's dark disc; anti-aliased edges, blur, noise and saturation.
#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "sun_align/types.hpp"

namespace eclipse_scene {

struct Scene {
    int width = 480;
    int height = 400;
    sun_align::Circle sun{240.0, 200.0, 120.0};
    sun_align::Circle moon{240.0, 200.0, 125.0};
    double photosphere = 210.0;  ///< centre brightness of the photosphere (0: hidden, no filter)
    double corona = 0.0;         ///< inner corona at the sun's limb (0: behind a filter, invisible)
    double earthshine = 0.0;
    double sky = 6.0;
    double blur = 1.2;
    double noise = 1.5;
    std::vector<cv::Point2d> beads;         ///< small pieces of photosphere at the moon's limb
    std::vector<double> prominence_angles;  ///< prominences on the sun's limb, radians
    unsigned seed = 1;
};

inline double coverage(double d, double r) { return std::clamp(r - d + 0.5, 0.0, 1.0); }

inline cv::Mat render(const Scene& s) {
    cv::Mat f(s.height, s.width, CV_64F);
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            const double ds = std::hypot(x - s.sun.cx, y - s.sun.cy);
            const double dm = std::hypot(x - s.moon.cx, y - s.moon.cy);
            const double on_sun = coverage(ds, s.sun.r);
            const double on_moon = coverage(dm, s.moon.r);
            const double mu = std::sqrt(std::max(0.0, 1.0 - std::pow(std::min(ds / s.sun.r, 1.0), 2.0)));
            double v = s.photosphere * (0.4 + 0.6 * mu) * on_sun * (1.0 - on_moon);
            if (s.corona > 0.0) {
                const double theta = std::atan2(y - s.sun.cy, x - s.sun.cx);
                const double rho = std::max(ds, s.sun.r) / s.sun.r;
                double c = s.corona * std::pow(rho, -3.5) * (1.0 + 0.4 * std::cos(2.0 * theta));
                for (const double a : s.prominence_angles) {
                    const double px = s.sun.cx + 1.06 * s.sun.r * std::cos(a);
                    const double py = s.sun.cy + 1.06 * s.sun.r * std::sin(a);
                    c += 3.0 * s.corona *
                         std::exp(-(std::pow(x - px, 2) + std::pow(y - py, 2)) / (2.0 * 16.0));
                }
                v += c * (1.0 - on_moon);
            }
            v += s.earthshine * on_moon;
            for (const auto& b : s.beads) {
                const double db2 = std::pow(x - b.x, 2) + std::pow(y - b.y, 2);
                v += 2000.0 * std::exp(-db2 / (2.0 * 4.0)) * (1.0 - on_moon);
                v += 80.0 * std::exp(-db2 / (2.0 * 400.0));  // glare in the optics lies over the moon too
            }
            f.at<double>(y, x) = s.sky + v;
        }
    }
    if (s.blur > 0.0) cv::GaussianBlur(f, f, cv::Size(0, 0), s.blur);
    std::mt19937 rng(s.seed);
    std::normal_distribution<double> n(0.0, s.noise);
    cv::Mat out(s.height, s.width, CV_8UC3);
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            const auto v = static_cast<uchar>(std::clamp(std::lround(f.at<double>(y, x) + n(rng)), 0L, 255L));
            out.at<cv::Vec3b>(y, x) = cv::Vec3b(v, v, v);
        }
    }
    return out;
}

/// A point on the moon's limb at `angle` (radians), for a bead.
inline cv::Point2d on_moon_limb(const Scene& s, double angle) {
    return {s.moon.cx + (s.moon.r + 1.0) * std::cos(angle), s.moon.cy + (s.moon.r + 1.0) * std::sin(angle)};
}

}  // namespace eclipse_scene
