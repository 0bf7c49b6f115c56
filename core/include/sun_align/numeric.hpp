// Rounding and median rules used throughout the system.
#pragma once

#include <vector>

namespace sun_align {

/// Rounds to the nearest integer, ties to the even one (2.5 -> 2, 3.5 -> 4).
/// Independent of the floating-point rounding mode. Throws sun_align::Error for a value that is not
/// finite or lies outside the range of long long.
long long round_half_even(double value);

/// Median in double precision; of an even count, the mean of the two middle values.
/// Throws sun_align::Error for an empty input.
double median(std::vector<double> values);

}  // namespace sun_align
