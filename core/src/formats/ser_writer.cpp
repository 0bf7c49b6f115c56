// The header is written first with the count still open and written again over itself at the end: the
// frames stream to the file and are never held together in memory.
#include "formats/ser_writer.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <limits>
#include <string_view>
#include <system_error>
#include <utility>

#include "files/system_reason.hpp"
#include "formats/ser_pixels.hpp"
#include "outputs/file_replace.hpp"
#include "sun_align/errors.hpp"
#include "sun_align/text_format.hpp"

namespace sun_align::detail {
namespace {

// Borrows the bytes without copying, so the container must live until the write returns; a
// temporary in the same expression does.
std::string_view as_text(const auto& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string layout_text(int width, int height, int channels, int depth_bits) {
    return fmt::format("{} × {} Pixel, {} Kanal/Kanäle, {} Bit", width, height, channels, depth_bits);
}

}  // namespace

SerWriter::SerWriter(const std::filesystem::path& path, SerHeader header, std::endian sample_order)
    : path_(path), header_(std::move(header)), order_(sample_order) {
    // A count handed in by the caller is dropped; the header keeps zero on disk until finish()
    // rewrites it.
    header_.frame_count = 0;
    // A header this program would refuse to read is not written either; the reader's checks say why.
    parse_ser_header(ser_header_bytes(header_), path_);
    try {
        file_ = std::make_unique<PendingFile>(path_);
        file_->write(as_text(ser_header_bytes(header_)));
    } catch (const std::system_error& e) {
        fail(system_reason(e.code()));
    }
}

SerWriter::~SerWriter() = default;

// Throws on every call, so the checks in add_frame() stop there although the signature does not
// say so.
void SerWriter::fail(const std::string& reason) const {
    throw Error("Datei konnte nicht geschrieben werden: '" + path_text(path_) + "' (" + reason + ")");
}

void SerWriter::add_frame(const cv::Mat& stored, std::optional<std::int64_t> utc_ticks) {
    const int depth = ser_sample_bytes(header_.depth) == 2 ? CV_16U : CV_8U;
    const int channels = ser_planes(header_.color);
    // Checked before anything is written, so a refused frame changes neither the file nor the
    // count. The message counts from 1: after four frames, a bad fifth is named 5.
    if (stored.cols != header_.width || stored.rows != header_.height || stored.depth() != depth ||
        stored.channels() != channels)
        fail("SER-Bild " + std::to_string(header_.frame_count + 1) + " passt nicht zur Datei: erwartet " +
             layout_text(header_.width, header_.height, channels, depth == CV_16U ? 16 : 8) + ", erhalten " +
             layout_text(stored.cols, stored.rows, stored.channels(),
                         static_cast<int>(stored.elemSize1()) * 8));
    // Tested ahead of the write so that the increment below cannot pass the largest 32-bit count.
    if (header_.frame_count == std::numeric_limits<std::int32_t>::max())
        fail("mehr Bilder, als eine SER-Datei zählen kann");
    try {
        file_->write(as_text(ser_stored_bytes(stored, order_)));
    } catch (const std::system_error& e) {
        fail(system_reason(e.code()));
    }
    ++header_.frame_count;
    // One frame without a time turns this off for the rest; finish() then leaves out the times
    // already collected too.
    all_timed_ = all_timed_ && utc_ticks.has_value();
    if (all_timed_) times_.push_back(*utc_ticks);
}

void SerWriter::finish() {
    try {
        // The times must go out before the seek, while the file still stands behind the last
        // frame; after it they would land on the header.
        if (all_timed_ && !times_.empty()) {
            std::vector<unsigned char> trailer;
            trailer.reserve(times_.size() * SER_TIME_BYTES);
            for (const std::int64_t t : times_) append_ser_ticks(trailer, t);
            file_->write(as_text(trailer));
        }
        file_->seek(0, SEEK_SET);
        file_->write(as_text(ser_header_bytes(header_)));
        // Comes last, so an error in an earlier write leaves the target name untouched.
        file_->commit();
    } catch (const std::system_error& e) {
        fail(system_reason(e.code()));
    }
}

}  // namespace sun_align::detail
