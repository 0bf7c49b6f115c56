// Header parsing for the decodable formats, just far enough to learn the claimed frame size.
#include "image_header.hpp"

#include <algorithm>
#include <initializer_list>

#include <cstddef>

namespace sun_align::detail {
namespace {

using Bytes = std::vector<unsigned char>;

// Neither this nor read_be32 checks bounds: the caller must first make sure that every byte it
// asks for lies inside `b`.
std::uint32_t read_be16(const Bytes& b, std::size_t pos) { return (std::uint32_t{b[pos]} << 8) | b[pos + 1]; }

std::uint32_t read_be32(const Bytes& b, std::size_t pos) {
    return (read_be16(b, pos) << 16) | read_be16(b, pos + 2);
}

std::optional<ClaimedSize> png_size(const Bytes& b) {
    static constexpr unsigned char signature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // 24 bytes cover the signature (8), the chunk length (4), the chunk type (4), and width and
    // height (4 each), so no read below can pass the end.
    if (b.size() < 24) return std::nullopt;
    for (std::size_t i = 0; i < sizeof signature; ++i)
        if (b[i] != signature[i]) return std::nullopt;
    if (b[12] != 'I' || b[13] != 'H' || b[14] != 'D' || b[15] != 'R') return std::nullopt;
    return ClaimedSize{read_be32(b, 16), read_be32(b, 20)};
}

// Walks the marker segments up to the first start-of-frame marker, which holds the size.
std::optional<ClaimedSize> jpeg_size(const Bytes& b) {
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
    std::size_t pos = 2;
    while (pos + 2 <= b.size()) {
        if (b[pos] != 0xFF) return std::nullopt;
        const unsigned char marker = b[pos + 1];
        // Stepping by one byte lets the second 0xFF serve as the start of the next marker.
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        pos += 2;
        if (marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // end of image or scan data: no frame
        if (pos + 2 > b.size()) return std::nullopt;
        const std::uint32_t length = read_be16(b, pos);
        // The length counts its own two bytes, so a smaller value cannot be valid.
        if (length < 2) return std::nullopt;
        // C4, C8 and CC lie in the same range but are no frame headers: Huffman tables, a reserved
        // code and arithmetic coding conditions.
        const bool start_of_frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (start_of_frame) {
            // From `pos` come the length (2 bytes), the sample precision (1), the height (2) and
            // the width (2): seven bytes, with the height before the width.
            if (pos + 7 > b.size()) return std::nullopt;
            return ClaimedSize{read_be16(b, pos + 5), read_be16(b, pos + 3)};
        }
        // `pos` stands on the length field, which counts itself, so this lands on the next marker:
        // a segment whose marker is at 2 and whose length is 16 leads from 4 to 20. A length past
        // the end finishes the loop without a size.
        pos += length;
    }
    return std::nullopt;
}

// Classic TIFF only (BigTIFF is left to the decoder): the ImageWidth and ImageLength tags of IFD 0.
std::optional<ClaimedSize> tiff_size(const Bytes& b) {
    if (b.size() < 8) return std::nullopt;
    const bool little = b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0;
    const bool big = b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 42;
    if (!little && !big) return std::nullopt;
    const auto u16 = [&](std::size_t pos) -> std::uint32_t {
        return little ? (std::uint32_t{b[pos + 1]} << 8) | b[pos] : read_be16(b, pos);
    };
    const auto u32 = [&](std::size_t pos) -> std::uint32_t {
        return little ? (u16(pos + 2) << 16) | u16(pos) : read_be32(b, pos);
    };
    const std::size_t ifd = u32(4);
    if (ifd + 2 > b.size()) return std::nullopt;
    const std::size_t count = u16(ifd);
    ClaimedSize size;
    for (std::size_t i = 0; i < count; ++i) {
        // An entry has 12 bytes: tag (2), type (2), count (4), value (4). With the directory at 8,
        // the second entry starts at 8 + 2 + 12 = 22.
        const std::size_t entry = ifd + 2 + 12 * i;
        // A directory cut short still yields a size if both tags came before the cut.
        if (entry + 12 > b.size()) break;
        const std::uint32_t tag = u16(entry);
        const std::uint32_t type = u16(entry + 2);
        if (tag != 256 && tag != 257) continue;
        // A 16-bit value (type 3) fills the first two bytes of the value field in either byte
        // order. Any other type than 3 or 4 gives 0, which is refused below like a missing tag.
        const std::uint32_t value = type == 3 ? u16(entry + 8) : type == 4 ? u32(entry + 8) : 0;
        (tag == 256 ? size.width : size.height) = value;
    }
    if (size.width == 0 || size.height == 0) return std::nullopt;
    return size;
}

// BITMAPINFOHEADER and later: signed 32-bit width and height (a negative height means top-down rows).
std::optional<ClaimedSize> bmp_size(const Bytes& b) {
    if (b.size() < 26 || b[0] != 'B' || b[1] != 'M') return std::nullopt;
    const auto le32 = [&](std::size_t pos) {
        return std::uint32_t{b[pos]} | (std::uint32_t{b[pos + 1]} << 8) | (std::uint32_t{b[pos + 2]} << 16) |
               (std::uint32_t{b[pos + 3]} << 24);
    };
    const std::uint32_t header_size = le32(14);
    if (header_size < 40) return std::nullopt;  // the old OS/2 header has 16-bit sizes: bounded anyway
    const auto magnitude = [](std::uint32_t v) {
        const auto s = static_cast<std::int32_t>(v);
        // Negating as unsigned also holds for the lowest value, where a signed negation would
        // overflow: 0xFFFFFE20 (-480) gives 480, and 0x80000000 stays 2147483648.
        return s < 0 ? std::uint32_t(0) - v : v;
    };
    return ClaimedSize{magnitude(le32(18)), magnitude(le32(22))};
}

}  // namespace

bool has_frame_signature(const Bytes& bytes) {
    auto starts_with = [&bytes](std::initializer_list<unsigned char> magic) {
        return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
    };
    return starts_with({0xFF, 0xD8, 0xFF})                                   // JPEG
           || starts_with({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})     // PNG
           || starts_with({'I', 'I', 0x2A, 0x00}) || starts_with({'M', 'M', 0x00, 0x2A})  // TIFF
           || starts_with({'I', 'I', 0x2B, 0x00}) || starts_with({'M', 'M', 0x00, 0x2B})  // BigTIFF
           || starts_with({'B', 'M'});                                                     // BMP
}

// The four signatures exclude each other, so the order does not affect the result; a parser that
// fails on its own format merely lets the rest refuse the bytes too.
std::optional<ClaimedSize> claimed_image_size(const Bytes& bytes) {
    if (auto size = jpeg_size(bytes)) return size;
    if (auto size = png_size(bytes)) return size;
    if (auto size = bmp_size(bytes)) return size;
    return tiff_size(bytes);
}

}  // namespace sun_align::detail
