// Writing an aligned picture back as FITS, in its source's sample type and with its source's header.
#pragma once

#include <filesystem>
#include <opencv2/core.hpp>
#include <optional>

#include "formats/fits_file.hpp"

namespace sun_align::detail {

/// What was done to a picture, recorded in the written header as LUMDX, LUMDY (the shift in pixels of
/// the picture as shown, x to the right, y down), LUMSCALE (the scale factor) and LUMROT (the turn in
/// degrees, counter-clockwise as shown), with a HISTORY line naming this program.
struct FitsAlignment {
    double dx = 0.0;
    double dy = 0.0;
    double scale = 1.0;
    double rotation_deg = 0.0;
};

/// Writes `picture` (grey or BGR, as FitsFile::read_frame gives it, any size) to `path` in one step
/// (temporary file, then renamed). The samples keep `source`'s type (BITPIX with BZERO, so unsigned 16 bits
/// stay unsigned 16 bits); its header cards are kept apart from those that describe the data's layout
/// (and a mosaic's pattern: the picture is demosaiced). Throws sun_align::Error naming the path: with
/// CFITSIO's reason (a sample that does not fit the source's type among them) or the file system's.
void write_fits(const std::filesystem::path& path, const cv::Mat& picture, const FitsFile& source,
                const FitsAlignment& applied);

/// Writes a picture that came from no FITS (grey or BGR, 8 or 16 bits unsigned, 32 or 64-bit float) to
/// `path` as write_fits does, in its own sample type, with the alignment as the only header cards beyond the
/// layout, and DATE-OBS (UTC, to the millisecond) where the picture's capture time is known. Throws as
/// write_fits.
void write_fits_picture(const std::filesystem::path& path, const cv::Mat& picture,
                        const FitsAlignment& applied, std::optional<double> utc_seconds = std::nullopt);

}  // namespace sun_align::detail
