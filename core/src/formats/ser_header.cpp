// The head's numbers are little-endian whatever the frames' byte order; texts are fixed 40-byte fields.
#include "formats/ser_header.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "files/image_header.hpp"
#include "sun_align/errors.hpp"
#include "sun_align/text_format.hpp"

namespace sun_align::detail {
namespace {

// Converts the 178-byte SER head between its stored bytes and SerHeader, and holds the arithmetic
// for frame sizes and times that the SER readers share. Parsing checks each number that decides a
// frame's size, so a header it returns has a frame size above zero and within the limit. Writing
// uses the same offsets but checks nothing, so its caller must supply valid fields. The functions
// keep no state and work on their arguments alone.
constexpr char FILE_ID[] = "LUCAM-RECORDER";
// Leaves out the literal's closing NUL: the file has none, and byte 14 already belongs to the next
// field.
constexpr std::size_t FILE_ID_BYTES = 14;
constexpr std::size_t TEXT_BYTES = 40;
// Offsets of the fields after the 14-byte identifier.
constexpr std::size_t AT_LU_ID = 14, AT_COLOR = 18, AT_LITTLE_ENDIAN = 22, AT_WIDTH = 26, AT_HEIGHT = 30,
                      AT_DEPTH = 34, AT_FRAME_COUNT = 38, AT_OBSERVER = 42, AT_INSTRUMENT = 82,
                      AT_TELESCOPE = 122, AT_DATE_TIME = 162, AT_DATE_TIME_UTC = 170;
// 1970-01-01 in ticks since 0001-01-01.
constexpr std::int64_t UNIX_EPOCH_TICKS = 621355968000000000;
constexpr double TICKS_PER_SECOND = 1e7;

// Does no bounds check; callers must make sure that `at` + `bytes` lies within `b`.
std::uint64_t read_le(std::span<const unsigned char> b, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    return v;
}

// Going through the unsigned 32-bit type turns the top bit into the sign, so FF FF FF FF reads as
// -1 and the checks for negative sizes and counts can catch it.
std::int32_t read_i32(std::span<const unsigned char> b, std::size_t at) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(read_le(b, at, 4)));
}

std::int64_t read_i64(std::span<const unsigned char> b, std::size_t at) {
    return static_cast<std::int64_t>(read_le(b, at, 8));
}

// Lowest byte first: 300 written in 4 bytes becomes 2C 01 00 00.
void write_le(unsigned char* out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i, v >>= 8) out[i] = static_cast<unsigned char>(v & 0xFF);
}

// A text may fill all 40 bytes without a NUL, so the length is fixed first instead of searching
// for an end beyond the field.
std::string read_text(std::span<const unsigned char> b, std::size_t at) {
    std::string text(reinterpret_cast<const char*>(b.data() + at), TEXT_BYTES);
    // Everything from the first NUL on goes, even if more characters follow; the blanks before it
    // are dropped next.
    text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Writes no padding and no terminator; the rest of the field is zero because ser_header_bytes
// starts from a zeroed array.
void write_text(unsigned char* out, const std::string& text) {
    std::memcpy(out, text.data(), std::min(text.size(), TEXT_BYTES));
}

// Never returns, which is why checked_color can end in a call to it without a return value.
[[noreturn]] void refuse(const std::string& reason, const std::filesystem::path& file) {
    throw Error(reason + ": " + path_text(file));
}

SerColor checked_color(std::int32_t id, const std::filesystem::path& file) {
    // Only listed values reach the cast, so a parsed SerColor is always one of the named layouts.
    // A new layout has to be added both here and to the enum.
    switch (id) {
        case 0:
        case 8:
        case 9:
        case 10:
        case 11:
        case 100:
        case 101:
            return static_cast<SerColor>(id);
        default:
            break;
    }
    if (id >= 16 && id <= 19)
        refuse(fmt::format("SER-Datei mit CYYM-Farbmosaik (ColorID {}) wird nicht unterstützt, lesbar sind "
                           "Grau, die Mosaike RGGB, GRBG, GBRG und BGGR sowie RGB und BGR",
                           id),
               file);
    refuse(fmt::format("SER-Datei mit unbekannter Farbart (ColorID {})", id), file);
}

}  // namespace

