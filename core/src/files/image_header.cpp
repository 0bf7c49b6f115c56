// Headers are read by libpng and libtiff themselves, on the bytes in memory: a hand-written parser
// would have to follow every form of header those libraries accept (and did not).
#include "files/image_header.hpp"

#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "files/jpeg_decode.hpp"

namespace sun_align::detail {
namespace {

using Bytes = std::vector<unsigned char>;

// The length is checked first because std::equal takes its end from the magic alone and would run
// past shorter input; empty bytes match nothing here.
bool starts_with(const Bytes& bytes, std::initializer_list<unsigned char> magic) {
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

// ---- PNG ----

struct PngInput {
    const Bytes* bytes = nullptr;
    // Stays at or below the size of the bytes, since it advances only after a length check.
    std::size_t pos = 0;
};

void png_read_memory(png_structp png, png_bytep out, std::size_t length) {
    auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
    // With pos never beyond the size, this subtraction cannot wrap. png_error does not return: it
    // reaches png_fail, so the copy below runs only for a length that fits.
    if (length > input->bytes->size() - input->pos) png_error(png, "read past end");
    std::memcpy(out, input->bytes->data() + input->pos, length);
    input->pos += length;
}

void png_quiet(png_structp, png_const_charp) {}

// libpng requires an error handler that never returns; the 1 makes setjmp in png_read_ihdr come
// back non-zero.
[[noreturn]] void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Only plain data lives in this frame: libpng leaves it through longjmp on any error.
bool png_read_ihdr(png_structp png, png_infop info, PngInput* input) {
    // Armed before the calls that may fail, because png_fail jumps here and needs this function's
    // frame to be still active.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, input, png_read_memory);
    // Reads every chunk up to the first image data, so damage in one of those can also end in
    // false; no pixels are decoded.
    png_read_info(png, info);
    return true;
}

std::optional<ImageHeader> png_header(const Bytes& bytes) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
    if (!png) return std::nullopt;
    png_infop info = png_create_info_struct(png);
    PngInput input{&bytes, 0};
    std::optional<ImageHeader> header;
    if (info && png_read_ihdr(png, info, &input)) {
        ImageHeader h;
        h.format = FrameFormat::png;
        h.width = png_get_image_width(png, info);
        h.height = png_get_image_height(png, info);
        // No transformation is requested, so depth and channels describe the samples as stored: a
        // palette image counts as one channel.
        h.bits_per_sample = png_get_bit_depth(png, info);
        h.channels = png_get_channels(png, info);
        header = h;
    }
    // Reached after success and failure alike, as the jump ends inside png_read_ihdr; info is null
    // if its creation failed.
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return header;
}

// ---- TIFF ----

struct TiffInput {
    const Bytes* bytes = nullptr;
    toff_t pos = 0;
};

tmsize_t tiff_read(thandle_t handle, void* out, tmsize_t size) {
    auto* input = static_cast<TiffInput*>(handle);
    // A seek may have left pos past the end, where the plain subtraction would wrap to a huge
    // count. With 10 bytes, pos 8 and a request for 4, 2 are copied; at pos 12, none.
    const toff_t available = input->pos < input->bytes->size() ? input->bytes->size() - input->pos : 0;
    const auto n = static_cast<toff_t>(std::min<tmsize_t>(size, static_cast<tmsize_t>(available)));
    if (n > 0) std::memcpy(out, input->bytes->data() + input->pos, static_cast<std::size_t>(n));
    input->pos += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t tiff_write(thandle_t, void*, tmsize_t) { return 0; }

// Moves the position without checking it against the size; tiff_read copes with one past the end.
// toff_t is unsigned, so a negative offset arrives wrapped and the modular addition still moves
// backwards.
toff_t tiff_seek(thandle_t handle, toff_t offset, int whence) {
    auto* input = static_cast<TiffInput*>(handle);
    const toff_t size = input->bytes->size();
    switch (whence) {
        case SEEK_SET:
            input->pos = offset;
            break;
        case SEEK_CUR:
            input->pos += offset;
            break;
        case SEEK_END:
            input->pos = size + offset;
            break;
        default:
            return static_cast<toff_t>(-1);
    }
    return input->pos;
}

// Nothing to release: the bytes belong to the caller of tiff_header.
int tiff_close(thandle_t) { return 0; }

toff_t tiff_size(thandle_t handle) { return static_cast<TiffInput*>(handle)->bytes->size(); }

// Zero reports that no mapping is available, which leaves tiff_read as the way to the data.
int tiff_map(thandle_t, void**, toff_t*) { return 0; }

void tiff_unmap(thandle_t, void*, toff_t) {}

// Non-zero marks the message as handled, so libtiff does not pass it on to its global handler.
int tiff_quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

std::optional<ImageHeader> tiff_header(const Bytes& bytes) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return std::nullopt;
    // Per-file handlers: libtiff's global ones would be state shared with every other caller.
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiff_quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiff_quiet, nullptr);
    TiffInput input{&bytes, 0};
    // The handle keeps a pointer to input, which therefore has to outlive TIFFClose. The "m" in
    // the mode turns memory mapping off.
    TIFF* tif = TIFFClientOpenExt("frame", "rm", &input, tiff_read, tiff_write, tiff_seek, tiff_close,
                                  tiff_size, tiff_map, tiff_unmap, options);
    // The options are needed only during the open, and freeing them before the null check covers
    // both outcomes.
    TIFFOpenOptionsFree(options);
    if (!tif) return std::nullopt;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t bits = 1;
    std::uint16_t samples = 1;
    std::uint16_t sample_format = SAMPLEFORMAT_UINT;
    // Width and height have no default in TIFF, so a file lacking either is refused, whereas the
    // tags below fall back to the standard's defaults.
    const bool sized = TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) == 1 &&
                       TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) == 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sample_format);
    TIFFClose(tif);
    if (!sized) return std::nullopt;
    ImageHeader h;
    h.format = FrameFormat::tiff;
    h.width = width;
    h.height = height;
    h.bits_per_sample = bits;
    h.channels = samples;
    h.floating_point = sample_format == SAMPLEFORMAT_IEEEFP;
    return h;
}

