// Capture times against the frames' own evidence. A camera clock that is wrong by a constant does no harm
// (only differences count); what harms is a time that contradicts the order the frames were taken in, or
// the distance the moon travelled between them.
#include "eclipse/capture_time_check.hpp"

#include <algorithm>
#include <cmath>

#include "sun_align/statistics.hpp"

namespace sun_align::eclipse {
namespace {

// The sun's apparent radius through the year, arcseconds: the scale from pixels to the sky.
constexpr double smallest_sun_radius_arcsec = 943.0;
constexpr double largest_sun_radius_arcsec = 976.0;
constexpr std::size_t frames_named = 3;

// What measurement alone may put between a fitted and a measured offset: a limb fit is good to a few
// tenths of a pixel, a knock between the moon's and the sun's fit is not part of their offset.
double offset_margin_px(double sun_r_px) { return std::max(1.0, 0.01 * sun_r_px); }

}  // namespace

std::optional<TimeConflict> check_capture_times(const std::vector<double>& times,
                                                const std::vector<OffsetSample>& samples,
                                                const std::vector<std::size_t>& sample_frames,
                                                const RelativeMotion& motion, double sun_r_px) {
    TimeConflict order{TimeConflict::Kind::out_of_order, {}, 0.0};
    for (std::size_t i = 1; i < times.size(); ++i) {
        if (times[i] < times[i - 1] && order.frames.size() < frames_named) order.frames.push_back(i);
    }
    if (!order.frames.empty()) return order;
    if (samples.size() < 2 || samples.size() != sample_frames.size() || !(sun_r_px > 0.0))
        return std::nullopt;

    const double margin = offset_margin_px(sun_r_px);
    const auto [first, last] = std::minmax_element(samples.begin(), samples.end(),
                                                   [](const auto& a, const auto& b) { return a.t < b.t; });
    const double span = last->t - first->t;
    const cv::Point2d moved = motion.at(last->t) - motion.at(first->t);
    const double distance = std::hypot(moved.x, moved.y);
    const double fastest = FASTEST_MOON_ARCSEC_PER_S * sun_r_px / smallest_sun_radius_arcsec;
    const double slowest = SLOWEST_MOON_ARCSEC_PER_S * sun_r_px / largest_sun_radius_arcsec;
    const std::vector<std::size_t> ends{sample_frames[static_cast<std::size_t>(first - samples.begin())],
                                        sample_frames[static_cast<std::size_t>(last - samples.begin())]};
    const double speed = span > 0.0 ? distance / span : 0.0;
    if (distance > fastest * span + margin) {
        return TimeConflict{
            TimeConflict::Kind::too_fast, {std::min(ends[0], ends[1]), std::max(ends[0], ends[1])}, speed};
    }
    if (distance + margin < slowest * span) {
        return TimeConflict{
            TimeConflict::Kind::too_slow, {std::min(ends[0], ends[1]), std::max(ends[0], ends[1])}, speed};
    }

    // Times out of step with the frames (shuffled, or a schedule read backwards) bend the offsets off any
    // smooth path: most samples then miss the fit by more than a limb fit errs.
    std::vector<double> misses;
    for (const auto& s : samples) {
        const cv::Point2d p = motion.at(s.t);
        misses.push_back(std::hypot(s.dx - p.x, s.dy - p.y));
    }
    if (median(misses) <= margin) return std::nullopt;
    std::vector<std::size_t> worst(samples.size());
    for (std::size_t k = 0; k < worst.size(); ++k) worst[k] = k;
    std::sort(worst.begin(), worst.end(),
              [&](std::size_t a, std::size_t b) { return misses[a] > misses[b]; });
    TimeConflict off{TimeConflict::Kind::off_the_path, {}, 0.0};
    for (std::size_t k = 0; k < worst.size() && k < frames_named; ++k)
        off.frames.push_back(sample_frames[worst[k]]);
    std::sort(off.frames.begin(), off.frames.end());
    return off;
}

}  // namespace sun_align::eclipse
