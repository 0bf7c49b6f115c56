// What an image file's header claims (format, size, sample layout), read by the codecs' own header readers.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace sun_align::detail {

enum class FrameFormat { jpeg, png, tiff, bmp };

/// The layout of the first image of a frame file, as its codec reads it.
struct ImageHeader {
    FrameFormat format = FrameFormat::png;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bits_per_sample = 8;      ///< per channel
    int channels = 3;             ///< samples per pixel, alpha included
    bool floating_point = false;  ///< samples are IEEE floats
    bool progressive = false;     ///< a progressive JPEG: its decoder keeps every coefficient of the frame
};

/// The format whose signature the bytes begin with: the formats of a series, and BMP, the common one a
/// user may open for a look. Everything else is kept away from the decoders: some of OpenCV's other
/// codecs (DICOM through GDCM) abort the whole process on damaged input, or spend many seconds on it,
/// instead of reporting an error. OpenCV hands bytes to the first codec whose signature matches; these
/// four come before DICOM in its list, WebP does not, so WebP stays out.
std::optional<FrameFormat> frame_format(const std::vector<unsigned char>& bytes);

/// True when frame_format knows the bytes.
bool has_frame_signature(const std::vector<unsigned char>& bytes);

/// The header of a JPEG (libjpeg), PNG (libpng), TIFF (libtiff, first page, BigTIFF included) or BMP held
/// in memory: the very readers the decoders use, so every form of header they accept is followed. Empty
/// when the codec refuses the header: the decoder would refuse the bytes as well.
std::optional<ImageHeader> read_image_header(const std::vector<unsigned char>& bytes);

/// About the most memory, in bytes, that decoding a frame with this header at 1/`reduction` holds at once:
/// the decoded image and what the decoder keeps beside it (a progressive JPEG's coefficients, the full
/// frame that other formats decode before they reduce it).
std::uint64_t decode_memory(const ImageHeader& header, int reduction);

/// Largest frame, in pixels, that the core decodes: far above any camera's frame, far below the size
/// at which one decode could take gigabytes of memory on behalf of a corrupt or hostile header.
inline constexpr std::uint64_t MAX_DECODED_PIXELS = std::uint64_t{1} << 28;

/// Largest file, in bytes, that the core reads into memory (1 GiB): an uncompressed 16-bit RGB frame of
/// 170 megapixels fits, and no claimed size can make one read take more than that.
inline constexpr std::uint64_t MAX_FILE_BYTES = std::uint64_t{1} << 30;

}  // namespace sun_align::detail
