// Rising edges along rays from the moon's centre, and the coarse circles they start from.
#include "eclipse/moon_limb.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "detection/subsample_peak.hpp"
#include "sun_align/circle_fit.hpp"
#include "sun_align/statistics.hpp"

namespace sun_align::eclipse {
namespace {

constexpr int min_edges = 16;
// As for the sun's limb: an edge counts when its step stands far above the noise.
constexpr double min_step_in_noise = 8.0;
constexpr double partial_coverage = 0.9;
constexpr std::size_t kept_edges_max = 2048;
// The moon must fill most of its circle; beads and their glare eat into it, a sunspot or a gap in cloud
// is rarely round.
constexpr double min_fill = 0.5;
// The ring of light must stand this many noise deviations above the disc on most of its circumference: a
// thin crescent lights only one side of the moon, the corona all of it.
constexpr double ring_step_in_noise = 8.0;
constexpr double ring_lit_share = 0.6;
constexpr int min_disc_area = 64;

double bilinear(const cv::Mat& g, double x, double y) {
    const int x0 = static_cast<int>(x);
    const int y0 = static_cast<int>(y);
    const double fx = x - x0;
    const double fy = y - y0;
    const uchar* r0 = g.ptr<uchar>(y0) + x0;
    const uchar* r1 = g.ptr<uchar>(y0 + 1) + x0;
    return (1.0 - fy) * ((1.0 - fx) * r0[0] + fx * r0[1]) + fy * ((1.0 - fx) * r1[0] + fx * r1[1]);
}

bool inside(const cv::Mat& g, double x, double y) {
    return x >= 0.0 && y >= 0.0 && x < g.cols - 1 && y < g.rows - 1;
}

struct Edge {
    cv::Point2f p;
    double height = 0.0;
    double fall_dist = std::numeric_limits<double>::infinity();  ///< to the nearest falling edge outward
    double hwhm = std::numeric_limits<double>::quiet_NaN();      ///< inner half width of the rise
};

// A falling edge this strong, relative to the moon's rise, moves the rise's steepest point when it lies
// within about three edge widths: the sun's limb behind a thin crescent.
constexpr double falling_fraction = 0.25;

// The steepest rise on one ray within [t_lo, t_hi], by a least-squares parabola through five samples of
// the derivative (a central difference over +-1 px) around its maximum.
std::optional<Edge> rising_edge(const cv::Mat& g, double cx, double cy, double ux, double uy, double t_lo,
                                double t_hi, double reach, double step, std::vector<double>& p,
                                std::vector<double>& d) {
    const int lag = std::max(1, static_cast<int>(std::lround(1.0 / step)));
    const double t0 = std::max(0.0, t_lo - reach - 2.0);
    const double t1 = t_hi + reach + 2.0;
    const int n = static_cast<int>(std::ceil((t1 - t0) / step)) + 1;
    if (n < 2 * lag + 8) return std::nullopt;
    if (!inside(g, cx + t0 * ux, cy + t0 * uy) || !inside(g, cx + t1 * ux, cy + t1 * uy)) return std::nullopt;
    p.resize(static_cast<std::size_t>(n));
    d.assign(static_cast<std::size_t>(n), 0.0);
    for (int j = 0; j < n; ++j) {
        const double t = std::min(t1, t0 + j * step);
        p[static_cast<std::size_t>(j)] = bilinear(g, cx + t * ux, cy + t * uy);
    }
    for (int j = lag; j < n - lag; ++j) {
        d[static_cast<std::size_t>(j)] =
            p[static_cast<std::size_t>(j + lag)] - p[static_cast<std::size_t>(j - lag)];
    }
    const auto index_of = [&](double t) { return static_cast<int>(std::lround((t - t0) / step)); };
    const int j_lo = std::max(lag + 2, index_of(t_lo));
    const int j_hi = std::min(n - lag - 3, index_of(t_hi));
    if (j_hi <= j_lo) return std::nullopt;
    int best = j_lo;
    for (int j = j_lo + 1; j <= j_hi; ++j) {
        if (d[static_cast<std::size_t>(j)] > d[static_cast<std::size_t>(best)]) best = j;
    }
    if (!(d[static_cast<std::size_t>(best)] > 0.0)) return std::nullopt;
    const double offset = detail::parabola_vertex_offset(d, best, detail::Extremum::maximum);
    const double te = t0 + (best + offset) * step;
    // Dark side: the level a little inside; bright side: the highest level within reach outside (the
    // corona falls again beyond its brightest ring).
    double dark = 0.0;
    int n_dark = 0;
    for (int j = std::max(0, index_of(te - reach)); j <= std::max(0, index_of(te - reach + 1.0)); ++j) {
        dark += p[static_cast<std::size_t>(j)];
        ++n_dark;
    }
    double bright = -std::numeric_limits<double>::infinity();
    for (int j = best; j <= std::min(n - 1, index_of(te + reach)); ++j) {
        bright = std::max(bright, p[static_cast<std::size_t>(j)]);
    }
    Edge e;
    e.p = cv::Point2f(static_cast<float>(cx + te * ux), static_cast<float>(cy + te * uy));
    e.height = bright - dark / std::max(1, n_dark);
    const double dmax = d[static_cast<std::size_t>(best)];
    for (int j = best - 1; j >= lag; --j) {
        const double v = d[static_cast<std::size_t>(j)];
        if (v <= 0.5 * dmax) {
            const double next = d[static_cast<std::size_t>(j + 1)];
            const double frac = (0.5 * dmax - v) / (next - v);
            e.hwhm = te - (t0 + (j + frac) * step);
            break;
        }
    }
    for (int j = best + 1; j < n - lag; ++j) {
        if (d[static_cast<std::size_t>(j)] <= -falling_fraction * dmax) {
            e.fall_dist = t0 + j * step - te;
            break;
        }
    }
    return e;
}

// Noise of single pixels from differences of horizontal neighbours on a ring (robust: the median).
double ring_noise(const cv::Mat& g, double cx, double cy, double radius) {
    std::vector<double> diffs;
    const int count = std::clamp(static_cast<int>(2.0 * std::numbers::pi * radius), 64, 8192);
    for (int k = 0; k < count; ++k) {
        const double a = 2.0 * std::numbers::pi * k / count;
        const int x = static_cast<int>(std::lround(cx + radius * std::cos(a)));
        const int y = static_cast<int>(std::lround(cy + radius * std::sin(a)));
        if (x < 0 || y < 0 || x + 1 >= g.cols || y >= g.rows) continue;
        diffs.push_back(std::abs(static_cast<double>(g.at<uchar>(y, x + 1)) - g.at<uchar>(y, x)));
    }
    if (diffs.size() < 32) return 0.5;
    const auto mid = diffs.begin() + static_cast<std::ptrdiff_t>(diffs.size() / 2);
    std::nth_element(diffs.begin(), mid, diffs.end());
    return std::max(0.5, MAD_TO_SIGMA * *mid / std::numbers::sqrt2);
}

std::vector<Edge> sample(const cv::Mat& g, const Circle& c, double band, double reach, double step,
                         double spacing, const std::optional<Circle>& within, double min_height, int& rays) {
    rays = std::clamp(static_cast<int>(2.0 * std::numbers::pi * c.r / spacing), 360, 4096);
    std::vector<Edge> out;
    std::vector<double> p, d;
    for (int k = 0; k < rays; ++k) {
        const double a = 2.0 * std::numbers::pi * (k + 0.5) / rays;
        auto e = rising_edge(g, c.cx, c.cy, std::cos(a), std::sin(a), std::max(1.0, c.r - band), c.r + band,
                             reach, step, p, d);
        if (!e || e->height < min_height) continue;
        if (within && std::hypot(e->p.x - within->cx, e->p.y - within->cy) > within->r - 3.0) continue;
        out.push_back(*e);
    }
    return out;
}

std::vector<cv::Point2f> points_of(const std::vector<Edge>& edges) {
    std::vector<cv::Point2f> pts;
    pts.reserve(edges.size());
    for (const auto& e : edges) pts.push_back(e.p);
    return pts;
}

// Coarse circles need only be found within the limb search's band: a frame of a few hundred pixels
// shows them well enough, whatever the camera.
constexpr double coarse_side_px = 400.0;

int coarse_factor(const cv::Mat& grey, int reduce_factor) {
    const double side = std::max(grey.cols, grey.rows);
    return std::max({1, reduce_factor, static_cast<int>(std::ceil(side / coarse_side_px))});
}

cv::Mat reduced(const cv::Mat& grey, int f) {
    if (f <= 1) return grey;
    cv::Mat small;
    cv::resize(grey, small, cv::Size(), 1.0 / f, 1.0 / f, cv::INTER_AREA);
    return small;
}

Circle to_full(const Circle& c, int f) {
    const double offset = (f - 1) / 2.0;
    return {c.cx * f + offset, c.cy * f + offset, c.r * f};
}

// The enclosed dark region at one brightness level, if one qualifies.
std::optional<Circle> enclosed_dark(const cv::Mat& small, double level) {
    cv::Mat dark;
    cv::threshold(small, dark, level, 255, cv::THRESH_BINARY_INV);
    const cv::Mat kernel(3, 3, CV_8U, cv::Scalar(1));
    cv::morphologyEx(dark, dark, cv::MORPH_CLOSE, kernel);
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(dark, labels, stats, centroids, 8, CV_32S);
    int best = -1;
    int best_area = 0;
    for (int i = 1; i < n; ++i) {
        const int x = stats.at<int>(i, cv::CC_STAT_LEFT);
        const int y = stats.at<int>(i, cv::CC_STAT_TOP);
        const int w = stats.at<int>(i, cv::CC_STAT_WIDTH);
        const int h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
        const int area = stats.at<int>(i, cv::CC_STAT_AREA);
        if (x == 0 || y == 0 || x + w >= small.cols || y + h >= small.rows) continue;
        if (area > best_area) {
            best = i;
            best_area = area;
        }
    }
    if (best < 0 || best_area < min_disc_area) return std::nullopt;
    const cv::Mat mask = labels == best;
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    if (contours.empty()) return std::nullopt;
    const auto& contour = *std::max_element(contours.begin(), contours.end(),
                                            [](const auto& a, const auto& b) { return a.size() < b.size(); });
    std::vector<cv::Point2d> pts;
    pts.reserve(contour.size());
    for (const auto& p : contour) pts.emplace_back(p.x, p.y);
    const auto c = robust_circle_fit(pts);
    if (!c || !(c->r > 3.0)) return std::nullopt;
    if (best_area < min_fill * std::numbers::pi * c->r * c->r) return std::nullopt;
    return c;
}

bool ringed_by_light(const cv::Mat& small, const Circle& c) {
    const double noise = ring_noise(small, c.cx, c.cy, 0.7 * c.r);
    std::vector<double> inside_levels, ring;
    const int count = std::clamp(static_cast<int>(2.0 * std::numbers::pi * c.r), 64, 4096);
    for (int k = 0; k < count; ++k) {
        const double a = 2.0 * std::numbers::pi * k / count;
        const double ux = std::cos(a), uy = std::sin(a);
        const double ri = 0.7 * c.r;
        const double ro = c.r + std::max(2.0, 0.04 * c.r);
        if (inside(small, c.cx + ri * ux, c.cy + ri * uy))
            inside_levels.push_back(bilinear(small, c.cx + ri * ux, c.cy + ri * uy));
        if (inside(small, c.cx + ro * ux, c.cy + ro * uy))
            ring.push_back(bilinear(small, c.cx + ro * ux, c.cy + ro * uy));
    }
    if (inside_levels.size() < 16 || ring.size() < static_cast<std::size_t>(count / 2)) return false;
    const double dark = upper_median(inside_levels);
    const auto lit = std::count_if(ring.begin(), ring.end(),
                                   [&](double v) { return v - dark >= ring_step_in_noise * noise; });
    return static_cast<double>(lit) >= ring_lit_share * static_cast<double>(count);
}

}  // namespace

cv::Mat grey_of(const cv::Mat& image) {
    if (image.channels() == 1) return image;
    cv::Mat grey;
    cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    return grey;
}

std::optional<LimbFit> fit_moon_limb(const cv::Mat& grey, const Circle& start, double search_px,
                                     const std::optional<Circle>& within) {
    if (grey.empty() || grey.type() != CV_8UC1) return std::nullopt;
    if (!(start.r > 2.0) || !std::isfinite(start.cx) || !std::isfinite(start.cy) || start.r > 1e6)
        return std::nullopt;
    const double band = std::max(8.0, search_px > 0.0 ? search_px : 0.1 * start.r);
    // The moon's own face (earthshine, or the sky behind a filter) shows the noise of the dark side.
    const double noise = ring_noise(grey, start.cx, start.cy, std::max(2.0, start.r - band - 4.0));
    const double min_height = min_step_in_noise * noise;

    int rays = 0;
    auto edges = sample(grey, start, band, 4.0, 0.5, 4.0, within, min_height, rays);
    auto fit = fit_limb_edges(points_of(edges), start);
    if (!fit) return std::nullopt;
    Circle c = fit->circle;
    if (std::hypot(c.cx - start.cx, c.cy - start.cy) > band || std::abs(c.r - start.r) > band)
        return std::nullopt;
    std::vector<double> widths;
    for (std::size_t i = 0; i < edges.size(); ++i) {
        if (fit->inlier[i] && std::isfinite(edges[i].hwhm)) widths.push_back(edges[i].hwhm);
    }
    const double edge_sigma =
        widths.empty() ? 1.0 : std::clamp(upper_median(widths) / 1.1774, 0.5, band / 3.0);
    // Second pass: every pixel of arc, finely sampled in a narrow band around the located limb.
    for (int round = 0; round < 2; ++round) {
        const auto all = sample(grey, c, 2.0 + 2.0 * edge_sigma, 3.0 * edge_sigma + 1.0, 0.25, 1.0, within,
                                min_height, rays);
        // A lit band thinner than three edge widths pulls the moon's edge inwards; keep the clean limb when
        // there is enough of it, else the best there is.
        for (const double widths_apart : {3.0, 2.0, 0.0}) {
            edges.clear();
            for (const auto& e : all) {
                if (e.fall_dist >= widths_apart * edge_sigma) edges.push_back(e);
            }
            if (edges.size() >= static_cast<std::size_t>(min_edges)) break;
        }
        fit = fit_limb_edges(points_of(edges), c);
        if (!fit) return std::nullopt;
        const double moved =
            std::hypot(fit->circle.cx - c.cx, fit->circle.cy - c.cy) + std::abs(fit->circle.r - c.r);
        c = fit->circle;
        if (moved < 0.5) break;
    }
    if (std::hypot(c.cx - start.cx, c.cy - start.cy) > band || std::abs(c.r - start.r) > band)
        return std::nullopt;
    LimbFit out;
    out.circle = c;
    out.sigma_px = fit->sigma_px;
    out.sigma_r = fit->sigma_r;
    out.n_edges = fit->n_inliers;
    out.coverage = static_cast<double>(fit->n_inliers) / std::max(1, rays);
    if (out.coverage < partial_coverage) {
        const std::size_t stride =
            (static_cast<std::size_t>(fit->n_inliers) + kept_edges_max - 1) / kept_edges_max;
        std::size_t seen = 0;
        for (std::size_t i = 0; i < edges.size(); ++i) {
            if (!fit->inlier[i]) continue;
            if (seen++ % stride == 0) out.edges.push_back(edges[i].p);
        }
    }
    if (out.n_edges < min_edges) return std::nullopt;
    return out;
}

std::optional<Circle> find_dark_disc(const cv::Mat& grey, int reduce_factor) {
    if (grey.empty() || grey.type() != CV_8UC1) return std::nullopt;
    const int f = coarse_factor(grey, reduce_factor);
    cv::Mat small = reduced(grey, f);
    cv::GaussianBlur(small, small, cv::Size(5, 5), 0);
    cv::Mat scratch;
    const double otsu = cv::threshold(small, scratch, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    double low = 0.0;
    cv::minMaxLoc(small, &low);
    // A bright bead or a saturated prominence lifts Otsu's level above a faint inner corona: the ring of
    // light closes only at a lower level.
    for (const double share : {1.0, 0.5, 0.25, 0.125, 0.0625, 0.03125}) {
        const double level = low + share * (otsu - low);
        if (level - low < 2.0) break;
        const auto c = enclosed_dark(small, level);
        if (c && ringed_by_light(small, *c)) return to_full(*c, f);
    }
    return std::nullopt;
}

std::optional<Circle> covered_part_circle(const cv::Mat& grey, const Circle& sun, int reduce_factor) {
    if (grey.empty() || grey.type() != CV_8UC1 || !(sun.r > 4.0)) return std::nullopt;
    const int f = coarse_factor(grey, reduce_factor);
    const cv::Mat small = reduced(grey, f);
    const double offset = (f - 1) / 2.0;
    const double scx = (sun.cx - offset) / f;
    const double scy = (sun.cy - offset) / f;
    const double sr = sun.r / f - 2.0;
    if (sr < 4.0) return std::nullopt;
    // Levels of the sun's disc: the photosphere is its brightest part, the moon its darkest.
    std::vector<double> levels;
    const int x0 = std::max(1, static_cast<int>(scx - sr)),
              x1 = std::min(small.cols - 2, static_cast<int>(scx + sr));
    const int y0 = std::max(1, static_cast<int>(scy - sr)),
              y1 = std::min(small.rows - 2, static_cast<int>(scy + sr));
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            if ((x - scx) * (x - scx) + (y - scy) * (y - scy) < sr * sr)
                levels.push_back(small.at<uchar>(y, x));
        }
    }
    if (levels.size() < 64) return std::nullopt;
    std::sort(levels.begin(), levels.end());
    // Near contact the photosphere is a sliver of the disc: its level is the disc's brightest.
    const double dark = levels[levels.size() / 50];
    const double bright = levels.back();
    if (bright - dark < 16.0) return std::nullopt;
    const double mid = 0.5 * (dark + bright);
    std::vector<cv::Point2d> pts;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            if ((x - scx) * (x - scx) + (y - scy) * (y - scy) >= sr * sr || small.at<uchar>(y, x) >= mid)
                continue;
            const bool by_light = small.at<uchar>(y, x - 1) >= mid || small.at<uchar>(y, x + 1) >= mid ||
                                  small.at<uchar>(y - 1, x) >= mid || small.at<uchar>(y + 1, x) >= mid;
            if (by_light) pts.emplace_back(x, y);
        }
    }
    if (pts.size() < 16) return std::nullopt;
    // The moon's disc is about as large as the sun's. A short arc does not show its radius: then the
    // arc's centre at the sun's radius is the start.
    if (const auto c = robust_circle_fit(pts); c && std::isfinite(c->r)) {
        const Circle full = to_full(*c, f);
        if (full.r > 0.85 * sun.r && full.r < 1.2 * sun.r) return full;
    }
    const cv::Point2d centre = refine_center_fixed_radius(pts, scx, scy, sun.r / f);
    if (!std::isfinite(centre.x) || !std::isfinite(centre.y)) return std::nullopt;
    return to_full(Circle{centre.x, centre.y, sun.r / f}, f);
}

