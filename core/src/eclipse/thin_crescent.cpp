// Placing a thin crescent by its shape.
#include "eclipse/thin_crescent.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace sun_align::eclipse {
namespace {

// The seeing's blur of a limb, in pixels; a limb's position does not depend on it, only the fit's depth.
constexpr double blur_sigma = 1.0;
// Room around the band for the sky, and for the band's blur.
constexpr double margin_px = 6.0;

struct Sample {
    double x, y, value;
};

double disc_cover(double r_minus_dist) {
    return 0.5 * std::erfc(-r_minus_dist / (blur_sigma * std::sqrt(2.0)));
}

// Beyond this many blurs from a limb its cover is 0 or 1 to well below a grey level.
constexpr double flat_beyond = 5.0 * blur_sigma;

// The lit share of the pixel at (x, y) for a sun centred at c: the sun's blurred disc less the moon's.
// Most pixels lie well off both limbs, where no error function is needed.
double lit(double x, double y, cv::Point2d c, const CrescentShape& s) {
    const double to_sun_limb = s.sun_r - std::sqrt((x - c.x) * (x - c.x) + (y - c.y) * (y - c.y));
    if (to_sun_limb < -flat_beyond) return 0.0;
    const double mx = x - c.x - s.moon_offset.x, my = y - c.y - s.moon_offset.y;
    const double to_moon_limb = s.moon_r - std::sqrt(mx * mx + my * my);
    if (to_moon_limb > flat_beyond) return 0.0;
    const double sun = to_sun_limb > flat_beyond ? 1.0 : disc_cover(to_sun_limb);
    const double moon = to_moon_limb < -flat_beyond ? 0.0 : disc_cover(to_moon_limb);
    return std::max(0.0, sun - moon);
}

// The squared misfit of the crescent at c, sky level and brightness solved for by least squares.
double misfit(const std::vector<Sample>& samples, cv::Point2d c, const CrescentShape& s, double* level) {
    double n = 0, sl = 0, sll = 0, sv = 0, slv = 0, svv = 0;
    for (const Sample& p : samples) {
        const double l = lit(p.x, p.y, c, s);
        n += 1;
        sl += l;
        sll += l * l;
        sv += p.value;
        slv += l * p.value;
        svv += p.value * p.value;
    }
    const double det = n * sll - sl * sl;
    if (!(det > 1e-9)) return std::numeric_limits<double>::infinity();
    const double a = (n * slv - sl * sv) / det;  // the crescent's brightness above the sky
    const double b = (sv - a * sl) / n;
    if (level) *level = a;
    return svv - 2 * a * slv - 2 * b * sv + a * a * sll + 2 * a * b * sl + b * b * n;
}

// The squared misfit of the sky alone: what a crescent's fit is to explain.
double misfit_of_sky(const std::vector<Sample>& samples) {
    double n = 0, sv = 0, svv = 0;
    for (const Sample& p : samples) {
        n += 1;
        sv += p.value;
        svv += p.value * p.value;
    }
    return n > 0 ? svv - sv * sv / n : 0.0;
}

// The pixels (every `stride`-th row and column) that the band of a sun centred within `reach` of `c` can
// light, with the sky beside them.
std::vector<Sample> band_samples(const cv::Mat& grey, cv::Point2d c, const CrescentShape& s, double reach,
                                 int stride) {
    std::vector<Sample> out;
    const cv::Point2d moon = c + s.moon_offset;
    const double inner = s.sun_r - reach - cv::norm(s.moon_offset);
    const int x0 = std::max(0, static_cast<int>(std::floor(c.x - s.sun_r - reach)));
    const int x1 = std::min(grey.cols - 1, static_cast<int>(std::ceil(c.x + s.sun_r + reach)));
    const int y0 = std::max(0, static_cast<int>(std::floor(c.y - s.sun_r - reach)));
    const int y1 = std::min(grey.rows - 1, static_cast<int>(std::ceil(c.y + s.sun_r + reach)));
    for (int y = y0; y <= y1; y += stride) {
        const auto* row = grey.ptr<unsigned char>(y);
        for (int x = x0; x <= x1; x += stride) {
            const double ds = std::hypot(x - c.x, y - c.y);
            if (ds > s.sun_r + reach || ds < inner) continue;
            if (std::hypot(x - moon.x, y - moon.y) < s.moon_r - reach) continue;
            out.push_back({static_cast<double>(x), static_cast<double>(y), static_cast<double>(row[x])});
        }
    }
    return out;
}

// Fits from different starts that end this close are one crescent: the fine search's own reach.
constexpr double same_place_px = 1.0;

// The crescent's centre and the shape it was fitted with (the moon's radius is refined by the fit).
struct CrescentFit {
    cv::Point2d centre;
    CrescentShape shape;
};

std::optional<CrescentFit> fit_from(const cv::Mat& grey, cv::Point2d guess, const CrescentShape& shape,
                                    double search_px) {
    cv::Point2d best = guess;
    CrescentShape fitted = shape;
    std::vector<Sample> samples;
    double best_misfit = 0.0;
    // Coarse to fine over the centre; the misfit of a band is smooth at the scale of its blur. Each stage
    // looks at the pixels the band can cover within its span, with the sky beside it: the coarse ones at
    // every fourth and every other pixel, the fine ones at all around the band where those put it.
    const auto search_centre = [&](double step, double span, int stride) {
        samples = band_samples(grey, best, fitted, span + margin_px, stride);
        best_misfit = misfit(samples, best, fitted, nullptr);
        const cv::Point2d centre = best;
        const int k = static_cast<int>(std::round(span / step));
        for (int j = -k; j <= k; ++j) {
            for (int i = -k; i <= k; ++i) {
                const cv::Point2d c{centre.x + i * step, centre.y + j * step};
                if (cv::norm(c - guess) > search_px) continue;
                const double m = misfit(samples, c, fitted, nullptr);
                if (m < best_misfit) {
                    best_misfit = m;
                    best = c;
                }
            }
        }
    };
    search_centre(2.0, search_px, 4);
    if (samples.size() < 100) return std::nullopt;
    search_centre(0.5, 2.0, 2);
    search_centre(0.1, 0.3, 1);
    // The moon's radius comes from frames in which glare may have narrowed it a little; the band's inner
    // edge tells it here, and the centre follows.
    const double r_step = 0.002 * shape.moon_r;
    for (int k = -10; k <= 10; ++k) {
        CrescentShape trial = fitted;
        trial.moon_r = shape.moon_r + k * r_step;
        const double m = misfit(samples, best, trial, nullptr);
        if (m < best_misfit) {
            best_misfit = m;
            fitted = trial;
        }
    }
    search_centre(0.1, 0.2, 1);
    double level = 0.0;
    misfit(samples, best, fitted, &level);
    // A crescent stands out of the sky; a fit that ran to the edge of the search found none there.
    if (!(level > 8.0) || cv::norm(best - guess) > search_px - 1.0) return std::nullopt;
    return CrescentFit{best, fitted};
}

bool usable(const cv::Mat& grey, const CrescentShape& shape, double search_px) {
    return !grey.empty() && grey.type() == CV_8UC1 && shape.sun_r > 0.0 && shape.moon_r > 0.0 &&
           search_px > 0.0;
}

}  // namespace

