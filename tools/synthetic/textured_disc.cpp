// Features are Gaussian spots placed in the body's own frame; every pixel looks them up turned back.
#include "textured_disc.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace sun_align::synth {
namespace {

struct Spot {
    double x = 0.0;  ///< in units of the radius, body frame
    double y = 0.0;
    double sigma = 0.0;
    double depth = 0.0;
};

std::vector<Spot> spots_for(const TexturedDisc& disc) {
    std::mt19937 rng(disc.seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<Spot> spots;
    const int count = disc.maria ? 9 : 14;
    for (int i = 0; i < count; ++i) {
        // Uniform over the inner disc, kept off the limb where the ring of the edge would dominate.
        const double rho = 0.8 * std::sqrt(unit(rng));
        const double phi = 2.0 * std::numbers::pi * unit(rng);
        const double sigma = disc.maria ? 0.06 + 0.10 * unit(rng) : 0.008 + 0.025 * unit(rng);
        const double depth = disc.maria ? 0.25 + 0.2 * unit(rng) : 0.5 + 0.4 * unit(rng);
        spots.push_back(Spot{rho * std::cos(phi), rho * std::sin(phi), sigma, depth});
    }
    return spots;
}

}  // namespace

cv::Mat render_textured_disc(const TexturedDisc& disc) {
    const std::vector<Spot> spots = spots_for(disc);
    const double turn = disc.turn_deg * std::numbers::pi / 180.0;
    const double c = std::cos(turn);
    const double s = std::sin(turn);
    const cv::Vec3d colour = disc.maria ? cv::Vec3d(210, 210, 210) : cv::Vec3d(60, 170, 250);
    cv::Mat image(disc.size, CV_8UC3, cv::Scalar::all(0));
    for (int y = 0; y < image.rows; ++y) {
        auto* row = image.ptr<cv::Vec3b>(y);
        for (int x = 0; x < image.cols; ++x) {
            const double dx = static_cast<double>(x) - disc.centre.x;
            const double dy = static_cast<double>(y) - disc.centre.y;
            const double d = std::hypot(dx, dy);
            const double cover = std::clamp(disc.r - d + 0.5, 0.0, 1.0);
            if (cover <= 0.0) continue;
            // The image turns counter-clockwise on screen (y down): the body point is the pixel turned back.
            const double bx = (c * dx - s * dy) / disc.r;
            const double by = (s * dx + c * dy) / disc.r;
            const double mu =
                std::sqrt(std::max(0.0, 1.0 - std::min(1.0, d / disc.r) * std::min(1.0, d / disc.r)));
            double level = 1.0 - disc.limb_darkening * (1.0 - mu);
            for (const Spot& spot : spots) {
                const double q = ((bx - spot.x) * (bx - spot.x) + (by - spot.y) * (by - spot.y)) /
                                 (2.0 * spot.sigma * spot.sigma);
                if (q < 12.0) level *= 1.0 - spot.depth * std::exp(-q);
            }
            for (int k = 0; k < 3; ++k) row[x][k] = cv::saturate_cast<uchar>(colour[k] * level * cover);
        }
    }
    return image;
}

}  // namespace sun_align::synth