bool is_photosphere_limb(const cv::Mat& grey, const Circle& sun) {
    if (grey.empty() || grey.type() != CV_8UC1 || !(sun.r > 8.0)) return false;
    // The lit band's peak a little inside the limb, against the level a few edge widths outside it: a
    // crescent near contact is only a few pixels wide, and its fitted limb may be a pixel off.
    constexpr double inner_reach = 8.0;
    constexpr double outer_gap = 4.0;
    double sky = 0.0;
    cv::minMaxLoc(grey, &sky);
    std::vector<double> inner, outer;
    const int count = std::clamp(static_cast<int>(2.0 * std::numbers::pi * sun.r / 2.0), 64, 4096);
    for (int k = 0; k < count; ++k) {
        const double a = 2.0 * std::numbers::pi * k / count;
        const double ux = std::cos(a), uy = std::sin(a);
        const double xo = sun.cx + (sun.r + outer_gap) * ux, yo = sun.cy + (sun.r + outer_gap) * uy;
        const double xi = sun.cx + (sun.r - inner_reach) * ux, yi = sun.cy + (sun.r - inner_reach) * uy;
        if (!inside(grey, xi, yi) || !inside(grey, xo, yo)) continue;
        double peak = 0.0;
        for (double t = sun.r - inner_reach; t <= sun.r; t += 0.5) {
            peak = std::max(peak, bilinear(grey, sun.cx + t * ux, sun.cy + t * uy));
        }
        inner.push_back(peak);
        outer.push_back(bilinear(grey, xo, yo));
    }
    if (inner.size() < 16) return false;
    // Only where the limb is lit (a crescent's outer edge): the brighter half of the peaks.
    const double half = upper_median(inner);
    std::vector<double> ratios;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] < half || inner[i] - sky < 8.0) continue;
        ratios.push_back((outer[i] - sky) / (inner[i] - sky));
    }
    if (ratios.size() < 8) return false;
    return upper_median(ratios) < 0.3;
}

}  // namespace sun_align::eclipse