std::optional<cv::Point2d> fit_thin_crescent(const cv::Mat& grey, cv::Point2d guess,
                                             const CrescentShape& shape, double search_px) {
    if (!usable(grey, shape, search_px)) return std::nullopt;
    if (const auto fit = fit_from(grey, guess, shape, search_px)) return fit->centre;
    return std::nullopt;
}

std::optional<cv::Point2d> fit_thin_crescent_among(const cv::Mat& grey,
                                                   const std::vector<cv::Point2d>& guesses,
                                                   const CrescentShape& shape, double search_px) {
    if (!usable(grey, shape, search_px)) return std::nullopt;
    std::vector<CrescentFit> fits;
    for (const cv::Point2d& guess : guesses) {
        if (auto fit = fit_from(grey, guess, shape, search_px)) fits.push_back(*fit);
    }
    if (fits.empty()) return std::nullopt;
    // Each fit was judged on the pixels around its own band; side by side they are judged on the same
    // pixels: those around every band found, with the sky between them.
    cv::Point2d mid{0.0, 0.0};
    double moon_r = fits.front().shape.moon_r;
    for (const CrescentFit& fit : fits) {
        mid += fit.centre * (1.0 / static_cast<double>(fits.size()));
        moon_r = std::min(moon_r, fit.shape.moon_r);
    }
    double reach = 0.0;
    for (const CrescentFit& fit : fits) reach = std::max(reach, cv::norm(fit.centre - mid));
    CrescentShape around = shape;
    around.moon_r = moon_r;
    const std::vector<Sample> samples = band_samples(grey, mid, around, reach + margin_px, 1);
    // What each fit explains of the light around the bands, beyond a flat sky.
    const double sky = misfit_of_sky(samples);
    std::vector<double> explained;
    for (const CrescentFit& fit : fits)
        explained.push_back(sky - misfit(samples, fit.centre, fit.shape, nullptr));
    const std::size_t best =
        static_cast<std::size_t>(std::max_element(explained.begin(), explained.end()) - explained.begin());
    // A crescent in the wrong place catches only the light where its band crosses the true one; when
    // another place explains half as much as the best, the frame does not tell which it shows.
    for (std::size_t k = 0; k < fits.size(); ++k) {
        if (k == best || cv::norm(fits[k].centre - fits[best].centre) < same_place_px) continue;
        if (!(explained[best] > 2.0 * explained[k])) return std::nullopt;
    }
    return fits[best].centre;
}

}  // namespace sun_align::eclipse
