// CFITSIO builds the file in a memory buffer of its own; the finished bytes go to disk through the
// program's one atomic writer, so CFITSIO never opens a path.
#include "formats/fits_writer.hpp"

#include <fitsio.h>
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/utc_parts.hpp"
#include "formats/fits_state.hpp"
#include "sun_align/errors.hpp"
#include "sun_align/run_outputs.hpp"
#include "sun_align/text_format.hpp"

namespace sun_align::detail {
namespace {

// Cards that describe the data unit's layout or check its bytes: CFITSIO writes them anew for the new
// data, or they no longer hold (a mosaic's pattern after the demosaic, a checksum over other bytes).
bool describes_layout(std::string_view name) {
    static constexpr std::array<std::string_view, 20> EXACT = {
        "SIMPLE",   "BITPIX",  "NAXIS",  "EXTEND",   "BZERO",    "BSCALE",   "XTENSION",
        "PCOUNT",   "GCOUNT",  "END",    "CHECKSUM", "DATASUM",  "BAYERPAT", "XBAYROFF",
        "YBAYROFF", "TFIELDS", "ZIMAGE", "ZBITPIX",  "ZCMPTYPE", "ZSIMPLE"};
    static constexpr std::array<std::string_view, 9> PREFIXES = {
        "NAXIS", "ZNAXIS", "ZTILE", "ZNAME", "ZVAL", "TTYPE", "TFORM", "ZQUANTIZ", "ZDITHER"};
    for (const auto exact : EXACT)
        if (name == exact) return true;
    for (const auto prefix : PREFIXES)
        if (name.starts_with(prefix)) return true;
    return name.starts_with("LUM");  // an earlier alignment's record is replaced below
}

// The two lines CFITSIO puts in every new primary header; copied as well, they would pile up with each
// generation of a file.
bool written_by_cfitsio(std::string_view card) {
    return card.starts_with("COMMENT   FITS (Flexible Image Transport System) format is") ||
           card.starts_with("COMMENT   and Astrophysics', volume 376, page 359");
}

int cfitsio_type_of(int cv_depth) {
    switch (cv_depth) {
        case CV_8U:
            return TBYTE;
        case CV_16U:
            return TUSHORT;
        case CV_16S:
            return TSHORT;
        case CV_32S:
            return TINT;
        case CV_32F:
            return TFLOAT;
        default:
            return TDOUBLE;
    }
}

struct MemoryFits {
    void* memory = std::malloc(2880);
    std::size_t size = 2880;
    fitsfile* fptr = nullptr;
    MemoryFits() = default;
    MemoryFits(const MemoryFits&) = delete;
    MemoryFits& operator=(const MemoryFits&) = delete;
    ~MemoryFits() {
        if (fptr != nullptr) {
            int status = 0;
            fits_close_file(fptr, &status);
        }
        std::free(memory);
    }
};

}  // namespace

void write_fits(const std::filesystem::path& path, const cv::Mat& picture, const FitsFile& source,
                const FitsAlignment& applied) {
    const FitsFile::State& in = source.state();
    const auto fail = [&](int status) {
        char text[FLEN_STATUS] = {};
        fits_get_errstatus(status, text);
        fits_clear_errmsg();
        throw Error(fmt::format("FITS-Datei konnte nicht geschrieben werden (CFITSIO {}: {}): {}", status,
                                text, path_text(path)));
    };
    MemoryFits out;
    int status = 0;
    prepare_cfitsio();
    if (fits_create_memfile(&out.fptr, &out.memory, &out.size, 2880, std::realloc, &status)) fail(status);
    const int planes = picture.channels() == 3 ? 3 : 1;
    LONGLONG axes[3] = {picture.cols, picture.rows, planes};
    if (fits_create_imgll(out.fptr, in.info.sample_type, planes == 3 ? 3 : 2, axes, &status)) fail(status);
    {
        const std::lock_guard lock(in.mutex);
        int cards = 0;
        if (fits_get_hdrspace(in.fptr, &cards, nullptr, &status)) in.fail(status);
        for (int i = 1; i <= cards; ++i) {
            char card[FLEN_CARD] = {};
            if (fits_read_record(in.fptr, i, card, &status)) in.fail(status);
            std::string_view name(card, std::min<std::size_t>(8, std::strlen(card)));
            name = name.substr(0, name.find_last_not_of(' ') + 1);
            if (describes_layout(name) || written_by_cfitsio(card)) continue;
            if (fits_write_record(out.fptr, card, &status)) fail(status);
        }
    }
    fits_update_key_dbl(out.fptr, "LUMDX", applied.dx, -15, "Verschiebung x in Pixel, nach rechts", &status);
    fits_update_key_dbl(out.fptr, "LUMDY", applied.dy, -15, "Verschiebung y in Pixel, nach unten", &status);
    fits_update_key_dbl(out.fptr, "LUMSCALE", applied.scale, -15, "Skalierung", &status);
    fits_update_key_dbl(out.fptr, "LUMROT", applied.rotation_deg, -15,
                        "Drehung in Grad, gegen den Uhrzeigersinn", &status);
    fits_write_history(out.fptr, "Lumetra: ausgerichtet, siehe LUMDX, LUMDY, LUMSCALE, LUMROT", &status);
    if (status) fail(status);

    // Stored bottom row first, colour as red, green, blue planes one after the other.
    cv::Mat upright;
    cv::flip(picture, upright, 0);
    std::vector<cv::Mat> channels;
    cv::split(upright, channels);
    if (planes == 3) std::swap(channels[0], channels[2]);
    for (int p = 0; p < planes; ++p) {
        const cv::Mat plane = channels[static_cast<std::size_t>(p)].isContinuous()
                                  ? channels[static_cast<std::size_t>(p)]
                                  : channels[static_cast<std::size_t>(p)].clone();
        LONGLONG first[3] = {1, 1, p + 1};
        if (fits_write_pixll(out.fptr, cfitsio_type_of(picture.depth()), first,
                             static_cast<LONGLONG>(plane.total()), plane.data, &status))
            fail(status);
    }
    LONGLONG header_start = 0, data_start = 0, data_end = 0;
    if (fits_get_hduaddrll(out.fptr, &header_start, &data_start, &data_end, &status)) fail(status);
    if (fits_close_file(out.fptr, &status)) fail(status);
    out.fptr = nullptr;
    write_output_file(path, std::string_view(static_cast<const char*>(out.memory),
                                             std::min(out.size, static_cast<std::size_t>(data_end))));
}

namespace {

std::string fits_card(std::string_view name, std::string_view value) {
    std::string card(name);
    card.resize(8, ' ');
    card += "= ";
    card += std::string(value.size() < 20 ? 20 - value.size() : 0, ' ');
    card += value;
    card.resize(80, ' ');
    return card;
}

// A FITS of one pixel in the picture's sample type: all write_fits takes from a source is its type and
// its cards.
// A text value as the standard's fixed format writes it: its quote in column 11.
std::string fits_text_card(std::string_view name, std::string_view text) {
    std::string card(name);
    card.resize(8, ' ');
    card += "= '";
    card += text;
    card += '\'';
    card.resize(80, ' ');
    return card;
}

std::string date_obs_text(double utc_seconds) {
    const UtcParts t = utc_parts(utc_seconds);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}", t.year, t.month, t.day, t.hour, t.minute,
                       t.second, t.millisecond);
}

