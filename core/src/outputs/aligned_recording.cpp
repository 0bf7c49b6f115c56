// Frames are written at their places, and the file is compacted only when some never came: a recording of
// many gigabytes is never held, nor copied, as a whole.
#include "outputs/aligned_recording.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <span>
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

// Gaps are closed in pieces of this size, so that a frame of a gigabyte is not held whole to move it.
constexpr std::size_t MOVE_PIECE_BYTES = std::size_t{16} << 20;

std::string_view as_text(const auto& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A mosaic was demosaiced before it was aligned: it goes out in colour, as do RGB and BGR as they were.
SerColor output_color(SerColor source, int channels) {
    if (channels == 1) return SerColor::mono;
    return source == SerColor::bgr ? SerColor::bgr : SerColor::rgb;
}

// The recording's samples were brought to the full range of their 8 or 16 bits to be aligned; they go back
// to the recorded depth, so that the copy reads as the recording did.
cv::Mat stored_of(const cv::Mat& picture, const SerHeader& header) {
    cv::Mat stored;
    if (header.color == SerColor::rgb) {
        cv::cvtColor(picture, stored, cv::COLOR_BGR2RGB);
    } else {
        stored = picture;
    }
    const int sample_bits = 8 * ser_sample_bytes(header.depth);
    if (header.depth < sample_bits) {
        cv::Mat reduced;
        stored.convertTo(reduced, stored.depth(), 1.0 / double(1 << (sample_bits - header.depth)));
        // A scaled frame's resampling may ring a little above the brightest sample.
        reduced = cv::min(reduced, double((1 << header.depth) - 1));
        stored = reduced;
    }
    return stored;
}

std::string layout_text(int width, int height, int channels, int bits) {
    return fmt::format("{} × {} Pixel, {} Kanal/Kanäle, {} Bit", width, height, channels, bits);
}

}  // namespace

AlignedRecording::AlignedRecording(const RunOutputs& run, std::filesystem::path path, SerHeader source,
                                   int slots)
    : run_(run), path_(std::move(path)), header_(std::move(source)) {
    // Also what stands at the name: a folder, pipe or device there would refuse the file only once every
    // frame had been written.
    check_output(run_, path_, OutputKind::frame);
    present_.assign(static_cast<std::size_t>(std::max(slots, 0)), 0);
    ticks_.resize(present_.size());
    try {
        file_ = std::make_unique<PendingFile>(path_);
    } catch (const std::system_error& e) {
        fail(system_reason(e.code()));
    }
}

AlignedRecording::~AlignedRecording() = default;

void AlignedRecording::fail(const std::string& reason) const {
    throw Error("Datei konnte nicht geschrieben werden: '" + path_text(path_) + "' (" + reason + ")");
}

std::int64_t AlignedRecording::slot_offset(int slot) const {
    return static_cast<std::int64_t>(SER_HEADER_BYTES + static_cast<std::uint64_t>(slot) * frame_bytes_);
}

void AlignedRecording::put(int slot, const cv::Mat& picture, std::endian order,
                           std::optional<std::int64_t> ticks) {
    if (slot < 0 || static_cast<std::size_t>(slot) >= present_.size())
        fail("Bild " + std::to_string(slot + 1) + " ist nicht geplant");
    const int wanted_depth = picture.depth() == CV_16U ? 16 : 8;
    std::int64_t at = 0;
    SerHeader header;
    {
        std::lock_guard lock(mutex_);
        if (!order_) {
            SerHeader fixed = header_;
            fixed.width = picture.cols;
            fixed.height = picture.rows;
            fixed.color = output_color(header_.color, picture.channels());
            // The recorded depth holds within the decode's bits; a depth the decode widened stays as
            // recorded.
            if (ser_sample_bytes(fixed.depth) * 8 != wanted_depth) fixed.depth = wanted_depth;
            fixed.frame_count = 0;
            try {
                parse_ser_header(ser_header_bytes(fixed), path_);  // what this program would not read
            } catch (const Error& e) {
                fail(e.what());
            }
            header_ = fixed;
            frame_bytes_ = ser_frame_bytes(header_);
            order_ = order;
        }
        const int planes = ser_planes(header_.color);
        if (picture.cols != header_.width || picture.rows != header_.height || picture.channels() != planes ||
            ser_sample_bytes(header_.depth) * 8 != wanted_depth || picture.depth() > CV_16U)
            fail("Bild " + std::to_string(slot + 1) + " passt nicht zur SER-Datei: erwartet " +
                 layout_text(header_.width, header_.height, planes, ser_sample_bytes(header_.depth) * 8) +
                 ", erhalten " +
                 layout_text(picture.cols, picture.rows, picture.channels(),
                             static_cast<int>(picture.elemSize1()) * 8));
        at = slot_offset(slot);
        header = header_;
        order = *order_;
    }
    const std::vector<unsigned char> bytes = ser_stored_bytes(stored_of(picture, header), order);
    try {
        file_->write_at(at, as_text(bytes));
    } catch (const std::system_error& e) {
        fail(system_reason(e.code()));
    }
    std::lock_guard lock(mutex_);
    present_[static_cast<std::size_t>(slot)] = 1;
    ticks_[static_cast<std::size_t>(slot)] = ticks;
}

std::vector<int> AlignedRecording::finish() {
    std::lock_guard lock(mutex_);
    std::vector<int> kept;
    for (std::size_t s = 0; s < present_.size(); ++s)
        if (present_[s]) kept.push_back(static_cast<int>(s));
    if (kept.empty()) return kept;
    if (kept.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        fail("mehr Bilder, als eine SER-Datei zählen kann");
    try {
        std::vector<char> piece(
            static_cast<std::size_t>(std::min<std::uint64_t>(frame_bytes_, MOVE_PIECE_BYTES)));
        for (std::size_t k = 0; k < kept.size(); ++k) {
            if (kept[k] == static_cast<int>(k)) continue;
            // Each frame moves towards the start, over slots already moved or empty: front to back is safe.
            for (std::uint64_t done = 0; done < frame_bytes_; done += piece.size()) {
                const std::size_t n =
                    static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), frame_bytes_ - done));
                const auto step = static_cast<std::int64_t>(done);
                file_->read_at(slot_offset(kept[k]) + step, std::span<char>(piece.data(), n));
                file_->write_at(slot_offset(static_cast<int>(k)) + step, std::string_view(piece.data(), n));
            }
        }
        std::int64_t end = slot_offset(static_cast<int>(kept.size()));
        const bool all_timed = std::all_of(kept.begin(), kept.end(), [this](int s) {
            return ticks_[static_cast<std::size_t>(s)].has_value();
        });
        if (all_timed) {
            std::vector<unsigned char> trailer;
            trailer.reserve(kept.size() * SER_TIME_BYTES);
            for (const int s : kept) append_ser_ticks(trailer, *ticks_[static_cast<std::size_t>(s)]);
            file_->write_at(end, as_text(trailer));
            end += static_cast<std::int64_t>(trailer.size());
        }
        file_->resize(end);
        header_.frame_count = static_cast<int>(kept.size());
        file_->write_at(0, as_text(ser_header_bytes(header_)));
        check_output(run_, path_, OutputKind::frame);  // the folder may have changed while frames came
        file_->commit();
    } catch (const std::system_error& e) {
        fail(system_reason(e.code()));
    }
    return kept;
}

}  // namespace sun_align::detail
