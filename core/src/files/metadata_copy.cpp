// Metadata through Exiv2, on bytes in memory, so the output file still appears in one atomic step.
#include "files/metadata_copy.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>

// Exiv2 0.27 hands its images out as std::auto_ptr, which C++17 deprecates.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include "common/utc_parts.hpp"

namespace sun_align::detail {
namespace {

std::mutex xmp_mutex;

extern "C" void lock_xmp(void*, bool lock) {
    if (lock) {
        xmp_mutex.lock();
    } else {
        xmp_mutex.unlock();
    }
}

// The pixels were written upright where OpenCV's decoder honours the tag (JPEG, TIFF), else as stored
// (PNG): a viewer that turns the output by its tag then shows it like the source. The tests hold this
// against the decoder in use.
bool decoder_turns_upright(int image_type) {
    return image_type == Exiv2::ImageType::jpeg || image_type == Exiv2::ImageType::tiff;
}

void make_orientation_agree(Exiv2::ExifData& exif, Exiv2::XmpData& xmp, bool upright) {
    if (!upright) return;
    if (const auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation")); it != exif.end()) {
        exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(1);
    }
    if (const auto it = xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation")); it != xmp.end()) {
        xmp["Xmp.tiff.Orientation"] = "1";
    }
}

void set_pixel_size(Exiv2::ExifData& exif, int width, int height) {
    if (width <= 0 || height <= 0) return;
    if (exif.findKey(Exiv2::ExifKey("Exif.Photo.PixelXDimension")) != exif.end()) {
        exif["Exif.Photo.PixelXDimension"] = static_cast<std::uint32_t>(width);
    }
    if (exif.findKey(Exiv2::ExifKey("Exif.Photo.PixelYDimension")) != exif.end()) {
        exif["Exif.Photo.PixelYDimension"] = static_cast<std::uint32_t>(height);
    }
}

std::optional<std::vector<unsigned char>> with_metadata(std::span<const unsigned char> source_bytes,
                                                        const std::vector<unsigned char>& encoded) {
    if (source_bytes.empty()) return std::nullopt;
    auto src = Exiv2::ImageFactory::open(source_bytes.data(), static_cast<long>(source_bytes.size()));
    if (src.get() == nullptr) return std::nullopt;
    src->readMetadata();
    const bool has_icc = src->iccProfileDefined();
    if (src->exifData().empty() && src->iptcData().empty() && src->xmpData().empty() && !has_icc)
        return std::nullopt;

    auto dst = Exiv2::ImageFactory::open(encoded.data(), static_cast<long>(encoded.size()));
    if (dst.get() == nullptr) return std::nullopt;
    dst->readMetadata();
    const bool upright = decoder_turns_upright(
        Exiv2::ImageFactory::getType(source_bytes.data(), static_cast<long>(source_bytes.size())));

    Exiv2::ExifData exif = src->exifData();
    Exiv2::ExifThumb(exif).erase();
    Exiv2::XmpData xmp = src->xmpData();
    make_orientation_agree(exif, xmp, upright);
    set_pixel_size(exif, dst->pixelWidth(), dst->pixelHeight());
    dst->setExifData(exif);
    dst->setIptcData(src->iptcData());
    dst->setXmpData(xmp);
    if (has_icc) {
        try {
            dst->setIccProfile(*src->iccProfile(), true);
        } catch (const Exiv2::AnyError&) {
            // A profile whose own length field is wrong would mislead colour management: left out.
        }
    }
    dst->writeMetadata();

    Exiv2::BasicIo& io = dst->io();
    if (io.open() != 0) return std::nullopt;
    const long size = static_cast<long>(io.size());
    io.seek(0, Exiv2::BasicIo::beg);
    const Exiv2::DataBuf written = io.read(size);
    io.close();
    if (written.size_ != size || size <= 0) return std::nullopt;
    return std::vector<unsigned char>(written.pData_, written.pData_ + written.size_);
}

}  // namespace

// Exiv2 keeps two process-wide settings: its XMP toolkit, which must be set up once before threads use
// it, and its warning printer, which would write to stderr beside the program's own output. Both are
// set once; a damaged source's warnings are of no use to the user, whose frame is aligned regardless.
void prepare_exiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize(lock_xmp, nullptr);
    });
}

void write_capture_time(std::vector<unsigned char>& encoded, double utc_seconds) {
    prepare_exiv2();
    try {
        const UtcParts t = utc_parts(utc_seconds);
        auto image = Exiv2::ImageFactory::open(encoded.data(), static_cast<long>(encoded.size()));
        if (image.get() == nullptr) return;
        image->readMetadata();
        Exiv2::ExifData exif = image->exifData();
        exif["Exif.Photo.DateTimeOriginal"] = fmt::format("{:04}:{:02}:{:02} {:02}:{:02}:{:02}", t.year,
                                                          t.month, t.day, t.hour, t.minute, t.second);
        exif["Exif.Photo.SubSecTimeOriginal"] = fmt::format("{:03}", t.millisecond);
        exif["Exif.Photo.OffsetTimeOriginal"] = "+00:00";
        image->setExifData(exif);
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        if (io.open() != 0) return;
        const long size = static_cast<long>(io.size());
        io.seek(0, Exiv2::BasicIo::beg);
        const Exiv2::DataBuf written = io.read(size);
        io.close();
        if (written.size_ != size || size <= 0) return;
        encoded.assign(written.pData_, written.pData_ + written.size_);
    } catch (...) {
        // The frame goes out without its time rather than not at all.
    }
}

void copy_metadata(std::span<const unsigned char> source, std::vector<unsigned char>& encoded) {
    prepare_exiv2();
    // Damaged or unsupported metadata on either side: the frame goes out without it.
    try {
        if (auto result = with_metadata(source, encoded)) encoded = std::move(*result);
    } catch (...) {
    }
}

}  // namespace sun_align::detail
