// Medians and the move limit.
#include "sun_align/statistics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "sun_align/errors.hpp"

namespace sun_align {

double median(std::vector<double> values) {
    if (values.empty()) throw Error("Median einer leeren Liste");
    const std::size_t n = values.size();
    const auto mid = values.begin() + static_cast<std::ptrdiff_t>(n / 2);
    // After this call nothing before mid is larger than *mid, so the lower middle value is the
    // maximum of the front part, without a full sort: 4, 1, 3, 2 gives upper 3, lower 2 and the
    // median 2.5. The values must be free of NaN, which has no place in the ordering.
    std::nth_element(values.begin(), mid, values.end());
    const double upper = *mid;
    if (n % 2 == 1) return upper;
    const double lower = *std::max_element(values.begin(), mid);
    return (lower + upper) / 2.0;
}

double upper_median(std::vector<double> values) {
    if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
    const auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), mid, values.end());
    return *mid;
}

bool usable(const Circle& c) {
    return std::isfinite(c.cx) && std::isfinite(c.cy) && std::isfinite(c.r) && c.r > 0.0;
}

double move_limit(double disp_factor, double step, double floor) {
    const double by_step = step == 0.0 ? 0.0 : disp_factor * step;
    // std::max would let the order of the arguments decide what a NaN gives.
    if (std::isnan(by_step) || std::isnan(floor)) return std::numeric_limits<double>::quiet_NaN();
    return std::max(by_step, floor);
}

double finite_move_limit(double disp_factor, double step, double floor) {
    const double by_step = step == 0.0 ? 0.0 : disp_factor * step;
    // The argument order matters: std::max returns its first argument when the comparison fails,
    // so a NaN floor yields by_step here.
    return std::isfinite(by_step) ? std::max(by_step, floor) : floor;
}

}  // namespace sun_align
