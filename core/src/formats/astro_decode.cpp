// Both decodes go through the format's own reader; the conversion to what the detection works on is the
// same as for the frames OpenCV decodes.
#include "formats/astro_decode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <opencv2/imgproc.hpp>

#include "files/frame_depth.hpp"
#include "files/image_header.hpp"
#include "formats/fits_file.hpp"
#include "formats/raw_file.hpp"
#include "formats/ser_frame.hpp"
#include "formats/ser_header.hpp"
#include "sun_align/errors.hpp"
#include "sun_align/text_format.hpp"

namespace sun_align::detail {
namespace {

// The patterns are tried against the file name alone, so a folder called like one of them cannot
// match.
bool matches_any(const std::filesystem::path& name, auto patterns) {
    const std::string text = path_text(name.filename());
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](std::string_view pattern) { return matches_pattern(text, pattern); });
}

// Turns an OpenCV imread flag into the divisor REDUCE_FLAGS gives it. Zero means the flag is not
// in that table, and decode_astro_frame takes it as the sign that no reduced picture is asked for.
int table_reduction(int flags) {
    for (const auto& entry : REDUCE_FLAGS)
        if (entry.imread_flag == flags) return entry.factor;
    return 0;
}

// One picture of a FITS that holds one; a cube's pictures come one by one, each as a FITS of its own.
cv::Mat fits_picture(const std::vector<unsigned char>& bytes, const CancelFlag& cancel,
                     const std::filesystem::path& path) {
    // The reader only views `bytes` here; both stay alive until read_frame has returned a picture
    // with pixels of its own.
    const FitsFile fits = FitsFile::view(bytes, path);
    // frame_count is 1 for a single plane and for three colour planes alike, so what is refused
    // here has two planes or more than three.
    if (fits.frame_count() != 1)
        throw Error(
            fmt::format("FITS-Datei enthält {} Bilder (ein Würfel): ihre Bilder werden einzeln gelesen, "
                        "als „Name#1“ bis „Name#{}“: {}",
                        fits.frame_count(), fits.frame_count(), path_text(path)));
    return fits.read_frame(0, cancel);
}

// `picture` itself is never changed: the 8-bit case shares its pixels at first, and cvtColor from
// one channel to three puts its result in a new buffer.
cv::Mat to_bgr8(const cv::Mat& picture) {
    cv::Mat eight;
    if (picture.depth() == CV_8U) {
        eight = picture;
    } else if (picture.depth() == CV_16U) {
        // The upper byte, as OpenCV brings a 16-bit TIFF or PNG to 8 bits: the same frame found at the
        // same place whichever file it came in.
        eight.create(picture.size(), CV_MAKETYPE(CV_8U, picture.channels()));
        // Seen as a single channel, a row holds columns times channels samples, so one loop serves
        // grey and BGR alike. `out` shares its pixels with `eight`, which is how the loop fills
        // it.
        const cv::Mat rows = picture.reshape(1);
        cv::Mat out = eight.reshape(1);
        for (int y = 0; y < rows.rows; ++y) {
            const auto* in = rows.ptr<std::uint16_t>(y);
            auto* to = out.ptr<std::uint8_t>(y);
            // The shift does not depend on what the picture holds: 65535 becomes 255, 256 becomes
            // 1 and 255 becomes 0.
            for (int x = 0; x < rows.cols; ++x) to[x] = static_cast<std::uint8_t>(in[x] >> 8);
        }
    } else {
        // Depths other than unsigned 8 and 16 bits go through 32-bit float first, the form handed
        // to float_to_depth.
        cv::Mat real;
        picture.convertTo(real, CV_32F);
        eight = float_to_depth(real, CV_8U);
    }
    if (eight.channels() == 1) cv::cvtColor(eight, eight, cv::COLOR_GRAY2BGR);
    return eight;
}

cv::Mat reduced(const cv::Mat& bgr8, int reduction, const std::filesystem::path& path) {
    if (reduction <= 1) return bgr8;
    // Integer division drops the remainder: 1001 × 667 at 1/2 becomes 500 × 333. A side shorter
    // than the factor gives 0, which is refused below because resize cannot make an empty picture.
    const cv::Size size(bgr8.cols / reduction, bgr8.rows / reduction);
    if (size.empty())
        throw Error("Bild zu klein für Downsample 1/" + std::to_string(reduction) + ": " + path_text(path));
    cv::Mat out;
    cv::resize(bgr8, out, size, 0, 0, cv::INTER_LINEAR_EXACT);
    return out;
}

}  // namespace

bool has_raw_extension(const std::filesystem::path& name) { return matches_any(name, RAW_PATTERNS); }

bool has_fits_extension(const std::filesystem::path& name) { return matches_any(name, FITS_PATTERNS); }

bool has_ser_extension(const std::filesystem::path& name) { return matches_any(name, SER_PATTERNS); }

