// Rounding and median rules.
#include "sun_align/numeric.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "sun_align/errors.hpp"

namespace sun_align {

long long round_half_even(double value) {
    // Converting a NaN or an out-of-range double to an integer is undefined; refuse it instead.
    if (!(std::fabs(value) < 9.0e18))
        throw Error("Zahl kann nicht gerundet werden: " + std::to_string(value));
    // std::round sends 2.5 to 3; nearbyint depends on the rounding mode. Decide the tie explicitly.
    const double floor_value = std::floor(value);
    const double diff = value - floor_value;
    double result = floor_value;
    if (diff > 0.5) {
        result = floor_value + 1.0;
    } else if (diff == 0.5) {
        result = std::fmod(floor_value, 2.0) == 0.0 ? floor_value : floor_value + 1.0;
    }
    return static_cast<long long>(result);
}

double median(std::vector<double> values) {
    if (values.empty()) throw Error("Median einer leeren Liste");
    const std::size_t n = values.size();
    const auto mid = values.begin() + static_cast<std::ptrdiff_t>(n / 2);
    std::nth_element(values.begin(), mid, values.end());
    const double upper = *mid;
    if (n % 2 == 1) return upper;
    const double lower = *std::max_element(values.begin(), mid);
    return (lower + upper) / 2.0;
}

}  // namespace sun_align