// ---- BMP ----

// OpenCV's own BMP reader is the only one: BITMAPINFOHEADER and later hold signed 32-bit width and height
// (a negative height means top-down rows), the old OS/2 header 16-bit ones.
std::optional<ImageHeader> bmp_header(const Bytes& b) {
    // The furthest byte read below is number 25, the last of the 32-bit height at offset 22.
    if (b.size() < 26) return std::nullopt;
    const auto le = [&](std::size_t pos, int n) {
        std::uint32_t v = 0;
        // Runs from the highest byte down: 0x40 0x01 gives v = 0x01, then 0x0140, which is 320.
        for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[pos + static_cast<std::size_t>(i)];
        return v;
    };
    const auto magnitude = [](std::uint32_t v) {
        const auto s = static_cast<std::int32_t>(v);
        // Negating in unsigned arithmetic avoids signed overflow for the smallest value. A height
        // of -480 is stored as 0xFFFFFE20 and comes out as 480.
        return s < 0 ? std::uint32_t(0) - v : v;
    };
    ImageHeader h;
    h.format = FrameFormat::bmp;
    const std::uint32_t header_size = le(14, 4);
    // Only the size is taken from a BMP; bits per sample and channels keep the defaults of
    // ImageHeader, 8 and 3.
    if (header_size >= 40) {
        h.width = magnitude(le(18, 4));
        h.height = magnitude(le(22, 4));
    } else {
        h.width = le(18, 2);
        h.height = le(20, 2);
    }
    return h;
}

}  // namespace

std::optional<FrameFormat> frame_format(const Bytes& bytes) {
    if (starts_with(bytes, {0xFF, 0xD8, 0xFF})) return FrameFormat::jpeg;
    if (starts_with(bytes, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return FrameFormat::png;
    // Both byte orders are accepted, each with the classic version number 0x2A and BigTIFF's 0x2B.
    if (starts_with(bytes, {'I', 'I', 0x2A, 0x00}) || starts_with(bytes, {'M', 'M', 0x00, 0x2A}) ||
        starts_with(bytes, {'I', 'I', 0x2B, 0x00}) || starts_with(bytes, {'M', 'M', 0x00, 0x2B}))
        return FrameFormat::tiff;
    if (starts_with(bytes, {'B', 'M'})) return FrameFormat::bmp;
    return std::nullopt;
}

bool has_frame_signature(const Bytes& bytes) { return frame_format(bytes).has_value(); }

std::optional<ImageHeader> read_image_header(const Bytes& bytes) {
    const auto format = frame_format(bytes);
    if (!format) return std::nullopt;
    switch (*format) {
        case FrameFormat::png:
            return png_header(bytes);
        case FrameFormat::tiff:
            return tiff_header(bytes);
        case FrameFormat::bmp:
            return bmp_header(bytes);
        case FrameFormat::jpeg:
            return read_jpeg_header(bytes);
    }
    return std::nullopt;
}

std::uint64_t decode_memory(const ImageHeader& header, int reduction) {
    // Anything below 2 means full size, including the 0 a caller may have for a mode without
    // reduction, so the divisions below never divide by zero.
    const std::uint64_t r = reduction > 1 ? static_cast<std::uint64_t>(reduction) : 1;
    const std::uint64_t width = header.width;
    const std::uint64_t height = header.height;
    const std::uint64_t channels = header.channels > 0 ? static_cast<std::uint64_t>(header.channels) : 1;
    // Each side is rounded up, so a partial block still counts as a pixel: 1001 wide at 1/8 gives
    // 1008 / 8 = 126.
    const std::uint64_t reduced_bgr = ((width + r - 1) / r) * ((height + r - 1) / r) * 3;
    if (header.format == FrameFormat::jpeg) {
        // A sequential JPEG is decoded row by row into its (reduced) output; a progressive one keeps a
        // 16-bit coefficient per sample of the whole frame until its last scan.
        return reduced_bgr + (header.progressive ? width * height * channels * 2 : 0);
    }
    // Bits are rounded up to whole bytes: 1 bit takes 1 byte, 12 bits take 19 / 8 = 2.
    const std::uint64_t sample_bytes =
        header.floating_point ? 4 : static_cast<std::uint64_t>(std::max(1, (header.bits_per_sample + 7) / 8));
    // The full frame and its reduced copy exist together. A 4000 × 3000 RGB frame of 16 bits at
    // 1/2 counts 72,000,000 + 9,000,000 = 81,000,000 bytes.
    return width * height * channels * sample_bytes + reduced_bgr;
}

}  // namespace sun_align::detail