std::optional<AstroFormat> astro_format(const std::vector<unsigned char>& bytes,
                                        const std::filesystem::path& path) {
    static constexpr char FITS_START[] = "SIMPLE  =";
    // sizeof counts the terminating zero, so one is taken off and nine characters are compared.
    // The size test comes first so that a short buffer is not read past its end.
    if (bytes.size() >= sizeof FITS_START - 1 &&
        std::equal(FITS_START, FITS_START + sizeof FITS_START - 1, bytes.begin()))
        return AstroFormat::fits;
    if (is_ser(bytes)) return AstroFormat::ser;
    if (!has_raw_extension(path)) return std::nullopt;
    const auto format = frame_format(bytes);
    if (!format) return AstroFormat::raw;  // LibRaw's to read, or to say why it cannot
    // A TIFF under a RAW name that LibRaw does not take (a developed picture renamed) stays OpenCV's.
    if (*format == FrameFormat::tiff && is_decodable_raw(bytes)) return AstroFormat::raw;
    return std::nullopt;
}

std::optional<ImageHeader> astro_image_header(const std::vector<unsigned char>& bytes) {
    // Parsing errors end in the catch below, so a damaged header gives an empty result and not an
    // exception.
    try {
        ImageHeader header;
        header.format = FrameFormat::tiff;  // decoded whole, then reduced
        if (is_ser(bytes)) {
            const SerHeader ser = parse_ser_header(bytes, {});
            header.width = static_cast<std::uint32_t>(ser.width);
            header.height = static_cast<std::uint32_t>(ser.height);
            header.bits_per_sample = 8 * ser_sample_bytes(ser.depth);
            header.channels = ser.color == SerColor::mono ? 1 : 3;
            return header;
        }
        // An empty path is enough, as only the FITS answer counts here and that one comes from the
        // bytes alone.
        if (astro_format(bytes, {}) != AstroFormat::fits) return std::nullopt;
        const FitsImageInfo info = FitsFile::view(bytes, {}).info();
        header.width = static_cast<std::uint32_t>(info.width);
        header.height = static_cast<std::uint32_t>(info.height);
        // CV_ELEM_SIZE1 gives the bytes of one sample, so CV_16U counts as 16 bits and CV_64F as
        // 64.
        header.bits_per_sample = CV_ELEM_SIZE1(info.cv_depth) * 8;
        // A mosaic is stored with one channel but decodes to BGR, so it counts as three.
        header.channels = info.layout == FitsLayout::colour || info.layout == FitsLayout::mosaic ? 3 : 1;
        return header;
    } catch (const std::exception&) {
        return std::nullopt;  // refused by the decoder before it allocates
    }
}

cv::Mat decode_astro_frame(const std::vector<unsigned char>& bytes, AstroFormat format, int flags,
                           const CancelFlag& cancel, const std::filesystem::path& path) {
    const int reduction = table_reduction(flags);
    const bool grey = flags == cv::IMREAD_GRAYSCALE;
    cv::Mat picture;
    if (format == AstroFormat::raw) {
        // A reduced RAW leaves here: decode_raw_for_detection gets the factor itself, so its
        // picture skips to_bgr8 and reduced.
        if (reduction != 0) return decode_raw_for_detection(bytes, reduction, path, cancel);
        picture = decode_raw_full(bytes, path, cancel);
    } else if (format == AstroFormat::ser) {
        picture = ser_frame_picture(bytes, path);
    } else {
        picture = fits_picture(bytes, cancel, path);
    }
    if (reduction != 0) return reduced(to_bgr8(picture), reduction, path);
    // Grey is made from the 8-bit BGR picture, so a 16-bit source loses its lower byte before the
    // channels are mixed.
    if (grey) {
        cv::Mat out;
        cv::cvtColor(to_bgr8(picture), out, cv::COLOR_BGR2GRAY);
        return out;
    }
    return picture;
}

cv::Mat decode_astro_full_depth(const std::vector<unsigned char>& bytes, AstroFormat format,
                                const CancelFlag& cancel, const std::filesystem::path& path) {
    if (format == AstroFormat::raw) return decode_raw_full(bytes, path, cancel);
    if (format == AstroFormat::ser) return ser_frame_picture(bytes, path);
    cv::Mat picture = fits_picture(bytes, cancel, path);
    const int depth = picture.depth();
    // From fits_picture this concerns signed 16-bit, signed 32-bit and 64-bit float samples. The
    // last two can lose precision in a 32-bit float.
    if (depth != CV_8U && depth != CV_16U && depth != CV_32F) picture.convertTo(picture, CV_32F);
    return picture;
}

cv::Mat decode_fits_for_fits(const std::vector<unsigned char>& bytes, const CancelFlag& cancel,
                             const std::filesystem::path& path) {
    cv::Mat picture = fits_picture(bytes, cancel, path);
    // A double holds every 32-bit integer exactly, where a 32-bit float would turn 16777217 into
    // 16777216.
    if (picture.depth() == CV_32S) picture.convertTo(picture, CV_64F);
    return picture;
}

}  // namespace sun_align::detail
