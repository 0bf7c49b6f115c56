// The header is read card by card here rather than by CFITSIO: CFITSIO reads from memory only, and the cube
// is never in memory. Only the few keywords that place the planes are needed.
#include "formats/fits_plane.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "files/checked_file.hpp"
#include "files/frame_read.hpp"
#include "files/image_header.hpp"
#include "sun_align/errors.hpp"
#include "sun_align/text_format.hpp"

namespace sun_align::detail {
namespace {

// Cuts one plane out of a cube on disk and wraps it as a FITS of its own in memory, or just counts
// the planes. Both entry points open the file, collect its cards with read_header and let is_cube
// judge them before any size is computed, because the plane arithmetic relies on the ranges
// checked there. Nothing is kept between calls, so each call reads the header again. A file that
// fails gives an empty result when counting and an exception when a plane is asked for.
constexpr std::size_t BLOCK = 2880;
// A block holds exactly 36 cards (36 × 80 = 2880), so no card straddles two reads.
constexpr std::size_t CARD = 80;
// Far beyond any camera's header, and a bound on what a header without END makes us read.
constexpr std::size_t MAX_HEADER_BLOCKS = 1000;

struct CubeHeader {
    std::vector<std::string> cards;  // without END
    // Offset of the first plane's first byte, always a multiple of BLOCK.
    std::uint64_t data_at = 0;
    // The numbers stay 0 when their card is absent or unreadable, and is_cube refuses 0 for each
    // of them.
    int bitpix = 0;
    long long naxis = 0;
    long long width = 0;
    long long height = 0;
    long long planes = 0;
    bool mosaic = false;
};

std::string_view keyword_of(std::string_view card) {
    std::string_view key = card.substr(0, 8);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    return key;
}

// Takes the text between "= " and the comment's slash, so a card "NAXIS3  =    120 / frames" gives
// 120. Cards without a value, such as COMMENT, give empty.
std::optional<long long> integer_value(std::string_view card) {
    if (card.size() < 10 || card.substr(8, 2) != "= ") return std::nullopt;
    std::string_view value = card.substr(10);
    value = value.substr(0, value.find('/'));
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    // std::from_chars accepts a minus sign but no plus.
    if (!value.empty() && value.front() == '+') value.remove_prefix(1);
    long long number = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    // The whole text must be the number: "16.5", a quoted string, an empty value and one too large
    // for long long all give empty.
    if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
    return number;
}

// Runs a file access and turns std::system_error into the program's error naming the path. Other
// exceptions pass through unchanged.
template <typename F>
auto checked(const std::filesystem::path& path, F&& action) {
    try {
        return action();
    } catch (const std::system_error& e) {
        throw file_error(path, e.code());
    }
}

// Empty for a file that is no FITS or whose header ends nowhere.
std::optional<CubeHeader> read_header(const CheckedFile& file, const CancelFlag& cancel) {
    CubeHeader h;
    for (std::size_t block = 0; block < MAX_HEADER_BLOCKS; ++block) {
        const auto bytes = file.read_at(block * BLOCK, BLOCK, cancel);
        // A short block means the file ended before END.
        if (bytes.size() != BLOCK) return std::nullopt;
        for (std::size_t at = 0; at < BLOCK; at += CARD) {
            const std::string card(reinterpret_cast<const char*>(bytes.data() + at), CARD);
            const std::string_view key = keyword_of(card);
            // Checked on the very first card, so a file of another kind costs one block and no
            // more.
            if (block == 0 && at == 0 && key != "SIMPLE") return std::nullopt;
            if (key == "END") {
                // The data begin at the block after the one holding END, wherever in it END
                // stands: END in the third block (block 2) gives 3 × 2880 = 8640.
                h.data_at = (block + 1) * BLOCK;
                return h;
            }
            const auto number = integer_value(card);
            // If a keyword is repeated, its last readable value counts.
            if (key == "BITPIX" && number) h.bitpix = static_cast<int>(*number);
            if (key == "NAXIS" && number) h.naxis = *number;
            if (key == "NAXIS1" && number) h.width = *number;
            if (key == "NAXIS2" && number) h.height = *number;
            if (key == "NAXIS3" && number) h.planes = *number;
            if (key == "BAYERPAT") h.mosaic = true;
            h.cards.push_back(card);
        }
    }
    return std::nullopt;
}

// Guards plane_bytes and planes_present: a listed BITPIX and positive axes make a plane at least
// one byte, so the division by its size is defined. The signs are tested before the casts to
// unsigned, which would turn a negative axis into a huge one.
bool is_cube(const CubeHeader& h) {
    const bool known_type = h.bitpix == 8 || h.bitpix == 16 || h.bitpix == 32 || h.bitpix == 64 ||
                            h.bitpix == -32 || h.bitpix == -64;
    return known_type && h.naxis == 3 && h.planes > 1 && h.planes != 3 && !h.mosaic && h.width > 0 &&
           h.height > 0 &&
           static_cast<std::uint64_t>(h.width) * static_cast<std::uint64_t>(h.height) <= MAX_DECODED_PIXELS;
}

// BITPIX is negative for floats, hence the absolute value: -32 with 1920 × 1080 pixels gives 4 ×
// 1920 × 1080 = 8294400 bytes.
std::uint64_t plane_bytes(const CubeHeader& h) {
    return static_cast<std::uint64_t>(std::abs(h.bitpix) / 8) * static_cast<std::uint64_t>(h.width) *
           static_cast<std::uint64_t>(h.height);
}

// Rounds down, so a plane cut off by the file's end does not count: 24991360 data bytes over
// planes of 8294400 give 3. The declared number caps the result, since padding or further HDUs may
// follow the cube.
int planes_present(const CubeHeader& h, std::uint64_t file_size) {
    const std::uint64_t data = file_size > h.data_at ? file_size - h.data_at : 0;
    return static_cast<int>(std::min<std::uint64_t>(
        data / plane_bytes(h), static_cast<std::uint64_t>(std::min<long long>(h.planes, INT32_MAX))));
}

// Fixed format: the value is right-aligned to end in column 30, and blanks fill the card to 80.
std::string fixed_integer_card(std::string_view key, long long value) {
    std::string card = fmt::format("{:<8}= {:>20}", key, value);
    card.resize(CARD, ' ');
    return card;
}

}  // namespace

std::optional<FitsCubePlanes> fits_cube_planes(const std::filesystem::path& path, const CancelFlag& cancel) {
    try {
        const CheckedFile file(path);
        const auto header = read_header(file, cancel);
        if (!header || !is_cube(*header)) return std::nullopt;
        return FitsCubePlanes{static_cast<int>(std::min<long long>(header->planes, INT32_MAX)),
                              planes_present(*header, file.size())};
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

std::vector<unsigned char> fits_plane_file(const std::filesystem::path& path, int index,
                                           const CancelFlag& cancel) {
    if (cancel && cancel->load()) throw Cancelled();
    const CheckedFile file = checked(path, [&] { return CheckedFile(path); });
    const auto header = checked(path, [&] { return read_header(file, cancel); });
    if (!header || !is_cube(*header))
        throw Error("FITS-Datei ist kein Würfel aus Bildern: " + path_text(path));
    const int declared = static_cast<int>(std::min<long long>(header->planes, INT32_MAX));
    // An index beyond the declared planes is a different error from a declared plane the file
    // lacks, which is caught below. Messages count pictures from 1.
    if (index < 0 || index >= declared)
        throw Error(fmt::format("FITS-Datei hat kein Bild {} (sie enthält {}): {}", index + 1, declared,
                                path_text(path)));
    const int present = planes_present(*header, file.size());
    const std::uint64_t size = plane_bytes(*header);
    std::vector<unsigned char> plane;
    // For a missing plane the vector stays empty and fails the size test below, as does a read
    // that comes back short.
    if (index < present)
        plane = checked(path, [&] {
            // The index is widened first, as offsets in a large cube exceed 32 bits.
            return file.read_at(header->data_at + static_cast<std::uint64_t>(index) * size,
                                static_cast<std::size_t>(size), cancel);
        });
    if (plane.size() != size)
        throw Error(
            fmt::format("FITS-Datei unvollständig: Bild {} von {} fehlt, die Datei endet nach {} "
                        "vollständigen Bildern: {}",
                        index + 1, declared, present, path_text(path)));

    std::string head;
    // The remaining cards keep their order and text. BITPIX, BZERO and BSCALE thus still describe
    // the samples, whose bytes are copied as they are.
    for (const std::string& card : header->cards) {
        const std::string_view key = keyword_of(card);
        if (key == "NAXIS3" || key == "DATE-OBS") continue;
        head += key == "NAXIS" ? fixed_integer_card("NAXIS", 2) : card;
    }
    std::string end = "END";
    end.resize(CARD, ' ');
    head += end;
    // Rounds up to whole blocks: 40 cards are 3200 bytes and become 5760. A header is padded with
    // blanks, the data unit with zeros.
    head.resize((head.size() + BLOCK - 1) / BLOCK * BLOCK, ' ');
    const std::size_t data_size = (plane.size() + BLOCK - 1) / BLOCK * BLOCK;
    std::vector<unsigned char> out(head.size() + data_size, 0);
    std::copy(head.begin(), head.end(), out.begin());
    std::copy(plane.begin(), plane.end(), out.begin() + static_cast<std::ptrdiff_t>(head.size()));
    return out;
}

}  // namespace sun_align::detail
