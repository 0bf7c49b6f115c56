// The layout is fixed by the header: frame k starts at 178 + k * frame bytes, the optional times follow
// the last frame. Nothing but the header, a sample of the first frame and the times is read on open.
#include "formats/ser_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <utility>

#include "files/frame_read.hpp"
#include "formats/ser_pixels.hpp"
#include "formats/ser_sample_order.hpp"
#include "sun_align/errors.hpp"
#include "sun_align/text_format.hpp"

namespace sun_align::detail {
namespace {

// More than enough samples to judge the byte order by; the rows around the middle hold the body.
constexpr std::uint64_t ORDER_SAMPLE_BYTES = std::uint64_t{16} << 20;
// Per-frame times beyond this many bytes (32 million frames) are not read; frames are then timed by rate.
constexpr std::uint64_t MAX_TIMES_BYTES = std::uint64_t{256} << 20;

// Runs a file access and rethrows its std::system_error as the error that names the file;
// exceptions of other types pass through unchanged.
template <typename F>
auto checked(const std::filesystem::path& path, F&& action) {
    try {
        return action();
    } catch (const std::system_error& e) {
        throw file_error(path, e.code());
    }
}

// Starting `before` at the earliest allowed time lets one comparison cover both the lower bound
// and the order. Equal neighbours pass, a step backwards fails, and one bad time rejects the whole
// list.
bool plausible(const std::vector<std::int64_t>& ticks) {
    std::int64_t before = EARLIEST_SER_TICKS;
    for (const std::int64_t t : ticks) {
        if (t < before || !plausible_ser_ticks(t)) return false;
        before = t;
    }
    return true;
}

// Works from the highest byte down, so the result does not depend on the host's own byte order: 01
// 02 followed by six zeros gives 0x0201 = 513. Eight bytes must be readable at `p`.
std::int64_t read_i64_le(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return static_cast<std::int64_t>(v);
}

}  // namespace

// Takes only what is known once the head is parsed; order_, present_ and stored_times_ keep their
// defaults until open() fills them in.
SerFile::SerFile(std::filesystem::path path, CheckedFile file, SerHeader header)
    : path_(std::move(path)), file_(std::move(file)), header_(std::move(header)) {}

SerFile SerFile::open(const std::filesystem::path& path, const CancelFlag& cancel) {
    if (cancel && cancel->load()) throw Cancelled();
    CheckedFile file = checked(path, [&] { return CheckedFile(path); });
    const auto head = checked(path, [&] { return file.read_at(0, SER_HEADER_BYTES, cancel); });
    // Parsing comes before any arithmetic: it refuses a head shorter than 178 bytes and a width or
    // height of zero, so the subtraction and the divisions below have valid operands.
    SerFile ser(path, std::move(file), parse_ser_header(head, path));
    const SerHeader& h = ser.header_;
    const std::uint64_t frame_bytes = ser_frame_bytes(h);
    const std::uint64_t data_bytes = ser.file_.size() - SER_HEADER_BYTES;
    // Integer division counts whole frames only: 12,000 data bytes at 5,000 per frame give 2. The
    // minimum keeps trailing times from being counted as further frames and makes the cast to int
    // fit.
    ser.present_ = static_cast<int>(
        std::min<std::uint64_t>(data_bytes / frame_bytes, static_cast<std::uint64_t>(h.frame_count)));

    // The header's flag stands as the order when there are no two-byte samples or no complete
    // frame to judge by.
    ser.order_ = h.little_endian != 0 ? std::endian::little : std::endian::big;
    if (ser_sample_bytes(h.depth) == 2 && ser.present_ > 0) {
        const std::uint64_t row_bytes = frame_bytes / static_cast<std::uint64_t>(h.height);
        // At least one row is taken even when a row is longer than the sample limit. With rows of
        // 8,000 bytes and a height of 3,000 this gives 2,097 rows, starting at row 451.
        const std::uint64_t rows = std::clamp<std::uint64_t>(ORDER_SAMPLE_BYTES / row_bytes, 1,
                                                             static_cast<std::uint64_t>(h.height));
        const std::uint64_t first_row = (static_cast<std::uint64_t>(h.height) - rows) / 2;
        const auto sample = checked(path, [&] {
            return ser.file_.read_at(SER_HEADER_BYTES + first_row * row_bytes,
                                     static_cast<std::size_t>(rows * row_bytes), cancel);
        });
        // Along a row the same colour recurs after two samples in a mosaic, after three in RGB or
        // BGR and after one in grey; that distance is what is passed on.
        const int planes = ser_planes(h.color);
        const bool mosaic = planes == 1 && h.color != SerColor::mono;
        ser.order_ = ser_sample_order(sample, h.depth, mosaic ? 2 : planes, h.little_endian);
    }

    // Counted from the declared frames, not the present ones: 10 frames of 5,000 bytes put the
    // times at 50,178. A frame is at most 2^30 bytes and the count fits an int, so 64 bits hold
    // the product.
    const std::uint64_t times_at = SER_HEADER_BYTES + static_cast<std::uint64_t>(h.frame_count) * frame_bytes;
    const std::uint64_t times_bytes = std::uint64_t{8} * static_cast<std::uint64_t>(h.frame_count);
    // Times are looked for only when all declared frames are there and the file is long enough for
    // one time each; otherwise stored_times_ stays empty and frame_time() goes by the rate.
    if (ser.present_ == h.frame_count && h.frame_count > 0 && times_bytes <= MAX_TIMES_BYTES &&
        ser.file_.size() >= times_at + times_bytes) {
        const auto raw = checked(
            path, [&] { return ser.file_.read_at(times_at, static_cast<std::size_t>(times_bytes), cancel); });
        std::vector<std::int64_t> ticks(static_cast<std::size_t>(h.frame_count));
        for (std::size_t i = 0; i < ticks.size(); ++i) ticks[i] = read_i64_le(raw.data() + 8 * i);
        if (raw.size() == times_bytes && plausible(ticks)) ser.stored_times_ = std::move(ticks);
    }
    return ser;
}

// An index outside the declared frames and a frame lost to a cut-short file get different errors.
// Messages count from 1, the index from 0.
std::vector<unsigned char> SerFile::frame_bytes(int index, const CancelFlag& cancel) const {
    if (index < 0 || index >= header_.frame_count)
        throw Error(fmt::format("SER-Datei hat kein Bild {} (sie enthält {} Bilder): {}", index + 1,
                                header_.frame_count, path_text(path_)));
    if (index >= present_)
        throw Error(
            fmt::format("SER-Datei unvollständig: Bild {} von {} fehlt, die Datei endet nach {} "
                        "vollständigen Bildern: {}",
                        index + 1, header_.frame_count, present_, path_text(path_)));
    const std::uint64_t size = ser_frame_bytes(header_);
    auto bytes = checked(path_, [&] {
        return file_.read_at(SER_HEADER_BYTES + static_cast<std::uint64_t>(index) * size,
                             static_cast<std::size_t>(size), cancel);
    });
    // The file was measured on open; one cut short since then is reported like one cut short before.
    if (bytes.size() != size)
        throw Error(fmt::format("SER-Datei unvollständig: Bild {} von {} endet vorzeitig: {}", index + 1,
                                header_.frame_count, path_text(path_)));
    return bytes;
}

// Uses the order judged once on open, not the header's flag, so all frames of the recording are
// read alike.
cv::Mat SerFile::read_stored(int index, const CancelFlag& cancel) const {
    return ser_stored_image(frame_bytes(index, cancel), header_, order_);
}

// The samples are not stretched to the full range here, unlike in ser_frame_picture.
cv::Mat SerFile::read_frame(int index, const CancelFlag& cancel) const {
    return ser_picture(read_stored(index, cancel), header_.color);
}

std::optional<FrameTime> SerFile::frame_time(int index, std::optional<double> frame_rate) const {
    if (index < 0 || index >= header_.frame_count) return std::nullopt;
    // The list is either empty or holds one time per declared frame, so the index check above also
    // covers this access.
    if (!stored_times_.empty())
        return FrameTime{ser_ticks_to_seconds(stored_times_[static_cast<std::size_t>(index)]),
                         FrameTimeSource::stored};
    // A start of 0, meaning unknown, fails this test, so no time is made up from the rate alone.
    const bool start_known = plausible_ser_ticks(header_.date_time_utc);
    if (!start_known || !frame_rate || !std::isfinite(*frame_rate) || *frame_rate <= 0.0) return std::nullopt;
    // Frame 0 gets the start itself; at 25 frames per second frame 50 lies 2 seconds later.
    return FrameTime{ser_ticks_to_seconds(header_.date_time_utc) + index / *frame_rate,
                     FrameTimeSource::start_and_rate};
}

}  // namespace sun_align::detail