int ser_planes(SerColor color) { return color == SerColor::rgb || color == SerColor::bgr ? 3 : 1; }

// Depths 9 to 16 take two bytes even though the upper bits may go unused.
int ser_sample_bytes(int depth) { return depth > 8 ? 2 : 1; }

// The first factor is widened to 64 bits, so the whole product is computed in 64 bits. 1920 × 1080
// RGB at 12 bits gives 2,073,600 × 3 × 2 = 12,441,600 bytes.
std::uint64_t ser_frame_bytes(const SerHeader& header) {
    return std::uint64_t(static_cast<std::uint32_t>(header.width)) *
           static_cast<std::uint32_t>(header.height) * static_cast<std::uint32_t>(ser_planes(header.color)) *
           static_cast<std::uint32_t>(ser_sample_bytes(header.depth));
}

SerHeader parse_ser_header(std::span<const unsigned char> bytes, const std::filesystem::path& file) {
    // Must stay first: the identifier check and the field reads below rely on all 178 bytes being
    // there.
    if (bytes.size() < SER_HEADER_BYTES)
        refuse(fmt::format("SER-Datei unvollständig: der Kopf hat {} von {} Bytes", bytes.size(),
                           SER_HEADER_BYTES),
               file);
    if (std::memcmp(bytes.data(), FILE_ID, FILE_ID_BYTES) != 0)
        refuse("Keine SER-Datei (die Kennung LUCAM-RECORDER fehlt am Anfang)", file);
    SerHeader h;
    h.lu_id = read_i32(bytes, AT_LU_ID);
    h.color = checked_color(read_i32(bytes, AT_COLOR), file);
    // Taken over unchecked, as it is only a hint; readers treat any value other than 0 as
    // little-endian.
    h.little_endian = read_i32(bytes, AT_LITTLE_ENDIAN);
    const std::int32_t width = read_i32(bytes, AT_WIDTH);
    const std::int32_t height = read_i32(bytes, AT_HEIGHT);
    const std::int32_t depth = read_i32(bytes, AT_DEPTH);
    const std::int32_t count = read_i32(bytes, AT_FRAME_COUNT);
    if (depth < 1 || depth > 16)
        refuse(fmt::format("SER-Datei mit ungültiger Bittiefe {} (erlaubt sind 1 bis 16 Bit)", depth), file);
    // Has to precede the pixel limit, where a negative size cast to unsigned would turn into a
    // huge one. It also keeps zero out of later divisions by the height or the frame size.
    if (width <= 0 || height <= 0)
        refuse(fmt::format("SER-Datei mit ungültiger Bildgröße {} × {} Pixel", width, height), file);
    // Zero is accepted here; whoever needs a frame has to check the count.
    if (count < 0) refuse(fmt::format("SER-Datei mit ungültiger Bildanzahl {}", count), file);
    h.width = width;
    h.height = height;
    h.depth = depth;
    h.frame_count = count;
    if (std::uint64_t(static_cast<std::uint32_t>(width)) * static_cast<std::uint32_t>(height) >
        MAX_DECODED_PIXELS)
        refuse(fmt::format("SER-Bilder zu groß ({} × {} Pixel)", width, height), file);
    // A limit of its own beside the pixel count: 16,000 × 16,000 pixels stay below 2^28, but as
    // 16-bit RGB they take 1,536,000,000 bytes, more than 1 GiB. The fields must be set in `h`
    // before this call.
    if (ser_frame_bytes(h) > MAX_SER_FRAME_BYTES)
        refuse(fmt::format("SER-Bilder zu groß ({} MiB je Bild, gelesen werden höchstens {} MiB)",
                           ser_frame_bytes(h) >> 20, MAX_SER_FRAME_BYTES >> 20),
               file);
    h.observer = read_text(bytes, AT_OBSERVER);
    h.instrument = read_text(bytes, AT_INSTRUMENT);
    h.telescope = read_text(bytes, AT_TELESCOPE);
    h.date_time = read_i64(bytes, AT_DATE_TIME);
    h.date_time_utc = read_i64(bytes, AT_DATE_TIME_UTC);
    return h;
}

