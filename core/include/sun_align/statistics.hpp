// The robust statistics of the core: medians, the spread they give, and the rules every judge of a series
// of detections shares (which circle counts, how far a frame may move).
#pragma once

#include <vector>

#include "sun_align/types.hpp"

namespace sun_align {

/// The median absolute deviation times this is the standard deviation of Gaussian data.
inline constexpr double MAD_TO_SIGMA = 1.4826;

/// Median in double precision; of an even count, the mean of the two middle values.
/// Throws sun_align::Error for an empty input.
double median(std::vector<double> values);

/// The upper of the two middle values of an even count (the middle one of an odd count); NaN for an empty
/// input. Cheaper than median() and never between two samples: the edge measurements use it, where a
/// sample's own value is wanted and an empty set is an ordinary outcome.
double upper_median(std::vector<double> values);

/// A circle that a relative radius test can divide by and a distance can be measured from: every value
/// finite and the radius above zero.
bool usable(const Circle& c);

/// How far a frame may move from the trend: disp_factor times the typical step, but at least `floor`.
/// A step of zero leaves the floor alone whatever the factor (an infinite factor times zero is not a
/// number). A limit that is not a number stays one, so that nothing passes it; an infinite one passes
/// everything. The plausibility filter judges single frames with it.
double move_limit(double disp_factor, double step, double floor);

/// As move_limit, but a factor that makes no finite limit leaves the floor, and a floor that is not a
/// number leaves the step's limit: the motion model looks for lasting shifts with it and needs a finite
/// threshold.
double finite_move_limit(double disp_factor, double step, double floor);

}  // namespace sun_align