std::vector<unsigned char> one_pixel_fits(const cv::Mat& picture, std::optional<double> utc_seconds) {
    int bitpix = 8;
    bool unsigned16 = false;
    switch (picture.depth()) {
        case CV_8U:
            break;
        case CV_16U:
            bitpix = 16;
            unsigned16 = true;
            break;
        case CV_32F:
            bitpix = -32;
            break;
        case CV_64F:
            bitpix = -64;
            break;
        default:
            throw Error("FITS kann diese Abtastwerte nicht halten (OpenCV-Tiefe " +
                        std::to_string(picture.depth()) + ")");
    }
    std::string header = fits_card("SIMPLE", "T") + fits_card("BITPIX", std::to_string(bitpix)) +
                         fits_card("NAXIS", "2") + fits_card("NAXIS1", "1") + fits_card("NAXIS2", "1");
    if (unsigned16) header += fits_card("BZERO", "32768");
    if (utc_seconds) header += fits_text_card("DATE-OBS", date_obs_text(*utc_seconds));
    header += std::string("END").append(77, ' ');
    header.resize(2880, ' ');
    std::vector<unsigned char> bytes(2 * 2880, 0);  // the header block, then the one pixel's block
    std::memcpy(bytes.data(), header.data(), header.size());
    return bytes;
}

}  // namespace

void write_fits_picture(const std::filesystem::path& path, const cv::Mat& picture,
                        const FitsAlignment& applied, std::optional<double> utc_seconds) {
    const std::vector<unsigned char> bytes = one_pixel_fits(picture, utc_seconds);
    write_fits(path, picture, FitsFile::view(bytes, path), applied);
}

}  // namespace sun_align::detail
