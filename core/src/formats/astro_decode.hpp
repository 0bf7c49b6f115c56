// The single-image formats of astronomical cameras (camera RAW, two-dimensional FITS, a SER frame) behind the
// same two decodes as JPEG, PNG and TIFF: a picture for finding the body, and one with all its precision for
// writing.
#pragma once

#include <filesystem>
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

#include "files/image_header.hpp"
#include "sun_align/image_io.hpp"

namespace sun_align::detail {

enum class AstroFormat { fits, raw, ser };

/// Whether `name` is a camera RAW by its extension (RAW_PATTERNS).
bool has_raw_extension(const std::filesystem::path& name);

/// Whether `name` is a FITS by its extension (FITS_PATTERNS).
bool has_fits_extension(const std::filesystem::path& name);

/// Whether `name` is a SER recording by its extension (SER_PATTERNS).
bool has_ser_extension(const std::filesystem::path& name);

/// The format of `bytes` if it is one decoded here: FITS by its first card and SER by its file id, whatever
/// the name (a recording's frame comes as a SER of that one frame: ser_frame_file); a camera RAW
/// only by the file's RAW extension, and then when the bytes have no signature OpenCV knows, or are a TIFF
/// that LibRaw takes for a RAW (most RAW files and every DNG are TIFFs, which OpenCV would show as their
/// small preview, or not at all). Empty otherwise: a JPEG or a plain TIFF under a RAW name stays OpenCV's.
std::optional<AstroFormat> astro_format(const std::vector<unsigned char>& bytes,
                                        const std::filesystem::path& path);

/// What decoding a SER frame or a FITS image holds, told from its header as read_image_header tells it for
/// the other formats (samples of the stored depth, a mosaic counted as colour); empty for a camera RAW,
/// whose size LibRaw knows only once it has opened the file, and for bytes that are neither.
std::optional<ImageHeader> astro_image_header(const std::vector<unsigned char>& bytes);

/// As decode_frame for these formats: for the modes of REDUCE_FLAGS an 8-bit BGR picture at the reduction
/// (16-bit samples take their upper byte, others are scaled by the data's range as float TIFFs are);
/// IMREAD_GRAYSCALE the same in grey; any other mode the picture with all its precision. Throws
/// sun_align::Error in German for a file that cannot be read, and for a FITS cube (several pictures in one
/// file are not frames of a series yet); Cancelled.
cv::Mat decode_astro_frame(const std::vector<unsigned char>& bytes, AstroFormat format, int flags,
                           const CancelFlag& cancel, const std::filesystem::path& path);

/// As decode_full_depth for these formats: a RAW as 16-bit BGR; a FITS in its own sample depth where
/// OpenCV's writers can hold it (8 and 16 bits unsigned, 32-bit float), other samples as 32-bit float.
/// Throws as decode_astro_frame.
cv::Mat decode_astro_full_depth(const std::vector<unsigned char>& bytes, AstroFormat format,
                                const CancelFlag& cancel, const std::filesystem::path& path);

/// The one picture of a FITS for writing it again as FITS: its own sample depth, 32-bit integers as 64-bit
/// float (which the warp can move and CFITSIO rounds back). Throws as decode_astro_frame.
cv::Mat decode_fits_for_fits(const std::vector<unsigned char>& bytes, const CancelFlag& cancel,
                             const std::filesystem::path& path);

}  // namespace sun_align::detail
