// Sub-pixel limb edges along rays from a coarse centre, and the two-pass refinement of the limb circle.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

#include "detection/subsample_peak.hpp"
#include "sun_align/precise_limb.hpp"
#include "sun_align/statistics.hpp"

namespace sun_align {
namespace {

constexpr int min_edges = 16;
// An edge counts when its step stands this many noise deviations above the sky: far beyond what the
// steepest fall on a ray through noise alone reaches.
constexpr double min_step_in_noise = 8.0;
// A rising edge (the inner side of a lit band) this strong, relative to the limb's fall, moves the limb's
// steepest point when it lies within about three edge widths.
constexpr double rising_fraction = 0.25;
constexpr double partial_coverage = 0.9;
constexpr std::size_t kept_edges_max = 2048;

// Brightness at a sub-pixel position by bilinear interpolation, as grey (the weights of cv::cvtColor).
class GreySampler {
  public:
    explicit GreySampler(const cv::Mat& image) : img_(image), channels_(image.channels()) {}

    bool inside(double x, double y) const {
        return x >= 0.0 && y >= 0.0 && x < img_.cols - 1 && y < img_.rows - 1;
    }

    float pixel(int x, int y) const {
        const uchar* p = img_.ptr<uchar>(y) + static_cast<std::ptrdiff_t>(x) * channels_;
        if (channels_ == 1) return p[0];
        return 0.114f * p[0] + 0.587f * p[1] + 0.299f * p[2];
    }

    float at(double x, double y) const {
        const int x0 = static_cast<int>(x);
        const int y0 = static_cast<int>(y);
        const float fx = static_cast<float>(x - x0);
        const float fy = static_cast<float>(y - y0);
        const float top = (1.0f - fx) * pixel(x0, y0) + fx * pixel(x0 + 1, y0);
        const float bottom = (1.0f - fx) * pixel(x0, y0 + 1) + fx * pixel(x0 + 1, y0 + 1);
        return (1.0f - fy) * top + fy * bottom;
    }

    int cols() const { return img_.cols; }
    int rows() const { return img_.rows; }

