// A recording of many gigabytes is read one frame at a time, each through a fresh checked descriptor: a
// frame costs its own bytes and 186 more, whatever the recording's length.
#include "formats/ser_frame.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include "files/checked_file.hpp"
#include "files/frame_read.hpp"
#include "formats/ser_header.hpp"
#include "formats/ser_pixels.hpp"
#include "formats/ser_sample_order.hpp"
#include "sun_align/errors.hpp"
#include "sun_align/text_format.hpp"

namespace sun_align::detail {
namespace {

// Cuts single frames out of a SER recording as one-frame SER buffers and reads such buffers back.
// ser_frame_file opens the recording, copies one frame behind a rewritten header and appends its
// time; ser_frame_picture turns the buffer into a picture, and ser_frame_order and ser_frame_ticks
// recover the order and the time from it. Nothing is kept between calls, so each access to a
// recording opens and measures it again. Reading the order or the time answers with a fallback for
// bytes that do not parse, whereas the functions that take a path throw.
constexpr std::string_view SER_FILE_ID = "LUCAM-RECORDER";
constexpr std::size_t TIME_BYTES = SER_TIME_BYTES;

// Only std::system_error is translated into an error naming the file; other exceptions leave as
// they were thrown.
template <typename F>
auto checked(const std::filesystem::path& path, F&& action) {
    try {
        return action();
    } catch (const std::system_error& e) {
        throw file_error(path, e.code());
    }
}

// Rows around the middle, where the body is, are enough to judge by; the whole frame would cost as much
// as its decode.
constexpr std::size_t ORDER_SAMPLE_BYTES = std::size_t{512} << 10;

// Two-byte samples are judged on the frame itself; one-byte samples have no order to judge.
std::endian judged_order(std::span<const unsigned char> frame, const SerHeader& header) {
    // The flag is returned as it stands for one-byte samples and is also handed to the judgement
    // below.
    const std::endian flagged = header.little_endian != 0 ? std::endian::little : std::endian::big;
    if (ser_sample_bytes(header.depth) != 2) return flagged;
    const int planes = ser_planes(header.color);
    const bool mosaic = planes == 1 && header.color != SerColor::mono;
    const auto height = static_cast<std::size_t>(header.height);
    // Needs `frame` to be exactly one frame of a parsed header: then the height is not zero and
    // the division leaves no remainder.
    const std::size_t row_bytes = frame.size() / height;
    // Rows of 8,000 bytes give 65 rows; a row longer than the limit still gives one, and a small
    // frame is taken whole.
    const std::size_t rows = std::clamp<std::size_t>(ORDER_SAMPLE_BYTES / row_bytes, 1, height);
    // The spare rows are halved before multiplying by the row length, so the sample starts on a
    // row boundary and never in the middle of a two-byte sample. For 65 of 3,000 rows it starts at
    // row 1,467.
    const std::span<const unsigned char> middle =
        frame.subspan((height - rows) / 2 * row_bytes, rows * row_bytes);
    return ser_sample_order(middle, header.depth, mosaic ? 2 : planes, header.little_endian);
}

// Owns the open file together with the figures derived from its header; the descriptor lives as
// long as this object.
struct OpenSer {
    CheckedFile file;
    SerHeader header;
    std::uint64_t frame_bytes = 0;
    int present = 0;
};

// Leaves a file whose header has been checked and whose complete frames have been counted, but
// reads no frame. A cancel already set stops it before the file is touched.
OpenSer open_ser(const std::filesystem::path& path, const CancelFlag& cancel) {
    if (cancel && cancel->load()) throw Cancelled();
    CheckedFile file = checked(path, [&] { return CheckedFile(path); });
    const auto head = checked(path, [&] { return file.read_at(0, SER_HEADER_BYTES, cancel); });
    // The head is read before the file is moved in here. The two zeros are filled in below,
    // because they depend on the parsed header and the file's size.
    OpenSer ser{std::move(file), parse_ser_header(head, path), 0, 0};
    ser.frame_bytes = ser_frame_bytes(ser.header);
    const std::uint64_t data_bytes = ser.file.size() - SER_HEADER_BYTES;
    // The cap matters for intact files too: 1,000 frames of 5,000 bytes are followed by 8,000
    // bytes of times, which would otherwise count as one more frame.
    ser.present = static_cast<int>(std::min<std::uint64_t>(
        data_bytes / ser.frame_bytes, static_cast<std::uint64_t>(ser.header.frame_count)));
    return ser;
}

}  // namespace

// The length is tested first because this form of std::equal does not check where the second range
// ends.
bool is_ser(std::span<const unsigned char> bytes) {
    return bytes.size() >= SER_FILE_ID.size() &&
           std::equal(SER_FILE_ID.begin(), SER_FILE_ID.end(), bytes.begin());
}

SerFrameCount ser_frame_count(const std::filesystem::path& path, const CancelFlag& cancel) {
    const OpenSer ser = open_ser(path, cancel);
    return {ser.header.frame_count, ser.present};
}

// Builds header, frame and optional time in the layout that ser_frame_picture and ser_frame_ticks
// expect. A missing or implausible time does not fail the call; the buffer then simply ends after
// the frame.
std::vector<unsigned char> ser_frame_file(const std::filesystem::path& path, int index,
                                          const CancelFlag& cancel) {
    const OpenSer ser = open_ser(path, cancel);
    const SerHeader& h = ser.header;
    if (index < 0 || index >= h.frame_count)
        throw Error(fmt::format("SER-Datei hat kein Bild {} (sie enthält {} Bilder): {}", index + 1,
                                h.frame_count, path_text(path)));
    if (index >= ser.present)
        throw Error(
            fmt::format("SER-Datei unvollständig: Bild {} von {} fehlt, die Datei endet nach {} "
                        "vollständigen Bildern: {}",
                        index + 1, h.frame_count, ser.present, path_text(path)));
    const std::uint64_t frame_at = SER_HEADER_BYTES + static_cast<std::uint64_t>(index) * ser.frame_bytes;
    const auto frame = checked(
        path, [&] { return ser.file.read_at(frame_at, static_cast<std::size_t>(ser.frame_bytes), cancel); });
    // The file was measured on open; one cut short since then is reported like one cut short before.
    if (frame.size() != ser.frame_bytes)
        throw Error(fmt::format("SER-Datei unvollständig: Bild {} von {} endet vorzeitig: {}", index + 1,
                                h.frame_count, path_text(path)));

    std::optional<std::int64_t> ticks;
    const std::uint64_t times_at =
        SER_HEADER_BYTES + static_cast<std::uint64_t>(h.frame_count) * ser.frame_bytes;
    // With 10 frames of 5,000 bytes, the time of index 3 lies at 178 + 50,000 + 24 = 50,202.
    const std::uint64_t time_at = times_at + TIME_BYTES * static_cast<std::uint64_t>(index);
    // The trailer's position follows from the declared count, so it holds only when all those
    // frames are present and a time for each fits behind them.
    if (ser.present == h.frame_count &&
        ser.file.size() >= times_at + TIME_BYTES * static_cast<std::uint64_t>(h.frame_count)) {
        const auto raw = checked(path, [&] { return ser.file.read_at(time_at, TIME_BYTES, cancel); });
        // Only this frame's time is judged, whereas SerFile drops all times when a single one is
        // implausible or out of order.
        if (raw.size() == TIME_BYTES && plausible_ser_ticks(read_ser_ticks(raw.data())))
            ticks = read_ser_ticks(raw.data());
    }

    // The copy keeps the other fields, including the recording's start times and texts.
    SerHeader one = h;
    one.frame_count = 1;
    // Judged with the recording's own header; the result is stored as 1 or 0 so that
    // ser_frame_order can read it back without looking at the samples.
    one.little_endian = judged_order(frame, h) == std::endian::little ? 1 : 0;
    const auto head = ser_header_bytes(one);
    std::vector<unsigned char> out(head.size() + frame.size());
    std::copy(head.begin(), head.end(), out.begin());
    std::copy(frame.begin(), frame.end(), out.begin() + static_cast<std::ptrdiff_t>(head.size()));
    if (ticks) append_ser_ticks(out, *ticks);
    return out;
}

cv::Mat ser_frame_picture(const std::vector<unsigned char>& bytes, const std::filesystem::path& path) {
    const SerHeader header = parse_ser_header(bytes, path);
    const std::uint64_t frame_bytes = ser_frame_bytes(header);
    // Refused rather than silently showing the first frame; the message tells how to name a single
    // one.
    if (header.frame_count > 1)
        throw Error(
            fmt::format("SER-Datei mit {} Bildern: ihre Bilder werden einzeln gelesen, als "
                        "„Name#1“ bis „Name#{}“: {}",
                        header.frame_count, header.frame_count, path_text(path)));
    // The subtraction cannot wrap, as parsing has refused anything shorter than the header. Bytes
    // after the frame, such as its time, are allowed.
    if (header.frame_count < 1 || bytes.size() - SER_HEADER_BYTES < frame_bytes)
        throw Error("SER-Datei enthält kein vollständiges Bild: " + path_text(path));
    const std::span<const unsigned char> frame(bytes.data() + SER_HEADER_BYTES,
                                               static_cast<std::size_t>(frame_bytes));
    cv::Mat stored = ser_stored_image(frame, header, judged_order(frame, header));
    // A 12-bit camera's samples fill only a sixteenth of a 16-bit sample: brought to the full range, the
    // detection sees the body as bright as it was exposed, and a viewer shows the output as it was shot.
    const int sample_bits = 8 * ser_sample_bytes(header.depth);
    // A depth of 12 in 16 bits gives a factor of 16, taking 4095 to 65520; depths of 8 and 16 fill
    // their samples and skip this. It comes before ser_picture, so a mosaic is scaled before it is
    // turned into colour.
    if (header.depth < sample_bits)
        stored.convertTo(stored, stored.depth(), double(1 << (sample_bits - header.depth)));
    return ser_picture(stored, header.color);
}

std::optional<double> ser_frame_seconds(std::span<const unsigned char> bytes) {
    const auto ticks = ser_frame_ticks(bytes);
    return ticks ? std::optional<double>(ser_ticks_to_seconds(*ticks)) : std::nullopt;
}

// Trusts the flag, which holds the judged order only in buffers made by ser_frame_file. The empty
// path would appear only in an error text that is dropped here.
std::endian ser_frame_order(std::span<const unsigned char> bytes) {
    if (!is_ser(bytes) || bytes.size() < SER_HEADER_BYTES) return std::endian::little;
    try {
        return parse_ser_header(bytes, {}).little_endian != 0 ? std::endian::little : std::endian::big;
    } catch (const Error&) {
        return std::endian::little;
    }
}

std::optional<std::int64_t> ser_frame_ticks(std::span<const unsigned char> bytes) {
    if (!is_ser(bytes) || bytes.size() < SER_HEADER_BYTES) return std::nullopt;
    try {
        const SerHeader header = parse_ser_header(bytes, {});
        // The time is looked for directly behind the first frame, which is right only when there
        // is exactly one.
        if (header.frame_count != 1) return std::nullopt;
        const std::uint64_t end = SER_HEADER_BYTES + ser_frame_bytes(header);
        // A buffer that ends with its frame, or within the eight bytes after it, has no time.
        if (bytes.size() < end + TIME_BYTES) return std::nullopt;
        const std::int64_t ticks = read_ser_ticks(bytes.data() + end);
        if (!plausible_ser_ticks(ticks)) return std::nullopt;
        return ticks;
    } catch (const Error&) {
        return std::nullopt;
    }
}

}  // namespace sun_align::detail
