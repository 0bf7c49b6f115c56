// Ray-profile limb finder and trimmed geometric circle fit.
#include "limb_fit.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace sun_align::verify {
namespace {

// With fewer edge points the fit is given up, before the first circle as well as after each
// trimming.
constexpr int MIN_POINTS = 16;

struct Fit {
    double cx, cy, r;
};

// Bilinear value between the four pixels around (x, y); at x = 10.25 column 11 weighs 0.25 and
// column 10 0.75. It reads column x0 + 1 and row y0 + 1 unchecked, so the caller must keep x in
// [0, cols - 1) and y in [0, rows - 1), as edge_points does.
double sample(const cv::Mat& grey, double x, double y) {
    const int x0 = static_cast<int>(std::floor(x));
    const int y0 = static_cast<int>(std::floor(y));
    const double fx = x - x0;
    const double fy = y - y0;
    const float* row0 = grey.ptr<float>(y0);
    const float* row1 = grey.ptr<float>(y0 + 1);
    return (1 - fy) * ((1 - fx) * row0[x0] + fx * row0[x0 + 1]) +
           fy * ((1 - fx) * row1[x0] + fx * row1[x0 + 1]);
}

// Algebraic fit (Kasa 1976) as the start of the geometric one.
std::optional<Fit> fit_algebraic(const std::vector<cv::Point2d>& pts) {
    // Written as x² + y² = 2 cx x + 2 cy y + (r² - cx² - cy²), the circle is linear in its three
    // unknowns, so one least-squares solve finds them without a starting guess.
    cv::Mat a(static_cast<int>(pts.size()), 3, CV_64F);
    cv::Mat b(static_cast<int>(pts.size()), 1, CV_64F);
    for (int i = 0; i < a.rows; ++i) {
        const auto& p = pts[static_cast<std::size_t>(i)];
        a.at<double>(i, 0) = p.x;
        a.at<double>(i, 1) = p.y;
        a.at<double>(i, 2) = 1.0;
        b.at<double>(i) = p.x * p.x + p.y * p.y;
    }
    cv::Mat s;
    if (!cv::solve(a, b, s, cv::DECOMP_SVD)) return std::nullopt;
    const double cx = s.at<double>(0) / 2.0;
    const double cy = s.at<double>(1) / 2.0;
    const double r2 = s.at<double>(2) + cx * cx + cy * cy;
    // The negated form also refuses NaN, which r2 <= 0 would let through.
    if (!(r2 > 0.0)) return std::nullopt;
    return Fit{cx, cy, std::sqrt(r2)};
}

// Gauss-Newton on the geometric distances, which has no bias towards smaller circles on partial arcs.
Fit fit_geometric(const std::vector<cv::Point2d>& pts, Fit f) {
    for (int iter = 0; iter < 20; ++iter) {
        cv::Matx33d jtj = cv::Matx33d::zeros();
        cv::Vec3d jte(0, 0, 0);
        for (const auto& p : pts) {
            const double dx = p.x - f.cx;
            const double dy = p.y - f.cy;
            // The lower bound avoids a division by zero for a point exactly on the centre.
            const double d = std::max(std::hypot(dx, dy), 1e-12);
            // The derivatives of e = d - r by cx, cy and r, in the order in which step is applied
            // below.
            const cv::Vec3d j(-dx / d, -dy / d, -1.0);
            const double e = d - f.r;
            jtj += j * j.t();
            jte += j * e;
        }
        cv::Vec3d step;
        // Cholesky fails when the points do not determine the circle; the last circle then stands.
        if (!cv::solve(jtj, -jte, step, cv::DECOMP_CHOLESKY)) break;
        f = {f.cx + step[0], f.cy + step[1], f.r + step[2]};
        if (std::abs(step[0]) + std::abs(step[1]) + std::abs(step[2]) < 1e-9) break;
    }
    return f;
}

// Works on a copy because nth_element reorders it. The list must not be empty; an even count gives
// the upper of the two middle values, so {1, 2, 3, 4} gives 3.
double median_of(std::vector<double> v) {
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

// Edge points: on every ray, the steepest fall of brightness going outwards, located to a fraction of
// the sampling step by a parabola through the derivative around its minimum.
std::vector<cv::Point2d> edge_points(const cv::Mat& grey, double cx0, double cy0, double r0,
                                     const LimbSearch& s) {
    // With r0 = 100 and the default search, half is 15 px, lag 4 samples and n 121 derivatives
    // from 85 to 115 px. The profile runs lag samples further at both ends, 129 samples from 84 to
    // 116 px, so that each derivative has both its neighbours.
    const double half = std::max(s.window_frac * r0, s.min_window_px);
    const int lag = std::max(1, static_cast<int>(std::lround(1.0 / s.step_px)));  // derivative over +-1 px
    const int n = static_cast<int>(std::ceil(2.0 * half / s.step_px)) + 1;
    const double t0 = r0 - half - lag * s.step_px;
    std::vector<double> profile(static_cast<std::size_t>(n + 2 * lag));
    std::vector<double> deriv(static_cast<std::size_t>(n));
    std::vector<cv::Point2d> pts;
    std::vector<double> strengths;
    pts.reserve(static_cast<std::size_t>(s.rays));
    for (int k = 0; k < s.rays; ++k) {
        const double a = 2.0 * std::numbers::pi * k / s.rays;
        const double ux = std::cos(a);
        const double uy = std::sin(a);
        bool inside = true;
        for (std::size_t j = 0; j < profile.size() && inside; ++j) {
            const double t = t0 + static_cast<double>(j) * s.step_px;
            const double x = cx0 + t * ux;
            const double y = cy0 + t * uy;
            // One sample outside the frame drops the whole ray; the profile is reused, so its
            // remainder would still hold the values of an earlier ray.
            inside = x >= 0 && y >= 0 && x < grey.cols - 1 && y < grey.rows - 1;
            if (inside) profile[j] = sample(grey, x, y);
        }
        if (!inside) continue;
        for (int j = 0; j < n; ++j) {
            const auto c = static_cast<std::size_t>(j + lag);
            const auto step = static_cast<std::size_t>(lag);
            deriv[static_cast<std::size_t>(j)] = profile[c + step] - profile[c - step];
        }
        const auto best = static_cast<int>(std::min_element(deriv.begin(), deriv.end()) - deriv.begin());
        // A minimum at either end lacks a neighbour for the parabola, and its true lowest point
        // may lie outside the window; a value of zero or more means that brightness never falls
        // along this ray.
        if (best == 0 || best == n - 1 || deriv[static_cast<std::size_t>(best)] >= 0) continue;
        const double ym = deriv[static_cast<std::size_t>(best - 1)];
        const double y0 = deriv[static_cast<std::size_t>(best)];
        const double yp = deriv[static_cast<std::size_t>(best + 1)];
        const double denom = ym - 2.0 * y0 + yp;
        // The vertex of the parabola, in sampling steps from best. For ym = -8, y0 = -10 and yp =
        // -9, denom is 3 and delta 1/6, a shift towards the steeper neighbour.
        const double delta = denom > 0 ? 0.5 * (ym - yp) / denom : 0.0;
        // Derivative 0 belongs to profile sample lag, hence the added lag.
        const double t = t0 + (best + lag + delta) * s.step_px;
        pts.emplace_back(cx0 + t * ux, cy0 + t * uy);
        strengths.push_back(-y0);
    }
    if (pts.empty()) return pts;
    // Rays that cross no limb (into an occluding moon, or dark throughout) only find noise: keep the
    // edges at least a third as steep as the steep ones.
    std::vector<double> sorted = strengths;
    std::sort(sorted.begin(), sorted.end());
    // The 90th percentile, not the maximum, so that a few extreme edges do not raise the bar for
    // the rest; of 720 edges it is the one at index 647.
    const double steep = sorted[static_cast<std::size_t>(0.9 * static_cast<double>(sorted.size() - 1))];
    std::vector<cv::Point2d> kept;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        if (strengths[i] >= steep / 3.0) kept.push_back(pts[i]);
    }
    return kept;
}

}  // namespace

