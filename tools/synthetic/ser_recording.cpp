/*
 * Builds a SER file in three consecutive parts: a fixed header, the raw 16-bit samples of the
 * frames, and a trailer with one timestamp per frame. The streaming overload does the work and
 * asks its callbacks for one frame at a time, so memory use does not grow with the image data. The
 * overload taking vectors checks their sizes and wraps them in such callbacks.
 */
#include "ser_recording.hpp"

#include <cmath>
#include <fstream>
#include <stdexcept>
#include <string>

namespace sun_align::synth {
namespace {

constexpr std::int64_t UNIX_EPOCH_TICKS = 621355968000000000;  // 100 ns ticks from 0001-01-01 to 1970

// Appends the low bytes first, whatever the host's byte order: 0x1234 in 2 bytes becomes 34 12.
// Bits above the requested width are dropped.
void put_le(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i, value >>= 8) out.push_back(static_cast<char>(value & 0xFF));
}

// One second is 1e7 ticks, so 1.5 s adds 15000000. The seconds are scaled and rounded before the
// epoch is added as an integer, because a double could not hold the full sum to the tick.
std::uint64_t ticks_of(double seconds) {
    return static_cast<std::uint64_t>(UNIX_EPOCH_TICKS + std::llround(seconds * 1e7));
}

}  // namespace

void write_ser_recording(const std::filesystem::path& path, cv::Size size, int depth, int frame_count,
                         const std::function<cv::Mat(int)>& frame_at,
                         const std::function<double(int)>& time_at) {
    if (frame_count < 1) throw std::runtime_error("a recording needs frames");
    // The fields must stay in this order and width: 14 bytes of signature, seven 4-byte integers,
    // 120 of text and two 8-byte times make 178 bytes before the first sample.
    std::string head = "LUCAM-RECORDER";
    put_le(head, 0, 4);  // LuID
    put_le(head, 0, 4);  // ColorID: mono
    put_le(head, 0, 4);  // LittleEndian flag as most programs write it
    put_le(head, static_cast<std::uint64_t>(size.width), 4);
    put_le(head, static_cast<std::uint64_t>(size.height), 4);
    put_le(head, static_cast<std::uint64_t>(depth), 4);
    put_le(head, static_cast<std::uint64_t>(frame_count), 4);
    head += std::string(120, ' ');          // observer, instrument, telescope
    put_le(head, ticks_of(time_at(0)), 8);  // local start, taken as UTC here
    put_le(head, ticks_of(time_at(0)), 8);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(head.data(), static_cast<std::streamsize>(head.size()));
    std::string row;
    for (int k = 0; k < frame_count; ++k) {
        const cv::Mat frame = frame_at(k);
        if (frame.type() != CV_16UC1 || frame.size() != size)
            throw std::runtime_error("frames of a recording must be grey 16-bit of one size");
        // Going through row pointers also handles a matrix whose rows are not contiguous in
        // memory.
        for (int y = 0; y < frame.rows; ++y) {
            row.clear();
            const auto* samples = frame.ptr<std::uint16_t>(y);
            for (int x = 0; x < frame.cols; ++x) put_le(row, samples[x], 2);
            out.write(row.data(), static_cast<std::streamsize>(row.size()));
        }
    }
    std::string times;
    for (int k = 0; k < frame_count; ++k) put_le(times, ticks_of(time_at(k)), 8);
    out.write(times.data(), static_cast<std::streamsize>(times.size()));
    // A failed open or write leaves the stream in an error state, so this one check after the
    // flush covers the whole file.
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

void write_ser_recording(const std::filesystem::path& path, const std::vector<cv::Mat>& frames, int depth,
                         const std::vector<double>& utc_seconds) {
    if (frames.empty() || frames.size() != utc_seconds.size())
        throw std::runtime_error("a recording needs frames and one time each");
    write_ser_recording(
        path, frames[0].size(), depth, static_cast<int>(frames.size()),
        [&](int k) { return frames[static_cast<std::size_t>(k)]; },
        [&](int k) { return utc_seconds[static_cast<std::size_t>(k)]; });
}

}  // namespace sun_align::synth
