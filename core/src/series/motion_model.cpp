// Motion trend of a series: running median of the per-frame steps, integrated, with lasting shifts found
// as breaks after which the detections agree on a new level.
#include "series/motion_model.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "sun_align/statistics.hpp"

namespace sun_align::detail {
namespace {

// Steps each side of a pair that the running median of the velocity looks at: wide enough that a cloud or
// a horizon over a few frames stays a minority, narrow enough to follow the slow curve of a day's path.
constexpr std::size_t VELOCITY_HALF_WINDOW = 7;
// Frames after a break that must agree on the new level for it to count as a lasting shift; one of them
// may disagree. Near the end of the series fewer will do, but at least BREAK_LEAST, all agreeing.
constexpr std::size_t BREAK_RUN = 8;
constexpr std::size_t BREAK_LEAST = 4;

struct Detection {
    std::size_t frame;
    double cx;
    double cy;
    double r;
};

double distance(double ax, double ay, double bx, double by) { return std::hypot(bx - ax, by - ay); }

double gap(const Detection& a, const Detection& b) { return static_cast<double>(b.frame - a.frame); }

// Median of values[lo..hi], both included.
double median_of(const std::vector<double>& values, std::size_t lo, std::size_t hi) {
    return median(std::vector<double>(values.begin() + static_cast<std::ptrdiff_t>(lo),
                                      values.begin() + static_cast<std::ptrdiff_t>(hi) + 1));
}

// Siegel's repeated-median slope of values over times in [lo..hi]: for each point the median of its slopes
// to all others, then the median of those. Half the points may be wild without moving it.
double repeated_median_slope(const std::vector<double>& times, const std::vector<double>& values,
                             std::size_t lo, std::size_t hi) {
    std::vector<double> per_point;
    std::vector<double> slopes;
    for (std::size_t a = lo; a <= hi; ++a) {
        slopes.clear();
        for (std::size_t b = lo; b <= hi; ++b) {
            if (times[b] != times[a]) slopes.push_back((values[b] - values[a]) / (times[b] - times[a]));
        }
        if (!slopes.empty()) per_point.push_back(median(slopes));
    }
    return per_point.empty() ? 0.0 : median(std::move(per_point));
}

// Per point, the median of the values in a window around it (of width 2 * VELOCITY_HALF_WINDOW + 1, kept
// at the ends of the series). A plain median, not a line: a horizon over the last frames would tilt a line.
std::vector<double> running_median(const std::vector<double>& values) {
    const std::size_t m = values.size();
    const std::size_t width = std::min(m, 2 * VELOCITY_HALF_WINDOW + 1);
    std::vector<double> out(m, 0.0);
    for (std::size_t j = 0; j < m; ++j) {
        const std::size_t lo = std::min(j > VELOCITY_HALF_WINDOW ? j - VELOCITY_HALF_WINDOW : 0, m - width);
        out[j] = median_of(values, lo, lo + width - 1);
    }
    return out;
}

// Median distance between points of (xs, ys) up to STEP_REACH places apart. Around the trend the scatter
// of one detection is independent of the next one's, so a point's farther neighbours tell the same typical
// step as the nearest one, and three times the pairs steady the median of a short series.
constexpr std::size_t STEP_REACH = 3;
double median_step(const std::vector<double>& xs, const std::vector<double>& ys) {
    std::vector<double> steps;
    steps.reserve(xs.size() * STEP_REACH);
    for (std::size_t j = 1; j < xs.size(); ++j) {
        for (std::size_t k = j >= STEP_REACH ? j - STEP_REACH : 0; k < j; ++k) {
            steps.push_back(distance(xs[k], ys[k], xs[j], ys[j]));
        }
    }
    return median(std::move(steps));
}

// Finds lasting shifts in the residuals (rx, ry), takes each out of the residuals from its break on, and
// adds to (shift_x, shift_y), per detection, what the trend must add; on a break's own frame half of it. A
// large shift's first frame then stands out and is rejected, as the first frame of any lasting change is,
// while a small one is taken; the frame the camera was knocked in is often smeared anyway.
void add_breaks(std::vector<double>& rx, std::vector<double>& ry, double limit, std::vector<double>& shift_x,
                std::vector<double>& shift_y) {
    const std::size_t m = rx.size();
    std::vector<double> half_x(m, 0.0);
    std::vector<double> half_y(m, 0.0);
    for (std::size_t j = 1; j < m; ++j) {
        const std::size_t hi = std::min(m - 1, j + BREAK_RUN - 1);
        const std::size_t run = hi - j + 1;
        if (run < BREAK_LEAST) break;
        const double mrx = median_of(rx, j, hi);
        const double mry = median_of(ry, j, hi);
        if (distance(rx[j], ry[j], mrx, mry) > limit) continue;
        if (distance(rx[j - 1], ry[j - 1], mrx, mry) <= limit) continue;
        std::size_t agreeing = 0;
        for (std::size_t k = j; k <= hi; ++k) {
            if (distance(rx[k], ry[k], mrx, mry) <= limit) ++agreeing;
        }
        if (agreeing + (run >= BREAK_RUN ? 1 : 0) < run) continue;
        const std::size_t lo = j >= BREAK_RUN ? j - BREAK_RUN : 0;
        const double jump_x = mrx - median_of(rx, lo, j - 1);
        const double jump_y = mry - median_of(ry, lo, j - 1);
        if (std::hypot(jump_x, jump_y) <= limit) continue;
        for (std::size_t k = j; k < m; ++k) {
            rx[k] -= jump_x;
            ry[k] -= jump_y;
            shift_x[k] += jump_x;
            shift_y[k] += jump_y;
        }
        half_x[j] = 0.5 * jump_x;
        half_y[j] = 0.5 * jump_y;
    }
    for (std::size_t j = 0; j < m; ++j) {
        shift_x[j] -= half_x[j];
        shift_y[j] -= half_y[j];
    }
}

// A pair of coordinate series, one value per detection.
struct Track {
    std::vector<double> x;
    std::vector<double> y;
};

std::vector<Detection> usable_detections(const std::vector<std::optional<Circle>>& detections) {
    std::vector<Detection> det;
    for (std::size_t i = 0; i < detections.size(); ++i) {
        if (detections[i] && usable(*detections[i])) {
            det.push_back({i, detections[i]->cx, detections[i]->cy, detections[i]->r});
        }
    }
    return det;
}

// The median distance per frame between consecutive detections.
double median_frame_step(const std::vector<Detection>& det) {
    std::vector<double> per_frame;
    for (std::size_t j = 1; j < det.size(); ++j) {
        per_frame.push_back(distance(det[j - 1].cx, det[j - 1].cy, det[j].cx, det[j].cy) /
                            gap(det[j - 1], det[j]));
    }
    return median(per_frame);
}

double median_radius(const std::vector<Detection>& det) {
    std::vector<double> radii;
    for (const auto& d : det) radii.push_back(d.r);
    return median(std::move(radii));
}

// Velocity of every pair of consecutive detections (index j for the pair j - 1, j), then its running
// median over a window of pairs that keeps its width at the ends of the series.
Track running_velocity(const std::vector<Detection>& det) {
    const std::size_t m = det.size();
    std::vector<double> ux(m, 0.0);
    std::vector<double> uy(m, 0.0);
    std::vector<double> ut(m, 0.0);
    for (std::size_t j = 1; j < m; ++j) {
        ux[j] = (det[j].cx - det[j - 1].cx) / gap(det[j - 1], det[j]);
        uy[j] = (det[j].cy - det[j - 1].cy) / gap(det[j - 1], det[j]);
        ut[j] = 0.5 * static_cast<double>(det[j - 1].frame + det[j].frame);
    }
    const std::size_t width = std::min(m - 1, 2 * VELOCITY_HALF_WINDOW + 1);
    Track v{std::vector<double>(m, 0.0), std::vector<double>(m, 0.0)};
    for (std::size_t j = 1; j < m; ++j) {
        const std::size_t lo = std::min(
            std::max<std::size_t>(j > VELOCITY_HALF_WINDOW ? j - VELOCITY_HALF_WINDOW : 1, 1), m - width);
        const std::size_t hi = lo + width - 1;
        v.x[j] = median_of(ux, lo, hi);
        v.y[j] = median_of(uy, lo, hi);
        // Off the window's middle (near the ends) the median belongs to the middle, not to this pair: carry
        // it over with the change of velocity over twice the window, so that a path whose speed changes is
        // followed there too, while a few wild steps at the very end cannot tilt it.
        const double off_middle = ut[j] - median_of(ut, lo, hi);
        if (off_middle != 0.0) {
            const std::size_t wide = std::min(m - 1, 2 * width);
            const std::size_t slope_lo = std::min(j > width ? j - width : 1, m - wide);
            const std::size_t slope_hi = slope_lo + wide - 1;
            v.x[j] += off_middle * repeated_median_slope(ut, ux, slope_lo, slope_hi);
            v.y[j] += off_middle * repeated_median_slope(ut, uy, slope_lo, slope_hi);
        }
    }
    return v;
}

// The velocity integrated from the first detection.
Track integrated(const std::vector<Detection>& det, const Track& v) {
    const std::size_t m = det.size();
    Track t{std::vector<double>(m, det[0].cx), std::vector<double>(m, det[0].cy)};
    for (std::size_t j = 1; j < m; ++j) {
        t.x[j] = t.x[j - 1] + v.x[j] * gap(det[j - 1], det[j]);
        t.y[j] = t.y[j - 1] + v.y[j] * gap(det[j - 1], det[j]);
    }
    return t;
}

// What is left of each detection around the trend.
Track residuals(const std::vector<Detection>& det, const Track& trend) {
    Track r{std::vector<double>(det.size()), std::vector<double>(det.size())};
    for (std::size_t j = 0; j < det.size(); ++j) {
        r.x[j] = det[j].cx - trend.x[j];
        r.y[j] = det[j].cy - trend.y[j];
    }
    return r;
}

// Moves the integrated trend by every lasting shift, and takes out the wander of the integrated
// velocity: it wanders by the scatter of its medians, and a running median of what is left over removes
// that, so that frames around a gap are measured against the same trend.
void settle_trend(const std::vector<Detection>& det, double disp_factor, double floor, Track& trend) {
    const std::size_t m = det.size();
    Track r = residuals(det, trend);
    std::vector<double> shift_x(m, 0.0);
    std::vector<double> shift_y(m, 0.0);
    add_breaks(r.x, r.y, finite_move_limit(disp_factor, median_step(r.x, r.y), floor), shift_x, shift_y);
    const std::vector<double> wander_x = running_median(r.x);
    const std::vector<double> wander_y = running_median(r.y);
    for (std::size_t j = 0; j < m; ++j) {
        trend.x[j] += shift_x[j] + wander_x[j];
        trend.y[j] += shift_y[j] + wander_y[j];
    }
}

// Every frame on the trend: linear between detections, carried on with the end velocities outside.
std::vector<TrendPoint> trend_of_every_frame(std::size_t n, const std::vector<Detection>& det, const Track& t,
                                             const Track& v) {
    const std::size_t m = det.size();
    std::vector<TrendPoint> trend(n);
    std::size_t j = 0;
    for (std::size_t i = 0; i < n; ++i) {
        while (j + 1 < m && det[j + 1].frame <= i) ++j;
        if (i <= det[0].frame) {
            const double back = static_cast<double>(det[0].frame - i);
            trend[i] = {t.x[0] - v.x[1] * back, t.y[0] - v.y[1] * back};
        } else if (j + 1 == m) {
            const double ahead = static_cast<double>(i - det[m - 1].frame);
            trend[i] = {t.x[m - 1] + v.x[m - 1] * ahead, t.y[m - 1] + v.y[m - 1] * ahead};
        } else {
            const double f = static_cast<double>(i - det[j].frame) / gap(det[j], det[j + 1]);
            trend[i] = {t.x[j] + f * (t.x[j + 1] - t.x[j]), t.y[j] + f * (t.y[j + 1] - t.y[j])};
        }
    }
    return trend;
}

}  // namespace

MotionModel estimate_motion(const std::vector<std::optional<Circle>>& detections, double disp_factor,
                            double disp_floor_frac) {
    MotionModel model;
    const std::vector<Detection> det = usable_detections(detections);
    if (det.size() < 3) return model;

    const double floor = disp_floor_frac * median_radius(det);
    model.frame_step = median_frame_step(det);
    // Written so that a floor that is not a number leaves the model off.
    if (!(model.frame_step > STILL_SHARE_OF_FLOOR * floor)) return model;

    const Track velocity = running_velocity(det);
    Track trend = integrated(det, velocity);
    settle_trend(det, disp_factor, floor, trend);
    const Track around = residuals(det, trend);
    model.typical_step = median_step(around.x, around.y);
    model.trend = trend_of_every_frame(detections.size(), det, trend, velocity);
    model.active = true;
    return model;
}

}  // namespace sun_align::detail
