// Camera RAW files through LibRaw, from bytes the run has already read through its checked reader.
#pragma once

#include <filesystem>
#include <opencv2/core.hpp>
#include <optional>
#include <span>

#include "files/image_header.hpp"
#include "sun_align/image_io.hpp"

namespace sun_align::detail {

/// The full picture for writing: CV_16UC3 BGR at the camera's full size, turned as the camera says, with
/// the camera's white balance, LibRaw's standard demosaic, sRGB colours and sRGB gamma, and no automatic
/// brightening (the same exposure gives the same values in every frame of a series).
/// Throws sun_align::Error "RAW-Datei nicht lesbar: …" naming the reason, the kinds this build reads and
/// the file; Cancelled when `cancel` is set while it decodes.
cv::Mat decode_raw_full(std::span<const unsigned char> bytes, const std::filesystem::path& path,
                        const CancelFlag& cancel = {});

/// A picture for finding the body: CV_8UC3 BGR at 1/`reduction` (1, 2, 4 or 8) of the full size (sizes
/// rounded down), colours and gamma as decode_raw_full. For a reduction of 2 or more each 2 × 2 square of
/// the mosaic becomes one pixel without a demosaic, which is several times faster. Throws as
/// decode_raw_full.
cv::Mat decode_raw_for_detection(std::span<const unsigned char> bytes, int reduction,
                                 const std::filesystem::path& path, const CancelFlag& cancel = {});

/// What a decode of the RAW will hold, for the run's memory budget, from LibRaw's look at its header: the
/// picture's full size, with as many 16-bit samples per pixel as the mosaic, LibRaw's four-colour picture
/// and the developed BGR take together. Empty for bytes LibRaw does not take. Never throws.
std::optional<ImageHeader> raw_image_header(std::span<const unsigned char> bytes);

/// Whether LibRaw takes the bytes for a RAW it can decode; only the header is looked at. Never throws.
bool is_decodable_raw(std::span<const unsigned char> bytes);

}  // namespace sun_align::detail
