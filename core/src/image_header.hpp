// The pixel size an image file claims in its header, read without decoding anything.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace sun_align::detail {

struct ClaimedSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

/// Width and height from the header of a JPEG, PNG, BMP or (first page of a) TIFF held in memory.
/// Empty for any other format or a header that cannot be parsed; the decoder then judges the bytes.
std::optional<ClaimedSize> claimed_image_size(const std::vector<unsigned char>& bytes);

/// True when the bytes begin with the signature of a JPEG, PNG, TIFF or BMP file: the formats of a series,
/// and the common one a user may open for a look. Everything else is kept away from the decoders: some of
/// OpenCV's other codecs (DICOM through GDCM) abort the whole process on damaged input, or spend many
/// seconds on it, instead of reporting an error. OpenCV hands bytes to the first codec whose signature
/// matches; these four come before DICOM in its list, WebP does not, so WebP stays out.
bool has_frame_signature(const std::vector<unsigned char>& bytes);

/// Largest frame, in pixels, that the core decodes: far above any camera's frame, far below the size
/// at which one decode could take gigabytes of memory on behalf of a corrupt or hostile header.
inline constexpr std::uint64_t MAX_DECODED_PIXELS = std::uint64_t{1} << 28;

}  // namespace sun_align::detail
