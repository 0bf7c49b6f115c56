// One picture of a FITS cube as a FITS of its own, held in memory: a cube's pictures travel through the run
// as a recording's frames do, and only the header and that one plane are ever read.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "sun_align/image_io.hpp"

namespace sun_align::detail {

/// The pictures of a cube in the primary image of a FITS: the planes it declares (NAXIS3) and the number
/// its file holds completely.
struct FitsCubePlanes {
    int declared = 0;
    int present = 0;
};

/// The planes of the FITS at `path` when its primary image is a cube (three axes, NAXIS3 neither 1 nor 3,
/// no colour mosaic); empty for any other FITS and for a file whose header cannot be read (reading it as a
/// picture then says why). Reads the header alone.
std::optional<FitsCubePlanes> fits_cube_planes(const std::filesystem::path& path,
                                               const CancelFlag& cancel = {});

/// Plane `index` (0-based) of the cube at `path` as a FITS of one picture: the cube's header with two axes,
/// without NAXIS3 and without DATE-OBS (which dates the cube's start, not this picture), then the plane.
/// Throws sun_align::Error in German for a file that is no such cube or does not hold the plane, and
/// Cancelled.
std::vector<unsigned char> fits_plane_file(const std::filesystem::path& path, int index,
                                           const CancelFlag& cancel = {});

}  // namespace sun_align::detail
