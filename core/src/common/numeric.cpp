// Rounding rules.
#include "sun_align/numeric.hpp"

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

}  // namespace sun_align
