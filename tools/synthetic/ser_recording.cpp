#include "ser_recording.hpp"

#include <cmath>
#include <fstream>
#include <stdexcept>
#include <string>

namespace sun_align::synth {
namespace {

constexpr std::int64_t UNIX_EPOCH_TICKS = 621355968000000000;  // 100 ns ticks from 0001-01-01 to 1970

void put_le(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i, value >>= 8) out.push_back(static_cast<char>(value & 0xFF));
}

std::uint64_t ticks_of(double seconds) {
    return static_cast<std::uint64_t>(UNIX_EPOCH_TICKS + std::llround(seconds * 1e7));
}

}  // namespace

void write_ser_recording(const std::filesystem::path& path, const std::vector<cv::Mat>& frames, int depth,
                         const std::vector<double>& utc_seconds) {
    if (frames.empty() || frames.size() != utc_seconds.size())
        throw std::runtime_error("a recording needs frames and one time each");
    std::string head = "LUCAM-RECORDER";
    put_le(head, 0, 4);  // LuID
    put_le(head, 0, 4);  // ColorID: mono
    put_le(head, 0, 4);  // LittleEndian flag as most programs write it
    put_le(head, static_cast<std::uint64_t>(frames[0].cols), 4);
    put_le(head, static_cast<std::uint64_t>(frames[0].rows), 4);
    put_le(head, static_cast<std::uint64_t>(depth), 4);
    put_le(head, frames.size(), 4);
    head += std::string(120, ' ');                   // observer, instrument, telescope
    put_le(head, ticks_of(utc_seconds.front()), 8);  // local start, taken as UTC here
    put_le(head, ticks_of(utc_seconds.front()), 8);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(head.data(), static_cast<std::streamsize>(head.size()));
    std::string row;
    for (const cv::Mat& frame : frames) {
        if (frame.type() != CV_16UC1 || frame.size() != frames[0].size())
            throw std::runtime_error("frames of a recording must be grey 16-bit of one size");
        for (int y = 0; y < frame.rows; ++y) {
            row.clear();
            const auto* samples = frame.ptr<std::uint16_t>(y);
            for (int x = 0; x < frame.cols; ++x) put_le(row, samples[x], 2);
            out.write(row.data(), static_cast<std::streamsize>(row.size()));
        }
    }
    std::string times;
    for (const double t : utc_seconds) put_le(times, ticks_of(t), 8);
    out.write(times.data(), static_cast<std::streamsize>(times.size()));
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace sun_align::synth
