// Robust geometric circle fit of limb edge points, optionally with a prior on the radius.
#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "sun_align/circle_fit.hpp"
#include "sun_align/precise_limb.hpp"
#include "sun_align/statistics.hpp"

namespace sun_align {
namespace {

constexpr int min_points = 16;
constexpr double tukey_c = 4.685;  // 95 % efficiency at Gaussian residuals
// Sub-pixel edge positions scatter by at least a few hundredths of a pixel (interpolation, 8-bit levels);
// a smaller scale would let the weights single out a handful of points.
constexpr double min_scale_px = 0.02;

// The median absolute residual, scaled: the standard deviation for Gaussian residuals around the circle.
double robust_scale(const std::vector<cv::Point2f>& pts, const Circle& c) {
    std::vector<double> abs_res;
    abs_res.reserve(pts.size());
    for (const auto& p : pts) abs_res.push_back(std::abs(std::hypot(p.x - c.cx, p.y - c.cy) - c.r));
    return std::max(min_scale_px, MAD_TO_SIGMA * upper_median(std::move(abs_res)));
}

double tukey_weight(double e, double scale) {
    const double u = e / (tukey_c * scale);
    if (std::abs(u) >= 1.0) return 0.0;
    const double t = 1.0 - u * u;
    return t * t;
}

// The first estimate: the algebraic fit of the points within three robust deviations of the start
// circle. With a prior on the radius, the start circle at the prior's radius.
Circle first_estimate(const std::vector<cv::Point2f>& edges, const Circle& start,
                      std::optional<double> prior_r) {
    Circle c = start;
    if (prior_r) {
        c.r = *prior_r;
        return c;
    }
    const double s0 = robust_scale(edges, c);
    std::vector<cv::Point2d> near;
    for (const auto& p : edges) {
        if (std::abs(std::hypot(p.x - c.cx, p.y - c.cy) - c.r) <= 3.0 * s0) near.emplace_back(p.x, p.y);
    }
    if (near.size() >= static_cast<std::size_t>(min_points)) {
        const Circle k = fit_circle_lsq(near);
        if (std::isfinite(k.cx) && std::isfinite(k.cy) && std::isfinite(k.r) && k.r > 0.0) c = k;
    }
    return c;
}

// The weighted normal equations of the geometric distances around `c`.
struct NormalEquations {
    Eigen::Matrix3d jtj = Eigen::Matrix3d::Zero();
    Eigen::Vector3d jte = Eigen::Vector3d::Zero();
    double sum_we2 = 0.0;
    double sum_w = 0.0;
};

// Also sets each point's weight in `w`.
NormalEquations weighed(const std::vector<cv::Point2f>& edges, const Circle& c, double scale,
                        std::vector<double>& w) {
    NormalEquations ne;
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const double dx = edges[i].x - c.cx;
        const double dy = edges[i].y - c.cy;
        const double d = std::max(std::hypot(dx, dy), 1e-9);
        const double e = d - c.r;
        w[i] = tukey_weight(e, scale);
        if (w[i] == 0.0) continue;
        const Eigen::Vector3d j(-dx / d, -dy / d, -1.0);
        ne.jtj += w[i] * j * j.transpose();
        ne.jte += w[i] * e * j;
        ne.sum_we2 += w[i] * e * e;
        ne.sum_w += w[i];
    }
    return ne;
}

// One Gauss-Newton step: the centre alone at a fixed radius, or all three with the prior on the radius
// as one more residual (r - prior_r) / prior_sd, in units of the edges' scale.
Eigen::Vector3d gauss_newton_step(const NormalEquations& ne, const Circle& c, bool fixed_r,
                                  std::optional<double> prior_r, double prior_sd, double scale) {
    Eigen::Vector3d step = Eigen::Vector3d::Zero();
    if (fixed_r) {
        const Eigen::Matrix2d a = ne.jtj.topLeftCorner<2, 2>();
        const Eigen::Vector2d s = a.ldlt().solve(-ne.jte.head<2>());
        step.head<2>() = s;
        return step;
    }
    Eigen::Matrix3d a = ne.jtj;
    Eigen::Vector3d b = -ne.jte;
    if (prior_r) {
        const double lambda = (scale * scale) / (prior_sd * prior_sd);
        a(2, 2) += lambda;
        b(2) -= lambda * (c.r - *prior_r);
    }
    step = a.ldlt().solve(b);
    return step;
}

// The settled circle with its inliers; empty with too few of them. The radius' error is the free fit's:
// residual variance times the inverse of the weighted normal matrix.
std::optional<EdgeFit> settled_fit(const Circle& c, double scale, const std::vector<double>& w,
                                   const NormalEquations& ne) {
    EdgeFit out;
    out.circle = c;
    out.sigma_px = scale;
    out.inlier.assign(w.size(), false);
    for (std::size_t i = 0; i < w.size(); ++i) {
        out.inlier[i] = w[i] > 0.0;
        if (out.inlier[i]) ++out.n_inliers;
    }
    if (out.n_inliers < min_points) return std::nullopt;
    const double dof = std::max(1.0, ne.sum_w - 3.0);
    const double var_e = ne.sum_we2 / dof;
    const Eigen::Matrix3d cov = var_e * ne.jtj.inverse();
    out.sigma_r = cov.allFinite() && cov(2, 2) > 0.0 ? std::sqrt(cov(2, 2)) : 0.0;
    return out;
}

}  // namespace

// Iteratively reweighted Gauss-Newton on the geometric distances (Tukey's biweight), the residual scale
// re-estimated from the median absolute residual as the circle settles.
std::optional<EdgeFit> fit_limb_edges(const std::vector<cv::Point2f>& edges, const Circle& start,
                                      std::optional<double> prior_r, double prior_sd) {
    if (edges.size() < static_cast<std::size_t>(min_points)) return std::nullopt;
    const bool fixed_r = prior_r && !(prior_sd > 0.0);
    Circle c = first_estimate(edges, start, prior_r);
    double scale = robust_scale(edges, c);
    std::vector<double> w(edges.size(), 1.0);
    NormalEquations ne;
    for (int iter = 0; iter < 40; ++iter) {
        ne = weighed(edges, c, scale, w);
        if (ne.sum_w < min_points) return std::nullopt;
        const Eigen::Vector3d step = gauss_newton_step(ne, c, fixed_r, prior_r, prior_sd, scale);
        if (!step.allFinite()) return std::nullopt;
        c.cx += step(0);
        c.cy += step(1);
        c.r += step(2);
        if (!(c.r > 0.0)) return std::nullopt;
        const double moved = step.norm();
        // Re-estimate the scale from the points near the circle until the fit settles.
        if (iter < 12 || moved > 1e-3) scale = robust_scale(edges, c);
        if (moved < 1e-7 && iter >= 3) break;
    }
    return settled_fit(c, scale, w, ne);
}

}  // namespace sun_align