  private:
    const cv::Mat& img_;
    int channels_;
};

struct RayEdge {
    cv::Point2f p;
    double height = 0.0;  ///< bright level inside minus the sky level outside
    double rise_dist = std::numeric_limits<double>::infinity();  ///< to the nearest rising edge inward
    double hwhm = std::numeric_limits<double>::quiet_NaN();      ///< outer half width of the fall
    /// The limb darkening seen on this ray (see LimbFit::darkening); NaN where the lit side is too narrow.
    double darkening = std::numeric_limits<double>::quiet_NaN();
};

struct RaySearch {
    double t_lo = 0.0, t_hi = 0.0;  ///< where the edge may lie, distance from the centre
    double inner_reach = 4.0;  ///< how far inside the edge to look for the bright level and a rising edge
    double outer_reach = 4.0;  ///< where outside the edge the sky level is taken
    double step = 0.25;
    double slope_depth = 0.0;  ///< where inside the edge the darkening is read, beyond its blur; 0: not read
};

// The darkening is read as the mean slope over this span beyond slope_depth; a lit band must reach this
// far beyond it again, clear of any rising edge, for the ray to tell it.
constexpr double slope_span = 2.0;
constexpr double slope_clearance = 1.0;

// Near the limb every law of limb darkening rises like the square root of the depth below the limb, so
// that the slope at depth t is c / sqrt(t): c from the mean slope between two depths beyond the edge's
// blur, relative to the edge's height. NaN when the samples do not reach, or a rising edge (the moon's
// limb, the terminator) lies within them: its fall inwards would be taken for the body's.
double ray_darkening(const std::vector<float>& p, const std::vector<float>& d, double t0, const RaySearch& s,
                     double te, double dmin) {
    const double t1 = s.slope_depth;
    const double t2 = t1 + slope_span;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const int lag = std::max(1, static_cast<int>(std::lround(1.0 / s.step)));
    const auto index_of = [&](double t) { return static_cast<int>(std::lround((t - t0) / s.step)); };
    const int far = index_of(te - t2 - slope_clearance);
    const int near = index_of(te - t1 + slope_clearance);
    if (far < lag || near >= static_cast<int>(p.size()) - lag) return nan;
    for (int j = far; j <= near; ++j) {
        if (d[static_cast<std::size_t>(j)] > -rising_fraction * dmin) return nan;
    }
    // Each level the mean of a pixel's worth of samples, against the noise.
    const auto level = [&](double t) {
        const int j = index_of(t);
        double sum = 0.0;
        for (int k = j - lag / 2; k <= j + lag / 2; ++k) sum += p[static_cast<std::size_t>(k)];
        return sum / (2 * (lag / 2) + 1);
    };
    const double mean_slope = (level(te - t2) - level(te - t1)) / (t2 - t1);
    const double c = mean_slope * (t2 - t1) / (2.0 * (std::sqrt(t2) - std::sqrt(t1)));
    // The step at the limb itself: the level at depth t1 less the rise 2 c sqrt(t1) up to it.
    const double step = level(te - t1) - 2.0 * c * std::sqrt(t1) - level(te + s.outer_reach);
    return step > 0.0 ? c / step : nan;
}

// The steepest fall of brightness on one ray, located by a least-squares parabola through five samples of
// the derivative (a central difference over +-1 px) around its minimum.
std::optional<RayEdge> measure_ray(const GreySampler& g, double cx, double cy, double ux, double uy,
                                   const RaySearch& s, std::vector<float>& p, std::vector<float>& d) {
    const int lag = std::max(1, static_cast<int>(std::lround(1.0 / s.step)));
    const double t0 = std::max(0.0, s.t_lo - s.inner_reach - 2.0);
    const double t1 = s.t_hi + s.outer_reach + 2.0;
    const int n = static_cast<int>(std::ceil((t1 - t0) / s.step)) + 1;
    if (n < 2 * lag + 8) return std::nullopt;
    // Rays that leave the frame see a clipped limb, or none.
    if (!g.inside(cx + t0 * ux, cy + t0 * uy) ||
        !g.inside(cx + (t0 + (n - 1) * s.step) * ux, cy + (t0 + (n - 1) * s.step) * uy)) {
        return std::nullopt;
    }
    p.resize(static_cast<std::size_t>(n));
    d.assign(static_cast<std::size_t>(n), 0.0f);
    for (int j = 0; j < n; ++j) {
        const double t = t0 + j * s.step;
        p[static_cast<std::size_t>(j)] = g.at(cx + t * ux, cy + t * uy);
    }
    for (int j = lag; j < n - lag; ++j) {
        d[static_cast<std::size_t>(j)] =
            p[static_cast<std::size_t>(j + lag)] - p[static_cast<std::size_t>(j - lag)];
    }
    const auto index_of = [&](double t) { return static_cast<int>(std::lround((t - t0) / s.step)); };
    const int j_lo = std::max(lag + 2, index_of(s.t_lo));
    const int j_hi = std::min(n - lag - 3, index_of(s.t_hi));
    if (j_hi <= j_lo) return std::nullopt;
    int best = j_lo;
    for (int j = j_lo + 1; j <= j_hi; ++j) {
        if (d[static_cast<std::size_t>(j)] < d[static_cast<std::size_t>(best)]) best = j;
    }
    const double dmin = d[static_cast<std::size_t>(best)];
    if (!(dmin < 0.0)) return std::nullopt;  // the bright side must face the centre
    const double offset = detail::parabola_vertex_offset(d, best, detail::Extremum::minimum);
    const double te = t0 + (best + offset) * s.step;

    RayEdge e;
    e.p = cv::Point2f(static_cast<float>(cx + te * ux), static_cast<float>(cy + te * uy));
    // Outer half width of the fall.
    for (int j = best + 1; j < n - lag; ++j) {
        const double v = d[static_cast<std::size_t>(j)];
        if (v >= 0.5 * dmin) {
            const double prev = d[static_cast<std::size_t>(j - 1)];
            const double frac = (0.5 * dmin - prev) / (v - prev);
            e.hwhm = (j - 1 + frac) * s.step + t0 - te;
            break;
        }
    }
    // The nearest rising edge inward: the moon's edge or the terminator behind a thin lit band.
    for (int j = best - 1; j >= lag; --j) {
        if (d[static_cast<std::size_t>(j)] >= -rising_fraction * dmin) {
            e.rise_dist = te - (t0 + j * s.step);
            break;
        }
    }
    float inner = -std::numeric_limits<float>::infinity();
    for (int j = std::max(0, index_of(te - s.inner_reach)); j <= best; ++j) {
        inner = std::max(inner, p[static_cast<std::size_t>(j)]);
    }
    double outer = 0.0;
    int n_outer = 0;
    for (int j = index_of(te + s.outer_reach - 1.0); j <= index_of(te + s.outer_reach) && j < n; ++j) {
        outer += p[static_cast<std::size_t>(j)];
        ++n_outer;
    }
    if (n_outer == 0) return std::nullopt;
    e.height = inner - outer / n_outer;
    if (s.slope_depth > 0.0 && e.height > 0.0) e.darkening = ray_darkening(p, d, t0, s, te, dmin);
    return e;
}

// Noise of single pixels from the differences of horizontal neighbours on a ring around the centre.
double ring_noise(const GreySampler& g, double cx, double cy, double radius) {
    std::vector<double> diffs;
    if (radius > 1.0) {
        const int count = std::clamp(static_cast<int>(2.0 * std::numbers::pi * radius), 64, 8192);
        for (int k = 0; k < count; ++k) {
            const double a = 2.0 * std::numbers::pi * k / count;
            const int x = static_cast<int>(std::lround(cx + radius * std::cos(a)));
            const int y = static_cast<int>(std::lround(cy + radius * std::sin(a)));
            if (x < 0 || y < 0 || x + 1 >= g.cols() || y >= g.rows()) continue;
            diffs.push_back(std::abs(g.pixel(x + 1, y) - g.pixel(x, y)));
        }
    }
    if (diffs.size() < 32) return std::numeric_limits<double>::quiet_NaN();
    // A difference of two pixels has sqrt(2) times their deviation; 8-bit levels add at least ~0.3.
    return std::max(0.5, MAD_TO_SIGMA * upper_median(std::move(diffs)) / std::numbers::sqrt2);
}

struct Pass {
    std::vector<RayEdge> edges;
    int rays = 0;  ///< all rays of the circle, those leaving the frame included
};

// Rays `spacing_px` apart along the circle, but no more than `max_rays`: beyond a few thousand edge points
// the centre's statistical error is far below the edges' systematic ones, and the time is not.
// On a small body at least `min_rays`, so that a short arc still gets enough of them.
Pass sample_edges(const GreySampler& g, const Circle& c, double spacing_px, int min_rays, int max_rays,
                  const RaySearch& s) {
    Pass out;
    out.rays = std::clamp(static_cast<int>(2.0 * std::numbers::pi * c.r / spacing_px), min_rays, max_rays);
    std::vector<float> p, d;
    for (int k = 0; k < out.rays; ++k) {
        const double a = 2.0 * std::numbers::pi * (k + 0.5) / out.rays;
        if (auto e = measure_ray(g, c.cx, c.cy, std::cos(a), std::sin(a), s, p, d)) out.edges.push_back(*e);
    }
    return out;
}

std::vector<cv::Point2f> points_of(const std::vector<RayEdge>& edges) {
    std::vector<cv::Point2f> pts;
    pts.reserve(edges.size());
    for (const auto& e : edges) pts.push_back(e.p);
    return pts;
}

bool within_band(const Circle& c, const Circle& start, double band) {
    return !(std::hypot(c.cx - start.cx, c.cy - start.cy) > band || std::abs(c.r - start.r) > band);
}

// The noise of the sky just outside the band, else just inside it, else a guess.
double limb_noise(const GreySampler& g, const Circle& start, double band) {
    double noise = ring_noise(g, start.cx, start.cy, start.r + band + 4.0);
    if (std::isnan(noise)) noise = ring_noise(g, start.cx, start.cy, start.r - band - 4.0);
    if (std::isnan(noise)) noise = 0.5;
    return noise;
}

struct Located {
    Circle circle;
    double edge_sigma = 0.0;  ///< the width of the limb's fall
};

// Pass 1 locates the limb in a wide band around the coarse circle, on sparse rays. The width of the
// limb's fall (seeing, focus, the derivative's own +-1 px) sets how close another edge may come and how
// wide the second band must be.
std::optional<Located> locate_limb(const GreySampler& g, const Circle& start, double band,
                                   double min_height) {
    RaySearch wide;
    wide.t_lo = std::max(1.0, start.r - band);
    wide.t_hi = start.r + band;
    wide.step = 0.5;
    Pass first = sample_edges(g, start, 4.0, 360, 1024, wide);
    std::erase_if(first.edges, [&](const RayEdge& e) { return e.height < min_height; });
    const auto located = fit_limb_edges(points_of(first.edges), start);
    if (!located || !within_band(located->circle, start, band)) return std::nullopt;
    std::vector<double> widths;
    for (std::size_t i = 0; i < first.edges.size(); ++i) {
        if (located->inlier[i] && std::isfinite(first.edges[i].hwhm)) widths.push_back(first.edges[i].hwhm);
    }
    return Located{located->circle, std::clamp(upper_median(widths) / 1.1774, 0.5, band / 3.0)};
}

// How many edge widths from a rising edge the limb's edges are kept: clear of it, its fall is the limb's
// own and its width the blur's.
constexpr double clear_widths = 2.0;

// Cusps: a lit band thinner than three edge widths pulls its limb outwards; thinner than two, far. Keeps
// the clean limb when there is enough of it, else the best there is; `clear` tells whether that is
// clean.
std::vector<RayEdge> clean_limb(const std::vector<RayEdge>& edges, double edge_sigma, bool& clear) {
    std::vector<RayEdge> kept;
    for (const double widths_apart : {3.0, clear_widths, 0.0}) {
        kept.clear();
        for (const auto& e : edges) {
            if (e.rise_dist >= widths_apart * edge_sigma) kept.push_back(e);
        }
        clear = widths_apart >= clear_widths;
        if (kept.size() >= static_cast<std::size_t>(min_edges)) break;
    }
    return kept;
}

struct Measured {
    EdgeFit fit;
    std::vector<RayEdge> kept;  ///< the edges fitted, in the order of fit.inlier
    bool clear = false;         ///< the edges lie clear of any rising edge
    int rays = 0;
};

// Pass 2: every pixel of arc, finely sampled in a narrow band around the located limb, once more around
// the new circle when it moved.
std::optional<Measured> measure_limb(const GreySampler& g, Circle c, double edge_sigma, double min_height) {
    Measured m;
    for (int round = 0; round < 2; ++round) {
        RaySearch narrow;
        narrow.t_lo = std::max(1.0, c.r - (2.0 + 2.0 * edge_sigma));
        narrow.t_hi = c.r + 2.0 + 2.0 * edge_sigma;
        narrow.inner_reach = 3.0 * edge_sigma + 1.0;
        narrow.outer_reach = 3.0 * edge_sigma + 1.0;
        narrow.step = 0.25;
        narrow.slope_depth = 2.0 * edge_sigma + 1.0;
        Pass second = sample_edges(g, c, 1.0, 360, 4096, narrow);
        m.rays = second.rays;
        std::erase_if(second.edges, [&](const RayEdge& e) { return e.height < min_height; });
        m.kept = clean_limb(second.edges, edge_sigma, m.clear);
        auto fit = fit_limb_edges(points_of(m.kept), c);
        if (!fit) return std::nullopt;
        const double moved =
            std::hypot(fit->circle.cx - c.cx, fit->circle.cy - c.cy) + std::abs(fit->circle.r - c.r);
        c = fit->circle;
        m.fit = std::move(*fit);
        if (moved < 0.5) break;
    }
    return m;
}

// The result, with a thinned-out share of the inlying edges when the limb covers too little of the circle
// for the centre alone to be trusted.
LimbFit limb_fit_of(const Measured& m, double edge_sigma) {
    const EdgeFit& fit = m.fit;
    LimbFit out;
    out.circle = fit.circle;
    // A band thinner than two edge widths widens the fall by its own narrowness.
    out.edge_sigma = m.clear ? edge_sigma : 0.0;
    std::vector<double> darkening;
    for (std::size_t i = 0; i < m.kept.size(); ++i) {
        if (fit.inlier[i] && std::isfinite(m.kept[i].darkening)) darkening.push_back(m.kept[i].darkening);
    }
    out.darkening_rays = static_cast<int>(darkening.size());
    if (!darkening.empty()) out.darkening = median(darkening);
    out.sigma_px = fit.sigma_px;
    out.sigma_r = fit.sigma_r;
    out.n_edges = fit.n_inliers;
    out.coverage = static_cast<double>(fit.n_inliers) / std::max(1, m.rays);
    if (out.coverage < partial_coverage) {
        const std::size_t stride =
            (static_cast<std::size_t>(fit.n_inliers) + kept_edges_max - 1) / kept_edges_max;
        std::size_t seen = 0;
        for (std::size_t i = 0; i < m.kept.size(); ++i) {
            if (!fit.inlier[i]) continue;
            if (seen++ % stride == 0) out.edges.push_back(m.kept[i].p);
        }
    }
    return out;
}

}  // namespace

std::optional<LimbFit> refine_limb(const cv::Mat& image, const Circle& start, double search_px) {
    if (image.empty() || image.depth() != CV_8U || (image.channels() != 1 && image.channels() != 3)) {
        return std::nullopt;
    }
    if (!(start.r > 2.0) || !std::isfinite(start.cx) || !std::isfinite(start.cy) || start.r > 1e6)
        return std::nullopt;
    const GreySampler g(image);
    const double band = std::max(8.0, search_px > 0.0 ? search_px : 0.1 * start.r);
    const double min_height = min_step_in_noise * limb_noise(g, start, band);
    const auto located = locate_limb(g, start, band, min_height);
    if (!located) return std::nullopt;
    const auto measured = measure_limb(g, located->circle, located->edge_sigma, min_height);
    if (!measured || !within_band(measured->fit.circle, start, band)) return std::nullopt;
    return limb_fit_of(*measured, located->edge_sigma);
}

}  // namespace sun_align
