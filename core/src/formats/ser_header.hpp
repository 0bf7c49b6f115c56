// The fixed 178-byte head of a SER video: what its frames are and when the recording began.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace sun_align::detail {

/// The colour layouts a SER frame can hold that this program reads (the value is the file's ColorID).
enum class SerColor : std::int32_t {
    mono = 0,
    bayer_rggb = 8,
    bayer_grbg = 9,
    bayer_gbrg = 10,
    bayer_bggr = 11,
    rgb = 100,
    bgr = 101,
};

inline constexpr std::size_t SER_HEADER_BYTES = 178;
/// The longest frame this program reads or writes.
inline constexpr std::uint64_t MAX_SER_FRAME_BYTES = std::uint64_t{1} << 30;

struct SerHeader {
    std::int32_t lu_id = 0;
    SerColor color = SerColor::mono;
    /// The byte-order flag as stored. Capture programs disagree on its meaning; ser_sample_order decides
    /// from the samples.
    std::int32_t little_endian = 0;
    int width = 0;
    int height = 0;
    int depth = 8;  ///< significant bits per sample, 1 to 16; above 8 a sample takes two bytes
    int frame_count = 0;
    std::string observer;            ///< at most 40 bytes; trailing NULs and blanks dropped when read
    std::string instrument;          ///< as observer
    std::string telescope;           ///< as observer
    std::int64_t date_time = 0;      ///< start of the recording in local time, 100 ns ticks since 0001-01-01
    std::int64_t date_time_utc = 0;  ///< the same in UTC; 0 when the program did not know it
};

/// Samples per pixel: 3 for RGB and BGR, 1 for grey and a colour mosaic.
int ser_planes(SerColor color);

/// Bytes per sample: 1 up to 8 bits, else 2.
int ser_sample_bytes(int depth);

/// Bytes of one frame as stored.
std::uint64_t ser_frame_bytes(const SerHeader& header);

/// The header at the start of `bytes` (which may be shorter than SER_HEADER_BYTES: then it is refused).
/// Throws sun_align::Error naming `file` and the reason (no SER, unsupported colour layout, depth outside
/// 1..16, size zero or a frame above MAX_SER_FRAME_BYTES or 2^28 pixels, negative frame count).
SerHeader parse_ser_header(std::span<const unsigned char> bytes, const std::filesystem::path& file);

/// The stored form of `header`; texts longer than 40 bytes are cut.
std::array<unsigned char, SER_HEADER_BYTES> ser_header_bytes(const SerHeader& header);

/// Seconds since 1970-01-01 of a time in 100 ns ticks since 0001-01-01 (the clock both SER times count).
double ser_ticks_to_seconds(std::int64_t ticks);

/// The ticks of seconds since 1970-01-01, rounded to the nearest tick.
std::int64_t seconds_to_ser_ticks(double seconds);

/// Bytes of one stored time (a frame's, in the trailer after the frames).
inline constexpr std::size_t SER_TIME_BYTES = 8;

/// Appends a time as the trailer stores it: 8 bytes, little-endian.
void append_ser_ticks(std::vector<unsigned char>& out, std::int64_t ticks);

/// The time stored in the SER_TIME_BYTES at `at`.
std::int64_t read_ser_ticks(const unsigned char* at);

/// The plausible range of a stored time, in ticks: from 1970-01-01 to before 2200-01-01.
inline constexpr std::int64_t EARLIEST_SER_TICKS = 621355968000000000;
inline constexpr std::int64_t LATEST_SER_TICKS = 693937152000000000;

/// Whether a stored time lies in that range (a zero or garbled time does not).
constexpr bool plausible_ser_ticks(std::int64_t ticks) {
    return ticks >= EARLIEST_SER_TICKS && ticks < LATEST_SER_TICKS;
}

}  // namespace sun_align::detail
