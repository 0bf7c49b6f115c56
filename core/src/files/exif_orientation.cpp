// Exif orientation as OpenCV 4's imdecode applies it to a JPEG: the first APP1 segment, 6 bytes in, is
// taken for a TIFF block, and IFD 0 is walked with OpenCV's bounds checks.
#include "files/exif_orientation.hpp"

#include <cstdint>

namespace sun_align::detail {
namespace {

// OpenCV's reader gives up on the first out-of-range read; entries parsed before it still count.
struct OutOfRange {};

class ExifBlock {
  public:
    ExifBlock(const unsigned char* data, std::size_t size) : data_(data), size_(size) {
        if (size_ > 1 && data_[0] != data_[1]) return;  // neither "II" nor "MM": big-endian reads
        intel_ = size_ >= 1 && data_[0] == 'I';
    }

    std::uint32_t u16(std::size_t offset) const {
        if (offset + 1 >= size_) throw OutOfRange{};
        return intel_ ? data_[offset] + (std::uint32_t{data_[offset + 1]} << 8)
                      : (std::uint32_t{data_[offset]} << 8) + data_[offset + 1];
    }

    std::uint32_t u32(std::size_t offset) const {
        if (offset + 3 >= size_) throw OutOfRange{};
        return intel_ ? u16(offset) + (u16(offset + 2) << 16) : (u16(offset) << 16) + u16(offset + 2);
    }

    // A string entry: short values sit at offset 8 of the block (sic), longer ones where the entry points.
    void check_string(std::size_t entry) const {
        const std::size_t size = u32(entry + 4);
        const std::size_t data_offset = size > 4 ? u32(entry + 8) : 8;
        if (data_offset > size_ || data_offset + size > size_) throw OutOfRange{};
    }

    void check_rationals(std::size_t entry, int count) const {
        std::uint32_t offset = u32(entry + 8);
        for (int i = 0; i < count; ++i, offset += 8) {
            (void)u32(offset);
            (void)u32(offset + 4);
        }
    }

  private:
    const unsigned char* data_;
    std::size_t size_;
    bool intel_ = false;
};

}  // namespace

std::optional<unsigned> exif_orientation(const unsigned char* app1_data, std::size_t size) {
    constexpr std::size_t tiff_header_offset = 6;  // "Exif\0\0"
    if (app1_data == nullptr || size <= tiff_header_offset) return std::nullopt;
    const ExifBlock block(app1_data + tiff_header_offset, size - tiff_header_offset);
    std::optional<unsigned> orientation;
    try {
        if (block.u16(2) != 0x2A) return std::nullopt;
        std::size_t offset = block.u32(4) + std::size_t{2};
        const std::size_t entries = block.u16(8);
        for (std::size_t i = 0; i < entries; ++i, offset += 12) {
            switch (block.u16(offset)) {
                case 0x010E:
                case 0x010F:
                case 0x0110:
                case 0x0131:
                case 0x0132:
                case 0x8298:
                    block.check_string(offset);
                    break;
                case 0x0112:  // the first orientation entry wins
                    if (const std::uint32_t value = block.u16(offset + 8); !orientation) orientation = value;
                    break;
                case 0x0128:
                case 0x0213:
                    (void)block.u16(offset + 8);
                    break;
                case 0x011A:
                case 0x011B:
                    block.check_rationals(offset, 1);
                    break;
                case 0x013E:
                    block.check_rationals(offset, 2);
                    break;
                case 0x0211:
                    block.check_rationals(offset, 3);
                    break;
                case 0x013F:
                case 0x0214:
                    block.check_rationals(offset, 6);
                    break;
                default:
                    break;
            }
        }
    } catch (const OutOfRange&) {
        // keep what was found before the damage
    }
    return orientation;
}

void apply_exif_orientation(unsigned orientation, cv::Mat& image) {
    switch (orientation) {
        case 2:
            cv::flip(image, image, 1);
            break;
        case 3:
            cv::flip(image, image, -1);
            break;
        case 4:
            cv::flip(image, image, 0);
            break;
        case 5:
            cv::transpose(image, image);
            break;
        case 6:
            cv::transpose(image, image);
            cv::flip(image, image, 1);
            break;
        case 7:
            cv::transpose(image, image);
            cv::flip(image, image, -1);
            break;
        case 8:
            cv::transpose(image, image);
            cv::flip(image, image, 0);
            break;
        default:
            break;
    }
}

}  // namespace sun_align::detail