std::optional<LimbFit> fit_limb(const cv::Mat& image, double cx0, double cy0, double r0,
                                const LimbSearch& search) {
    if (image.empty() || !(r0 > 0.0)) return std::nullopt;
    cv::Mat grey;
    if (image.channels() == 3) {
        cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    } else {
        grey = image;
    }
    // sample reads the rows as float, so pixels of any other depth must be converted first.
    grey.convertTo(grey, CV_32F);

    std::vector<cv::Point2d> pts = edge_points(grey, cx0, cy0, r0, search);
    if (static_cast<int>(pts.size()) < MIN_POINTS) return std::nullopt;
    auto start = fit_algebraic(pts);
    if (!start) return std::nullopt;
    Fit f = fit_geometric(pts, *start);

    // Trimming: edges of an occluding moon, a cloud or a branch lie off the limb's circle; drop points
    // beyond three robust standard deviations and refit until the set settles.
    std::vector<double> residuals;
    for (int round = 0; round < 8; ++round) {
        residuals.clear();
        for (const auto& p : pts) residuals.push_back(std::abs(std::hypot(p.x - f.cx, p.y - f.cy) - f.r));
        // The factor 1.4826 turns the median of absolute deviations into a standard deviation for
        // normally distributed errors; unlike a plain one it hardly reacts to the outliers being
        // sought.
        const double sigma = 1.4826 * median_of(residuals);
        // The floor of 0.25 px keeps a tight fit from trimming good points: a median residual of
        // 0.04 px gives a sigma of 0.059 and a limit of only 0.18 px without it.
        const double limit = std::max(3.0 * sigma, 0.25);
        std::vector<cv::Point2d> kept;
        for (std::size_t i = 0; i < pts.size(); ++i) {
            if (residuals[i] <= limit) kept.push_back(pts[i]);
        }
        if (static_cast<int>(kept.size()) < MIN_POINTS) return std::nullopt;
        // Settled means that this round dropped nothing. It has to be read before pts takes over
        // the kept points; dropped points never come back.
        const bool settled = kept.size() == pts.size();
        pts = std::move(kept);
        f = fit_geometric(pts, f);
        if (settled) break;
    }
    double sum2 = 0.0;
    for (const auto& p : pts) {
        const double e = std::hypot(p.x - f.cx, p.y - f.cy) - f.r;
        sum2 += e * e;
    }
    return LimbFit{f.cx, f.cy, f.r, static_cast<int>(pts.size()),
                   std::sqrt(sum2 / static_cast<double>(pts.size()))};
}

}  // namespace sun_align::verify
