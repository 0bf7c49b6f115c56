// A camera JPEG keeps its metadata in the segments before the scan, so reading a series' capture times
// costs a few kilobytes per frame rather than the whole frame.
#include "files/metadata_bytes.hpp"

#include <system_error>

#include "files/frame_read.hpp"
#include "files/whole_file.hpp"
#include "formats/container_frame.hpp"

namespace sun_align::detail {
namespace {

// APP segments are at most 64 KiB each; a camera writes a handful.
constexpr std::uintmax_t JPEG_HEAD_BYTES = std::uintmax_t{1} << 20;

}  // namespace

std::size_t jpeg_head_length(const std::vector<unsigned char>& bytes) {
    if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return 0;
    std::size_t at = 2;
    while (at + 4 <= bytes.size()) {
        if (bytes[at] != 0xFF) return 0;
        const unsigned char marker = bytes[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        const std::size_t length = (std::size_t{bytes[at + 2]} << 8) | bytes[at + 3];
        if (length < 2) return 0;
        const std::size_t end = at + 2 + length;
        if (marker == 0xDA) return end <= bytes.size() ? end : 0;
        if (marker == 0xD9) return 0;
        at = end;
    }
    return 0;
}

std::vector<unsigned char> metadata_bytes(const std::filesystem::path& path, const CancelFlag& cancel) {
    if (container_frame_of(path)) return read_frame_file(path, cancel);
    FileBytes head;
    try {
        head = read_file_bytes(path, JPEG_HEAD_BYTES, cancel);
    } catch (const std::system_error& e) {
        throw file_error(path, e.code());
    }
    if (head.whole) return std::move(head.bytes);
    if (const std::size_t length = jpeg_head_length(head.bytes); length > 0) {
        head.bytes.resize(length);
        return std::move(head.bytes);
    }
    return read_frame_file(path, cancel);
}

}  // namespace sun_align::detail
