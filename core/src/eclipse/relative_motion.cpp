// The relative motion fit: weighted least squares with Tukey weights, re-weighted until it settles.
#include "eclipse/relative_motion.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <set>

#include "sun_align/statistics.hpp"

namespace sun_align::eclipse {
namespace {

constexpr int min_samples = 3;
// Over minutes to hours the moon's path relative to the sun bends only slightly: a quadratic term needs
// enough samples to be told from noise.
constexpr int min_samples_quadratic = 6;
constexpr double tukey_c = 4.685;
// The median of the length of a two-dimensional normal residual is 1.1774 of its deviation per axis.
constexpr double rayleigh_median = 1.1774;

}  // namespace

cv::Point2d RelativeMotion::at(double t) const {
    const double u = (t - t0) / scale;
    return {x[0] + u * (x[1] + u * x[2]), y[0] + u * (y[1] + u * y[2])};
}

double RelativeMotion::speed(double t) const {
    const double u = (t - t0) / scale;
    return std::hypot(x[1] + 2.0 * u * x[2], y[1] + 2.0 * u * y[2]) / scale;
}

std::optional<RelativeMotion> fit_relative_motion(const std::vector<OffsetSample>& samples) {
    std::vector<OffsetSample> s;
    for (const auto& sample : samples) {
        if (std::isfinite(sample.t) && std::isfinite(sample.dx) && std::isfinite(sample.dy) &&
            sample.weight > 0.0 && std::isfinite(sample.weight))
            s.push_back(sample);
    }
    std::set<double> distinct;
    for (const auto& sample : s) distinct.insert(sample.t);
    if (distinct.size() < static_cast<std::size_t>(min_samples)) return std::nullopt;

    RelativeMotion m;
    double sw = 0.0, swt = 0.0;
    for (const auto& sample : s) {
        sw += sample.weight;
        swt += sample.weight * sample.t;
    }
    m.t0 = swt / sw;
    double span = 0.0;
    for (const auto& sample : s) span = std::max(span, std::abs(sample.t - m.t0));
    m.scale = span > 0.0 ? span : 1.0;
    m.degree = distinct.size() >= static_cast<std::size_t>(min_samples_quadratic) ? 2 : 1;

    const auto n = static_cast<Eigen::Index>(s.size());
    const Eigen::Index k = m.degree + 1;
    Eigen::MatrixXd a(n, k);
    Eigen::VectorXd bx(n), by(n), w0(n);
    // Normalised so that one frame cannot outweigh the rest by a tiny claimed error.
    std::vector<double> ws;
    for (const auto& sample : s) ws.push_back(sample.weight);
    const double w_cap = 10.0 * upper_median(ws);
    for (Eigen::Index i = 0; i < n; ++i) {
        const auto& sample = s[static_cast<std::size_t>(i)];
        const double u = (sample.t - m.t0) / m.scale;
        for (Eigen::Index j = 0; j < k; ++j) a(i, j) = std::pow(u, static_cast<double>(j));
        bx(i) = sample.dx;
        by(i) = sample.dy;
        w0(i) = std::min(sample.weight, w_cap);
    }
    Eigen::VectorXd w = w0;
    Eigen::VectorXd cx, cy;
    for (int iter = 0; iter < 20; ++iter) {
        const Eigen::VectorXd sq = w.cwiseSqrt();
        const Eigen::MatrixXd aw = sq.asDiagonal() * a;
        const auto qr = aw.colPivHouseholderQr();
        const Eigen::VectorXd nx = qr.solve(sq.asDiagonal() * bx);
        const Eigen::VectorXd ny = qr.solve(sq.asDiagonal() * by);
        const bool settled = iter > 0 && (nx - cx).norm() + (ny - cy).norm() < 1e-6;
        cx = nx;
        cy = ny;
        if (settled) break;
        const Eigen::VectorXd rx = bx - a * cx;
        const Eigen::VectorXd ry = by - a * cy;
        std::vector<double> norms;
        for (Eigen::Index i = 0; i < n; ++i) norms.push_back(std::hypot(rx(i), ry(i)) * std::sqrt(w0(i)));
        // A floor keeps exact data from turning every sample into an outlier.
        const double sigma =
            std::max(upper_median(norms) / rayleigh_median, 1e-6 * (1.0 + bx.norm() + by.norm()));
        m.n_used = 0;
        for (Eigen::Index i = 0; i < n; ++i) {
            const double z = norms[static_cast<std::size_t>(i)] / (tukey_c * sigma);
            const double tw = z < 1.0 ? (1.0 - z * z) * (1.0 - z * z) : 0.0;
            w(i) = w0(i) * tw;
            if (tw > 0.0) ++m.n_used;
        }
        if (m.n_used < k + 1) return std::nullopt;
    }
    for (Eigen::Index j = 0; j < k; ++j) {
        m.x[static_cast<std::size_t>(j)] = cx(j);
        m.y[static_cast<std::size_t>(j)] = cy(j);
    }
    return m;
}

}  // namespace sun_align::eclipse
