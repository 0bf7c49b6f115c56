// Rounding rules used throughout the system.
#pragma once

namespace sun_align {

/// Rounds to the nearest integer, ties to the even one (2.5 -> 2, 3.5 -> 4).
/// Independent of the floating-point rounding mode. Throws sun_align::Error for a value that is not
/// finite or lies outside the range of long long.
long long round_half_even(double value);

}  // namespace sun_align
