// Reduced and full coordinates: detection works on frames decoded at 1/f of their size, alignment on the
// full frames.
#pragma once

#include "sun_align/types.hpp"

namespace sun_align {

/// Where a reduced pixel's coordinates land in the full frame.
enum class ReducedGrid {
    /// Coordinates times f. The whole run (detection, filter, log, alignment) uses it, so that a run's
    /// outputs depend on nothing but the product. The centre comes out (f - 1) / 2 of a pixel short of
    /// where the pixels' centres say.
    scaled,
    /// A reduced pixel covers f x f full pixels and its centre lies (f - 1) / 2 past f times its index.
    /// The precise detection starts its full-resolution search from here.
    pixel_centres,
};

/// A circle found at 1/reduce_factor of the frame, in the frame's full coordinates.
inline Circle reduced_to_full(const Circle& c, int reduce_factor, ReducedGrid grid) {
    const double f = static_cast<double>(reduce_factor);
    if (grid == ReducedGrid::scaled) return {c.cx * f, c.cy * f, c.r * f};
    const double offset = (f - 1.0) / 2.0;
    return {c.cx * f + offset, c.cy * f + offset, c.r * f};
}

/// The inverse of reduced_to_full(c, f, ReducedGrid::scaled): a full-resolution circle in the run's
/// reduced coordinates.
inline Circle full_to_reduced(const Circle& c, int reduce_factor) {
    const double f = static_cast<double>(reduce_factor);
    return {c.cx / f, c.cy / f, c.r / f};
}

}  // namespace sun_align
