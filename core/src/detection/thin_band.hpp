// Whether the reduced frame's bright region is a thin crescent: a band whose outline fits its limb's
// circle too loosely to place the body, so that the limb must be measured at full resolution.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "sun_align/precise_limb.hpp"
#include "sun_align/types.hpp"

namespace sun_align::detail {

/// The region's widest extent: the largest distance between two of its hull's corners. 0 without any.
double extent(const HullResult& hull);

/// The share of the body's disc that `hull`'s region lights, taking the body's diameter as the region's
/// widest extent. A crescent's cusps stand nearly a diameter apart (more than 0.9 of it above a lit
/// share of 2 %), so that thin crescents are judged without the circle fitted to their hull, whose
/// radius may be far off; a thinner band only seems a little wider. 0 without a region.
double lit_share(const HullResult& hull);

/// A region lighting less than this share of its disc is a thin crescent.
inline constexpr double THIN_CRESCENT_SHARE = 0.08;
/// Below this share a region is a band, whose width is worth measuring.
inline constexpr double BAND_SHARE = 0.25;
/// A band narrower than this share of its radius is a thin crescent (it lights less than about 8 % of
/// the disc).
inline constexpr double THIN_BAND_WIDTH = 0.14;

/// A thin crescent, told from the outline of the reduced frame and the circle fitted to it: lit_share
/// below THIN_CRESCENT_SHARE, or a band narrower than THIN_BAND_WIDTH of the circle's radius. The clean-up
/// of the reduced frame cuts a band's cusps, so that on a small body the extent falls short of the
/// diameter; the circle's radius is then still near the body's, while on a larger body, whose cusps it
/// keeps, the radius may be far off and the extent is not.
bool is_thin_crescent(const HullResult& hull, const Circle& circle);

/// The frames of a series whose reduced outline is a piece of a thin crescent: where the clean-up of the
/// reduced frame left only the widest part of a band, the circle through that piece misses the body by
/// tens of pixels. Such a piece lights less than a quarter of its disc or spans less than 0.8 of the
/// body's diameter, and its circle's radius is more than a tenth off the body's, which the thin crescents
/// measured at full resolution (`limbs`, full coordinates) tell: at least three of them. `reduced` and
/// `hulls` are the reduced chain's circles and outlines; all in frame order.
std::vector<std::size_t> cut_bands(const std::vector<std::optional<Circle>>& reduced,
                                   const std::vector<std::optional<HullResult>>& hulls,
                                   const std::vector<std::optional<LimbFit>>& limbs, int reduce_factor);

}  // namespace sun_align::detail
