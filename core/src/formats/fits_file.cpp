// CFITSIO reads from a memory buffer that this object owns and keeps alive for as long as the handle; the
// header is looked at by hand first for what CFITSIO reports only in its own words (no FITS, no END).
#include "formats/fits_file.hpp"

#include <fitsio.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <utility>

#include "files/frame_read.hpp"
#include "files/image_header.hpp"
#include "formats/fits_date.hpp"
#include "formats/fits_state.hpp"
#include "sun_align/errors.hpp"
#include "sun_align/text_format.hpp"

namespace sun_align::detail {
namespace {

constexpr std::size_t CARD = 80;

[[noreturn]] void refuse(const std::string& reason, const std::filesystem::path& path) {
    throw Error(reason + ": " + path_text(path));
}

// `name` may have at most 8 characters. The rest of the 8-character keyword field must be blank,
// so END does not match a longer keyword such as ENDTIME.
bool card_is(const unsigned char* card, std::string_view name) {
    if (std::memcmp(card, name.data(), name.size()) != 0) return false;
    for (std::size_t i = name.size(); i < 8; ++i)
        if (card[i] != ' ') return false;
    return true;
}

// The primary header must start with SIMPLE and end with END on a card boundary; CFITSIO would say the
// same in English.
void check_primary_header(std::span<const unsigned char> bytes, const std::filesystem::path& path) {
    if (bytes.size() < CARD || std::memcmp(bytes.data(), "SIMPLE  =", 9) != 0)
        refuse("Keine FITS-Datei (die erste Kopfzeile ist nicht SIMPLE)", path);
    for (std::size_t at = 0; at + CARD <= bytes.size(); at += CARD)
        if (card_is(bytes.data() + at, "END")) return;
    refuse("FITS-Datei ohne END-Zeile im Kopf (abgeschnitten oder keine FITS-Datei)", path);
}

struct SampleKind {
    int cfitsio_type;  // the datatype CFITSIO converts the samples to
    int cv_depth;
};

// Pairs the type CFITSIO hands over with the OpenCV depth that stores it. Both must have the same
// sample size, because read_frame lets CFITSIO write straight into the matrix.
SampleKind kind_of(int equivalent_type) {
    switch (equivalent_type) {
        case BYTE_IMG:
            return {TBYTE, CV_8U};
        case SBYTE_IMG:
        case SHORT_IMG:
            return {TSHORT, CV_16S};
        case USHORT_IMG:
            return {TUSHORT, CV_16U};
        case LONG_IMG:
            // TINT and not TLONG: a C long has 8 bytes on some platforms, a CV_32S sample 4.
            return {TINT, CV_32S};
        case FLOAT_IMG:
            return {TFLOAT, CV_32F};
        default:  // unsigned 32-bit, 64-bit integers, doubles: only a double holds them all
            return {TDOUBLE, CV_64F};
    }
}

std::string trimmed_value(const char* value) {
    std::string text(value);
    // A value of blanks alone ends up empty: find_first_not_of then gives npos, which erases
    // everything, and npos + 1 wraps to 0 in the last step.
    text.erase(std::remove(text.begin(), text.end(), '\''), text.end());
    text.erase(0, text.find_first_not_of(' '));
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// OpenCV names a mosaic by the second row's second and third pixel; FITS, like SER, by its top-left square.
int demosaic_code(const std::string& pattern) {
    if (pattern == "RGGB") return cv::COLOR_BayerBG2BGR;
    if (pattern == "GRBG") return cv::COLOR_BayerGB2BGR;
    if (pattern == "GBRG") return cv::COLOR_BayerGR2BGR;
    return cv::COLOR_BayerRG2BGR;  // BGGR
}

// The pattern as seen from a first pixel `dx`, `dy` (0 or 1) into the mosaic.
std::string shifted_pattern(const std::string& pattern, int dx, int dy) {
    // RGGB seen from dx = 1, dy = 0 takes the places 1, 0, 3, 2 and becomes GRBG. The four known
    // patterns turn into one another this way, so demosaic_code gets no fifth one.
    std::string out(4, ' ');
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            out[static_cast<std::size_t>(2 * y + x)] =
                pattern[static_cast<std::size_t>(2 * ((y + dy) % 2) + (x + dx) % 2)];
    return out;
}

}  // namespace

// Turns a CFITSIO status into an Error that names the file. The library's message stack is shared
// by all its files, so it is emptied before the throw; old entries would otherwise stay for a
// later call.
[[noreturn]] void FitsFile::State::fail(int status) const {
    char text[FLEN_STATUS] = {};
    fits_get_errstatus(status, text);
    fits_clear_errmsg();
    refuse(fmt::format("FITS-Datei nicht lesbar (CFITSIO {}: {})", status, text), path);
}

// The body runs before the members are destroyed, so the buffer in `owned` is still there while
// CFITSIO closes. The close status is dropped, as a destructor must not throw.
FitsFile::State::~State() {
    if (fptr != nullptr) {
        int status = 0;
        fits_close_file(fptr, &status);
    }
}

FitsFile::FitsFile(std::unique_ptr<State> s) : s_(std::move(s)) {}
// A move hands over the State pointer only. The State keeps its address, and with it the fields
// CFITSIO points to.
FitsFile::FitsFile(FitsFile&&) noexcept = default;
FitsFile& FitsFile::operator=(FitsFile&&) noexcept = default;
FitsFile::~FitsFile() = default;

FitsFile FitsFile::open(const std::filesystem::path& path, const CancelFlag& cancel) {
    return from_bytes(read_frame_file(path, cancel), path);
}

FitsFile FitsFile::from_bytes(std::vector<unsigned char> bytes, const std::filesystem::path& path) {
    auto s = std::make_unique<State>();
    s->path = path;
    s->owned = std::move(bytes);
    // Taken after the bytes have moved into the State, since the span must point at the buffer
    // that lives as long as the handle.
    const std::span<const unsigned char> held(s->owned);
    return open_memory(std::move(s), held);
}

FitsFile FitsFile::view(std::span<const unsigned char> bytes, const std::filesystem::path& path) {
    // `owned` stays empty and nothing is copied: the caller must keep `bytes` alive for as long as
    // the FitsFile exists.
    auto s = std::make_unique<State>();
    s->path = path;
    return open_memory(std::move(s), bytes);
}

FitsFile FitsFile::open_memory(std::unique_ptr<State> s, std::span<const unsigned char> bytes) {
    const std::filesystem::path& path = s->path;
    check_primary_header(bytes, path);
    // Opened READONLY: CFITSIO's memory driver then never writes to the buffer, whatever its pointer's type.
    s->memory = const_cast<unsigned char*>(bytes.data());
    s->memory_size = bytes.size();
    s->size = bytes.size();
    int status = 0;
    prepare_cfitsio();
    // CFITSIO keeps the addresses of `memory` and `memory_size`, which is why they are fields of
    // the State and not locals. No growth step and no realloc function are given, so the buffer
    // keeps its size.
    if (fits_open_memfile(&s->fptr, "lumetra", READONLY, &s->memory, &s->memory_size, 0, nullptr, &status))
        s->fail(status);

    // An empty primary HDU is common in front of the image (and always in front of a compressed one).
    int bitpix = 0, naxis = 0;
    LONGLONG naxes[3] = {0, 0, 0};
    // Walks to the first image that has axes; tables and images with NAXIS = 0 are passed over.
    for (;;) {
        int hdu_type = 0;
        if (fits_get_hdu_type(s->fptr, &hdu_type, &status)) s->fail(status);
        if (hdu_type == IMAGE_HDU) {
            // At most three lengths are filled in, while `naxis` tells the true number, so an
            // image of four axes is still recognised and refused below.
            if (fits_get_img_paramll(s->fptr, 3, &bitpix, &naxis, naxes, &status)) s->fail(status);
            if (naxis != 0) break;
        }
        if (fits_movrel_hdu(s->fptr, 1, nullptr, &status)) {
            if (status == END_OF_FILE) refuse("FITS-Datei ohne Bild", path);
            s->fail(status);
        }
    }
    if (naxis < 2 || naxis > 3)
        refuse(fmt::format("FITS-Bild mit NAXIS = {} wird nicht unterstützt (lesbar sind 2 oder 3 Achsen)",
                           naxis),
               path);
    // Each length must be a positive 32-bit integer, or the casts to int below would change it.
    for (int i = 0; i < naxis; ++i)
        if (naxes[i] <= 0 || naxes[i] > std::numeric_limits<std::int32_t>::max())
            refuse(fmt::format("FITS-Bild mit ungültiger Größe NAXIS{} = {}", i + 1, naxes[i]), path);
    FitsImageInfo& info = s->info;
    info.width = static_cast<int>(naxes[0]);
    info.height = static_cast<int>(naxes[1]);
    info.planes = naxis == 3 ? static_cast<int>(naxes[2]) : 1;
    // Multiplied in 64 bits: 70000 × 70000 is 4900000000, more than 32 bits hold. The test comes
    // before read_frame allocates the picture.
    if (std::uint64_t(static_cast<std::uint32_t>(info.width)) * static_cast<std::uint32_t>(info.height) >
        MAX_DECODED_PIXELS)
        refuse(fmt::format("FITS-Bild zu groß ({} × {} Pixel)", info.width, info.height), path);

    int compressed = fits_is_compressed_image(s->fptr, &status);
    if (status) s->fail(status);
    if (!compressed) {
        LONGLONG header_start = 0, data_start = 0, data_end = 0;
        if (fits_get_hduaddrll(s->fptr, &header_start, &data_start, &data_end, &status)) s->fail(status);
        // BITPIX is negative for floating samples, hence the abs: 4000 × 3000 pixels at -32 need 4
        // bytes each, 48000000 in all. Padding after the samples is not counted, so this test
        // passes without it.
        const std::uint64_t needed =
            std::uint64_t(static_cast<std::uint32_t>(info.width)) * static_cast<std::uint32_t>(info.height) *
            static_cast<std::uint32_t>(info.planes) * static_cast<std::uint32_t>(std::abs(bitpix) / 8);
        const std::uint64_t held = s->size - static_cast<std::uint64_t>(data_start);
        if (needed > held)
            refuse(fmt::format("FITS-Datei unvollständig: die Bilddaten brauchen {} Bytes, vorhanden sind {}",
                               needed, held),
                   path);
    }
    // The equivalent type takes BSCALE and BZERO into account: 16-bit samples with BZERO = 32768
    // count as unsigned and are read into CV_16U.
    if (fits_get_img_equivtype(s->fptr, &info.sample_type, &status)) s->fail(status);
    info.cv_depth = kind_of(info.sample_type).cv_depth;

    char value[FLEN_VALUE] = {};
    // A status of its own, because a missing BAYERPAT is normal and must not leave an error in
    // `status`.
    int key_status = 0;
    if (info.planes == 1 && fits_read_key(s->fptr, TSTRING, "BAYERPAT", value, nullptr, &key_status) == 0) {
        std::string pattern = trimmed_value(value);
        std::transform(pattern.begin(), pattern.end(), pattern.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        if (pattern != "RGGB" && pattern != "GRBG" && pattern != "GBRG" && pattern != "BGGR")
            refuse("FITS-Bild mit unbekanntem Farbmosaik BAYERPAT = '" + pattern + "'", path);
        if (info.cv_depth != CV_8U && info.cv_depth != CV_16U)
            refuse("FITS-Farbmosaik aus anderen als 8- oder 16-Bit-Ganzzahlen wird nicht unterstützt", path);
        int dx = 0, dy = 0;
        // CFITSIO functions return at once when the status they are given is not zero, so it is
        // reset before each optional keyword.
        key_status = 0;
        fits_read_key(s->fptr, TINT, "XBAYROFF", &dx, nullptr, &key_status);
        key_status = 0;
        fits_read_key(s->fptr, TINT, "YBAYROFF", &dy, nullptr, &key_status);
        // In C++ -1 % 2 is -1; adding 2 and taking the remainder again gives 1, so negative
        // offsets also end up as 0 or 1.
        info.mosaic_pattern = shifted_pattern(pattern, ((dx % 2) + 2) % 2, ((dy % 2) + 2) % 2);
        info.layout = FitsLayout::mosaic;
    } else {
        // Three planes count as one colour picture; two, or four and more, as separate pictures.
        info.layout = info.planes == 1   ? FitsLayout::mono
                      : info.planes == 3 ? FitsLayout::colour
                                         : FitsLayout::cube;
    }
    fits_clear_errmsg();
    return FitsFile(std::move(s));
}

const FitsImageInfo& FitsFile::info() const { return s_->info; }

int FitsFile::frame_count() const { return s_->info.layout == FitsLayout::cube ? s_->info.planes : 1; }

FitsFile::State& FitsFile::state() const { return *s_; }

// Reads the planes needed, joins or demosaics them to BGR where there is colour, and turns the
// result upside down, because FITS stores the bottom row first.
cv::Mat FitsFile::read_frame(int index, const CancelFlag& cancel) const {
    const FitsImageInfo& info = s_->info;
    if (index < 0 || index >= frame_count())
        refuse(fmt::format("FITS-Datei hat kein Bild {} (sie enthält {})", index + 1, frame_count()),
               s_->path);
    const SampleKind kind = kind_of(info.sample_type);
    const int planes = info.layout == FitsLayout::colour ? 3 : 1;
    const int first_plane = info.layout == FitsLayout::cube ? index : 0;
    std::vector<cv::Mat> stored;
    // Held until the method returns, and released as well when a read or a cancel throws.
    const std::lock_guard lock(s_->mutex);  // one CFITSIO handle, one reader at a time
    for (int p = 0; p < planes; ++p) {
        if (cancel && cancel->load()) throw Cancelled();
        // A new matrix for each plane: `stored` keeps headers that share pixels, so reusing one
        // would overwrite planes already read. Being newly made it is continuous, and one call can
        // fill all rows.
        cv::Mat plane(info.height, info.width, CV_MAKETYPE(kind.cv_depth, 1));
        // CFITSIO counts from 1: index 4 of a cube starts at pixel 1, 1 of plane 5, and a colour
        // picture goes through planes 1 to 3.
        LONGLONG first[3] = {1, 1, first_plane + p + 1};
        int status = 0, any_null = 0;
        if (fits_read_pixll(s_->fptr, kind.cfitsio_type, first, static_cast<LONGLONG>(plane.total()), nullptr,
                            plane.data, &any_null, &status))
            s_->fail(status);
        stored.push_back(plane);
    }
    cv::Mat picture;
    if (planes == 3) {
        cv::merge(std::vector<cv::Mat>{stored[2], stored[1], stored[0]}, picture);  // red, green, blue stored
    } else if (info.layout == FitsLayout::mosaic) {
        cv::cvtColor(stored[0], picture, demosaic_code(info.mosaic_pattern));
    } else {
        picture = stored[0];
    }
    // The mosaic's pattern counts from the first stored pixel, so the flip comes after the demosaic.
    cv::flip(picture, picture, 0);
    return picture;
}

std::optional<std::string> FitsFile::keyword(const std::string& name) const {
    char value[FLEN_VALUE] = {};
    int status = 0;
    const std::lock_guard lock(s_->mutex);
    // The value comes as the card has it, a string still in its quotes; parse_fits_date strips
    // them for frame_time.
    if (fits_read_keyword(s_->fptr, name.c_str(), value, nullptr, &status)) {
        fits_clear_errmsg();
        return std::nullopt;
    }
    return std::string(value);
}

std::optional<FrameTime> FitsFile::frame_time(int index, std::optional<double> frame_rate) const {
    if (index < 0 || index >= frame_count()) return std::nullopt;
    const auto date = keyword("DATE-OBS");
    if (!date) return std::nullopt;
    const auto when = parse_fits_date(*date);
    if (!when) return std::nullopt;
    const double start = std::chrono::duration<double>(when->time_since_epoch()).count();
    // The first frame needs no rate, so it has a time even when `frame_rate` is empty or unusable.
    if (index == 0) return FrameTime{start, FrameTimeSource::stored};
    if (!frame_rate || !std::isfinite(*frame_rate) || *frame_rate <= 0.0) return std::nullopt;
    // At 15 frames a second, index 30 lies 30 / 15 = 2 seconds after the start.
    return FrameTime{start + index / *frame_rate, FrameTimeSource::start_and_rate};
}

}  // namespace sun_align::detail