std::array<unsigned char, SER_HEADER_BYTES> ser_header_bytes(const SerHeader& header) {
    // Zeroed at the start, so short texts end in NULs and no stray bytes reach the output.
    std::array<unsigned char, SER_HEADER_BYTES> out{};
    std::memcpy(out.data(), FILE_ID, FILE_ID_BYTES);
    const auto i32 = [&](std::size_t at, std::int32_t v) {
        write_le(out.data() + at, static_cast<std::uint32_t>(v), 4);
    };
    i32(AT_LU_ID, header.lu_id);
    i32(AT_COLOR, static_cast<std::int32_t>(header.color));
    i32(AT_LITTLE_ENDIAN, header.little_endian);
    i32(AT_WIDTH, header.width);
    i32(AT_HEIGHT, header.height);
    i32(AT_DEPTH, header.depth);
    i32(AT_FRAME_COUNT, header.frame_count);
    write_text(out.data() + AT_OBSERVER, header.observer);
    write_text(out.data() + AT_INSTRUMENT, header.instrument);
    write_text(out.data() + AT_TELESCOPE, header.telescope);
    write_le(out.data() + AT_DATE_TIME, static_cast<std::uint64_t>(header.date_time), 8);
    write_le(out.data() + AT_DATE_TIME_UTC, static_cast<std::uint64_t>(header.date_time_utc), 8);
    return out;
}

double ser_ticks_to_seconds(std::int64_t ticks) {
    // Split before converting: the ticks of today need more digits than a double holds.
    const std::int64_t since = ticks - UNIX_EPOCH_TICKS;
    // For times before 1970 both parts are negative or zero, so their sum still holds: -15,000,000
    // ticks give -1 and -0.5, that is -1.5 seconds.
    const std::int64_t whole = since / 10'000'000;
    const std::int64_t rest = since % 10'000'000;
    return static_cast<double>(whole) + static_cast<double>(rest) / TICKS_PER_SECOND;
}

void append_ser_ticks(std::vector<unsigned char>& out, std::int64_t ticks) {
    auto v = static_cast<std::uint64_t>(ticks);
    for (std::size_t i = 0; i < SER_TIME_BYTES; ++i, v >>= 8)
        out.push_back(static_cast<unsigned char>(v & 0xFF));
}

// The counterpart of append_ser_ticks: a time read here and appended again gives the same eight
// bytes. The caller guarantees that they are readable.
std::int64_t read_ser_ticks(const unsigned char* at) {
    std::uint64_t v = 0;
    for (std::size_t i = SER_TIME_BYTES; i-- > 0;) v = (v << 8) | at[i];
    return static_cast<std::int64_t>(v);
}

std::int64_t seconds_to_ser_ticks(double seconds) {
    // Rounding down keeps the rest from being negative: -1.5 splits into -2 and 0.5, giving
    // -20,000,000 + 5,000,000 ticks from 1970. `seconds` must be finite and small enough for
    // 64-bit ticks.
    const double whole = std::floor(seconds);
    const auto rest = static_cast<std::int64_t>(std::llround((seconds - whole) * TICKS_PER_SECOND));
    // A rest that rounds up to a full 10,000,000 carries into the next second through the
    // addition.
    return UNIX_EPOCH_TICKS + static_cast<std::int64_t>(whole) * 10'000'000 + rest;
}

}  // namespace sun_align::detail
