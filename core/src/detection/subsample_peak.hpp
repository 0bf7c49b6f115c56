// The sub-sample position of an edge along a ray: the vertex of a parabola through the strongest sample
// of the brightness slope and its neighbours.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace sun_align::detail {

/// Whether the edge is the slope's lowest (a fall outwards) or highest (a rise) sample.
enum class Extremum { minimum, maximum };

/// The vertex of the least-squares parabola a + b x + c x^2 through d[best - 2] .. d[best + 2], in samples
/// from `best`, held within one sample; 0 when the parabola opens the wrong way for `kind`. `best` must
/// have two samples on either side.
template <typename Sample>
double parabola_vertex_offset(const std::vector<Sample>& d, int best, Extremum kind) {
    double sxy = 0.0;
    double sqy = 0.0;
    for (int k = -2; k <= 2; ++k) {
        const double y = static_cast<double>(d[static_cast<std::size_t>(best + k)]);
        sxy += k * y;
        sqy += (k * k - 2) * y;
    }
    const double b = sxy / 10.0;
    const double c = sqy / 14.0;
    const bool opens_right_way = kind == Extremum::minimum ? c > 0.0 : c < 0.0;
    return opens_right_way ? std::clamp(-b / (2.0 * c), -1.0, 1.0) : 0.0;
}

}  // namespace sun_align::detail
