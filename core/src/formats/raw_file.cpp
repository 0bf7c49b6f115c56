// One LibRaw object per decode (the thread-safe build keeps no state between objects); its progress hook
// carries the run's cancel request into the decode.
#include "formats/raw_file.hpp"

#include <fmt/format.h>
#include <libraw.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <string>

#include "files/image_header.hpp"
#include "sun_align/errors.hpp"
#include "sun_align/text_format.hpp"

namespace sun_align::detail {
namespace {

// Develops camera RAW bytes into BGR pictures through LibRaw, at full size with 16 bits or reduced
// with 8 bits for detection, and probes bytes for their size or format. Both pictures come from
// decode, which must open, unpack, process and fetch the image in that order on one LibRaw object.
// Each LibRaw code there goes through check, which ends in Cancelled or in an error with the
// reason worded here. The two probes only open the buffer and answer empty or false where LibRaw
// refuses it.
std::string reason_of(int code) {
    switch (code) {
        case LIBRAW_FILE_UNSUPPORTED:
            return "Format oder Kamera unbekannt";
        case LIBRAW_UNSUFFICIENT_MEMORY:
            return "zu wenig Speicher";
        case LIBRAW_DATA_ERROR:
            return "Bilddaten fehlerhaft";
        case LIBRAW_IO_ERROR:
            return "Datei abgeschnitten oder nicht lesbar";
        case LIBRAW_TOO_BIG:
        case LIBRAW_BAD_CROP:
            return "Bildgröße ungültig";
        default:
            return fmt::format("LibRaw-Fehler {}", code);
    }
}

[[noreturn]] void refuse(const std::string& reason, const std::filesystem::path& path) {
    throw Error(fmt::format(
        "RAW-Datei nicht lesbar: {} (LibRaw {} liest die RAW-Formate der meisten Kameras, darunter CR2, NEF, "
        "ARW, RAF, ORF, RW2, PEF und DNG, aber keine verlustbehaftet komprimierten CR3): {}",
        reason, LibRaw::version(), path_text(path)));
}

// LibRaw calls this between and during its stages; a nonzero return makes it stop with
// LIBRAW_CANCELLED_BY_CALLBACK. The pointer is null when the caller gave no cancel flag.
int cancel_hook(void* data, enum LibRaw_progress, int, int) {
    const auto* cancel = static_cast<const std::atomic<bool>*>(data);
    return cancel != nullptr && cancel->load() ? 1 : 0;
}

// A set cancel flag wins over any other failure code, so a run being stopped does not report a
// broken file.
void check(int code, const CancelFlag& cancel, const std::filesystem::path& path) {
    if (code == LIBRAW_SUCCESS) return;
    if (code == LIBRAW_CANCELLED_BY_CALLBACK || (cancel && cancel->load())) throw Cancelled();
    refuse(reason_of(code), path);
}

// Owns the picture LibRaw allocates, so it is released on the throwing paths too. Copying is
// deleted because two owners would free it twice.
struct ProcessedImage {
    libraw_processed_image_t* image = nullptr;
    ProcessedImage() = default;
    ProcessedImage(const ProcessedImage&) = delete;
    ProcessedImage& operator=(const ProcessedImage&) = delete;
    ~ProcessedImage() { LibRaw::dcraw_clear_mem(image); }
};

// Decodes with the settings shared by both pictures; `half` takes each 2 × 2 square as one pixel.
cv::Mat decode(std::span<const unsigned char> bytes, bool half, int bits, const std::filesystem::path& path,
               const CancelFlag& cancel) {
    if (cancel && cancel->load()) throw Cancelled();
    // On the heap because a LibRaw object is too large to put on a thread's stack lightly.
    const auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    auto& p = raw->imgdata.params;
    p.half_size = half ? 1 : 0;
    // White balance as the camera recorded it.
    p.use_camera_wb = 1;
    p.output_color = 1;  // sRGB
    // Power and toe slope of the sRGB curve, matching the colour space chosen above.
    p.gamm[0] = 1.0 / 2.4;
    p.gamm[1] = 12.92;
    // LibRaw would otherwise scale the brightness by each picture's own histogram, so frames of
    // one series would come out differently bright.
    p.no_auto_bright = 1;
    p.output_bps = bits;
    // LibRaw keeps the bare pointer; the caller's flag outlives this object.
    raw->set_progress_handler(cancel_hook, cancel.get());
    // LibRaw's buffer stream only reads; its interface predates const.
    check(raw->open_buffer(const_cast<unsigned char*>(bytes.data()), bytes.size()), cancel, path);
    const auto& sizes = raw->imgdata.sizes;
    // Tested before unpack, which allocates the pixel buffers. The product is taken in 64 bits
    // because 50000 × 50000 already exceeds a 32-bit int.
    if (std::uint64_t{sizes.raw_width} * sizes.raw_height > MAX_DECODED_PIXELS)
        refuse(fmt::format("Bild zu groß ({} × {} Pixel)", sizes.raw_width, sizes.raw_height), path);
    check(raw->unpack(), cancel, path);
    check(raw->dcraw_process(), cancel, path);
    ProcessedImage out;
    int code = LIBRAW_SUCCESS;
    out.image = raw->dcraw_make_mem_image(&code);
    // With a failure code check throws; the refusal after it covers a null picture that came with
    // a success code.
    if (out.image == nullptr) {
        check(code, cancel, path);
        refuse("LibRaw lieferte kein Bild", path);
    }
    const auto& img = *out.image;
    // The Mat below is laid over the bytes by these values, so any other type, channel count or
    // depth would be misread.
    if (img.type != LIBRAW_IMAGE_BITMAP || (img.colors != 1 && img.colors != 3) || img.bits != bits)
        refuse("unerwartete Bildform", path);
    const int type = CV_MAKETYPE(bits == 16 ? CV_16U : CV_8U, img.colors);
    // Only a view of LibRaw's buffer, which is freed on return. The conversion below writes into
    // memory of its own, so the result stays valid.
    const cv::Mat rgb(img.height, img.width, type, const_cast<unsigned char*>(img.data));
    cv::Mat bgr;
    if (img.colors == 3)
        cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    else
        cv::cvtColor(rgb, bgr, cv::COLOR_GRAY2BGR);
    return bgr;
}

}  // namespace

cv::Mat decode_raw_full(std::span<const unsigned char> bytes, const std::filesystem::path& path,
                        const CancelFlag& cancel) {
    return decode(bytes, false, 16, path, cancel);
}

// Decodes at half size, which skips the demosaicing, then shrinks to the exact target. With 6000 ×
// 4000 pixels and reduction 4 the half picture is 3000 × 2000 and the result 1500 × 1000. A
// reduction of 1 or less decodes at full size.
cv::Mat decode_raw_for_detection(std::span<const unsigned char> bytes, int reduction,
                                 const std::filesystem::path& path, const CancelFlag& cancel) {
    if (reduction <= 1) return decode(bytes, false, 8, path, cancel);
    // The full size is needed to round the reduced size as the full decode's would be rounded.
    const auto info = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    check(info->open_buffer(const_cast<unsigned char*>(bytes.data()), bytes.size()), cancel, path);
    // Works out the final picture size from the metadata, without unpacking pixels.
    check(info->adjust_sizes_info_only(), cancel, path);
    const cv::Size reduced(info->imgdata.sizes.iwidth / reduction, info->imgdata.sizes.iheight / reduction);
    // Integer division gives 0 when a side is shorter than the reduction, and a resize to that
    // size would fail.
    if (reduced.empty())
        throw Error("Bild zu klein für Downsample 1/" + std::to_string(reduction) + ": " + path_text(path));
    cv::Mat half = decode(bytes, true, 8, path, cancel);
    if (half.size() == reduced) return half;
    cv::Mat out;
    // Area averaging uses all the pixels a target pixel covers, which keeps noise and aliasing
    // down.
    cv::resize(half, out, reduced, 0, 0, cv::INTER_AREA);
    return out;
}

// Never throws: an exception, even from allocating the LibRaw object, gives empty like a format
// LibRaw does not know.
std::optional<ImageHeader> raw_image_header(std::span<const unsigned char> bytes) {
    if (bytes.empty()) return std::nullopt;
    try {
        const auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
        if (raw->open_buffer(const_cast<unsigned char*>(bytes.data()), bytes.size()) != LIBRAW_SUCCESS)
            return std::nullopt;
        const auto& sizes = raw->imgdata.sizes;
        ImageHeader header;
        header.format = FrameFormat::tiff;  // decoded whole
        // The larger of the sensor's full size and its visible part, so neither buffer is
        // underestimated.
        header.width = std::max<std::uint32_t>(sizes.raw_width, sizes.width);
        header.height = std::max<std::uint32_t>(sizes.raw_height, sizes.height);
        // With the 8 channels below this makes 16 bytes per pixel: 6000 × 4000 pixels come to
        // 384000000 bytes.
        header.bits_per_sample = 16;
        // One sample of the mosaic, four of LibRaw's picture and three of the developed BGR per pixel.
        header.channels = 8;
        if (header.width == 0 || header.height == 0) return std::nullopt;
        return header;
    } catch (...) {
        return std::nullopt;
    }
}

// True means LibRaw recognises the format and camera; the pixel data are not unpacked, so decoding
// may still fail.
bool is_decodable_raw(std::span<const unsigned char> bytes) {
    const auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    return !bytes.empty() &&
           raw->open_buffer(const_cast<unsigned char*>(bytes.data()), bytes.size()) == LIBRAW_SUCCESS;
}

}  // namespace sun_align::detail
