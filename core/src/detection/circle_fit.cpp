// Circle fitting on hull points: algebraic fit, trimmed fit, and the centre at a fixed radius.
#include "sun_align/circle_fit.hpp"

#include <Eigen/Dense>
#include <Eigen/SVD>
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace sun_align {
namespace {

// Points kept by a trim: max(floor, trunc(n * keep_frac)), the product in double precision.
std::size_t keep_count(std::size_t n, double keep_frac, std::size_t floor) {
    const double product = static_cast<double>(n) * keep_frac;
    std::size_t kept = 0;
    if (product >= static_cast<double>(std::numeric_limits<std::size_t>::max())) {
        kept = n;
    } else if (product > 0.0) {  // also false for NaN
        kept = static_cast<std::size_t>(product);
    }
    return std::max(floor, kept);
}

// The first `n_keep` points by residual, smallest first. A NaN residual ranks last so that the
// ordering stays strict.
std::vector<cv::Point2d> keep_best(const std::vector<cv::Point2d>& pts, const std::vector<double>& residuals,
                                   std::size_t n_keep) {
    std::vector<std::pair<double, std::size_t>> ranked(pts.size());
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const double r = residuals[i];
        ranked[i] = {std::isnan(r) ? std::numeric_limits<double>::infinity() : r, i};
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    const std::size_t n = std::min(n_keep, pts.size());
    std::vector<cv::Point2d> kept;
    kept.reserve(n);
    for (std::size_t i = 0; i < n; ++i) kept.push_back(pts[ranked[i].second]);
    return kept;
}

std::vector<double> residuals_for(const std::vector<cv::Point2d>& pts, double cx, double cy, double r) {
    std::vector<double> res(pts.size());
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const double dx = pts[i].x - cx;
        const double dy = pts[i].y - cy;
        res[i] = std::abs(std::sqrt(dx * dx + dy * dy) - r);
    }
    return res;
}

// Solves the 2x2 system by LU with partial pivoting; false exactly when a pivot is zero.
bool solve_2x2(double a11, double a12, double a21, double a22, double b1, double b2, double& x1, double& x2) {
    if (std::abs(a21) > std::abs(a11)) {
        std::swap(a11, a21);
        std::swap(a12, a22);
        std::swap(b1, b2);
    }
    if (a11 == 0.0) return false;
    const double l21 = a21 / a11;
    const double u22 = a22 - l21 * a12;
    if (u22 == 0.0) return false;
    x2 = (b2 - l21 * b1) / u22;
    x1 = (b1 - a12 * x2) / a11;
    return true;
}

}  // namespace

// Kasa, I. (1976): a circle fitting procedure and its error analysis. The circle equation
// x^2 + y^2 = s1 x + s2 y + s3 is linear in s; solved as minimum-norm least squares through the SVD.
Circle fit_circle_lsq(const std::vector<cv::Point2d>& pts) {
    const Eigen::Index n = static_cast<Eigen::Index>(pts.size());
    Eigen::MatrixXd a(n, 3);
    Eigen::VectorXd b(n);
    for (Eigen::Index i = 0; i < n; ++i) {
        const double x = pts[static_cast<std::size_t>(i)].x;
        const double y = pts[static_cast<std::size_t>(i)].y;
        a(i, 0) = x;
        a(i, 1) = y;
        a(i, 2) = 1.0;
        b(i) = x * x + y * y;
    }
    Eigen::Vector3d s = Eigen::Vector3d::Zero();
    if (n > 0) {
        const Eigen::JacobiSVD<Eigen::MatrixXd> svd(a, Eigen::ComputeThinU | Eigen::ComputeThinV);
        const Eigen::VectorXd& sv = svd.singularValues();  // descending
        // Singular values not above eps * max(N, 3) * sigma_max count as zero.
        const double cutoff = std::numeric_limits<double>::epsilon() *
                              static_cast<double>(std::max<Eigen::Index>(n, 3)) * sv(0);
        const Eigen::VectorXd ub = svd.matrixU().transpose() * b;
        for (Eigen::Index k = 0; k < sv.size(); ++k) {
            if (sv(k) > cutoff) s += svd.matrixV().col(k) * (ub(k) / sv(k));
        }
    }
    Circle c;
    c.cx = s(0) / 2.0;
    c.cy = s(1) / 2.0;
    c.r = std::sqrt(s(2) + c.cx * c.cx + c.cy * c.cy);
    return c;
}

std::optional<Circle> robust_circle_fit(const std::vector<cv::Point2d>& pts, int iterations,
                                        double keep_frac) {
    constexpr std::size_t min_points = 8;
    std::vector<cv::Point2d> p(pts);
    std::optional<Circle> result;
    for (int it = 0; it < iterations; ++it) {
        if (p.size() < min_points) break;
        const Circle c = fit_circle_lsq(p);
        result = c;
        const std::size_t n_keep = keep_count(p.size(), keep_frac, min_points);
        if (n_keep >= p.size()) break;
        p = keep_best(p, residuals_for(p, c.cx, c.cy, c.r), n_keep);
    }
    return result;
}

cv::Point2d refine_center_fixed_radius(const std::vector<cv::Point2d>& pts, double cx0, double cy0,
                                       double r_fixed, int outer_iterations, double keep_frac,
                                       int gn_iterations) {
    constexpr std::size_t min_points = 5;
    constexpr double min_distance = 1e-6;  // keeps a point at the centre from dividing by zero
    constexpr double converged_step = 1e-4;
    std::vector<cv::Point2d> p(pts);
    double cx = cx0;
    double cy = cy0;
    for (int outer = 0; outer < outer_iterations; ++outer) {
        if (p.size() < min_points) break;
        for (int gn = 0; gn < gn_iterations; ++gn) {
            double jtj11 = 0.0, jtj12 = 0.0, jtj22 = 0.0, jte1 = 0.0, jte2 = 0.0;
            for (const auto& q : p) {
                const double dx = q.x - cx;
                const double dy = q.y - cy;
                const double d = std::max(std::sqrt(dx * dx + dy * dy), min_distance);
                const double e = d - r_fixed;
                const double j1 = -dx / d;
                const double j2 = -dy / d;
                jtj11 += j1 * j1;
                jtj12 += j1 * j2;
                jtj22 += j2 * j2;
                jte1 += j1 * e;
                jte2 += j2 * e;
            }
            double d1 = 0.0;
            double d2 = 0.0;
            if (!solve_2x2(jtj11, jtj12, jtj12, jtj22, -jte1, -jte2, d1, d2)) break;
            cx += d1;
            cy += d2;
            if (std::sqrt(d1 * d1 + d2 * d2) < converged_step) break;
        }
        const std::size_t n_keep = keep_count(p.size(), keep_frac, min_points);
        if (n_keep >= p.size()) break;
        p = keep_best(p, residuals_for(p, cx, cy, r_fixed), n_keep);
    }
    return {cx, cy};
}

}  // namespace sun_align
