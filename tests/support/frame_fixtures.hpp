// Frame files made in the tests themselves: encodings OpenCV cannot write (CMYK JPEG, grey+alpha and
// palette PNG, hand-built TIFF headers), Exif blocks, and discs whose centre is known to a fraction of a
// pixel.
#pragma once

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

namespace frame_fixtures {

using Bytes = std::vector<unsigned char>;

inline void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline Bytes encode(const std::string& ext, const cv::Mat& img, const std::vector<int>& params = {}) {
    Bytes bytes;
    EXPECT_TRUE(cv::imencode(ext, img, bytes, params)) << ext;
    return bytes;
}

/// A bright disc on a dark sky with an exact area-coverage edge, samples 0..1: its intensity centroid is
/// (cx, cy) to far below a hundredth of a pixel.
inline cv::Mat disc_unit(cv::Size size, double cx, double cy, double r) {
    cv::Mat img(size, CV_32F);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            float cover = 0.0f;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx) {
                    const double px = x - 0.375 + 0.25 * sx - cx;
                    const double py = y - 0.375 + 0.25 * sy - cy;
                    if (px * px + py * py <= r * r) cover += 1.0f / 16.0f;
                }
            img.at<float>(y, x) = 0.05f + 0.85f * cover;
        }
    }
    return img;
}

/// The disc in BGR with unequal channels (so a swapped or dropped channel shows), scaled to `full`.
inline cv::Mat disc_colour(const cv::Mat& unit, double full, int depth) {
    cv::Mat b = unit * 0.6;
    cv::Mat g = unit * 0.8;
    cv::Mat bgr;
    cv::merge(std::vector<cv::Mat>{b, g, unit}, bgr);
    cv::Mat out;
    bgr.convertTo(out, depth, full);
    return out;
}

inline cv::Mat disc_grey(const cv::Mat& unit, double full, int depth) {
    cv::Mat out;
    unit.convertTo(out, depth, full);
    return out;
}

/// The intensity centroid of the first channel above the sky level (the median, as the sky fills most
/// of the frame); the black border that a shift brings in counts as sky.
inline cv::Point2d centroid(const cv::Mat& image) {
    cv::Mat first;
    cv::extractChannel(image, first, 0);
    first.convertTo(first, CV_64F);
    std::vector<double> values(first.begin<double>(), first.end<double>());
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2),
                     values.end());
    const double sky = values[values.size() / 2];
    cv::Mat above = cv::max(first - sky, 0.0);
    const cv::Moments m = cv::moments(above);
    return {m.m10 / m.m00, m.m01 / m.m00};
}

/// A JPEG written by libjpeg itself, for layouts OpenCV's encoder does not offer: colour with luma
/// sampling h x v (2 x 2 is 4:2:0, 2 x 1 is 4:2:2, 1 x 1 is 4:4:4), or CMYK the way Photoshop writes it
/// (inverted inks, Adobe marker).
inline Bytes libjpeg_encode(const cv::Mat& bgr, bool cmyk, int h_samp = 2, int v_samp = 2) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(bgr.cols);
    cinfo.image_height = static_cast<JDIMENSION>(bgr.rows);
    cinfo.input_components = cmyk ? 4 : 3;
    cinfo.in_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    if (!cmyk) {
        cinfo.comp_info[0].h_samp_factor = h_samp;
        cinfo.comp_info[0].v_samp_factor = v_samp;
    }
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(static_cast<std::size_t>(bgr.cols) * 4);
    for (int y = 0; y < bgr.rows; ++y) {
        const auto* p = bgr.ptr<cv::Vec3b>(y);
        for (int x = 0; x < bgr.cols; ++x) {
            const auto i = static_cast<std::size_t>(x);
            if (cmyk) {  // no black ink: stored (inverted) C = R, M = G, Y = B, K = 255
                row[i * 4 + 0] = p[x][2];
                row[i * 4 + 1] = p[x][1];
                row[i * 4 + 2] = p[x][0];
                row[i * 4 + 3] = 255;
            } else {
                for (std::size_t k = 0; k < 3; ++k) row[i * 3 + k] = p[x][static_cast<int>(k)];
            }
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes bytes(out, out + size);
    std::free(out);
    return bytes;
}

/// A JPEG with an Exif APP1 block right after its start marker that holds only an orientation tag.
inline Bytes with_exif_orientation(const Bytes& jpeg, int orientation, bool intel) {
    const auto u16 = [&](Bytes& b, unsigned v) {
        if (intel) {
            b.push_back(static_cast<unsigned char>(v & 0xFF));
            b.push_back(static_cast<unsigned char>(v >> 8));
        } else {
            b.push_back(static_cast<unsigned char>(v >> 8));
            b.push_back(static_cast<unsigned char>(v & 0xFF));
        }
    };
    const auto u32 = [&](Bytes& b, unsigned v) {
        if (intel) {
            u16(b, v & 0xFFFF);
            u16(b, v >> 16);
        } else {
            u16(b, v >> 16);
            u16(b, v & 0xFFFF);
        }
    };
    const auto order = static_cast<unsigned char>(intel ? 'I' : 'M');
    Bytes tiff = {order, order};
    u16(tiff, 42);
    u32(tiff, 8);
    u16(tiff, 1);  // one entry
    u16(tiff, 0x0112);
    u16(tiff, 3);
    u32(tiff, 1);
    u16(tiff, static_cast<unsigned>(orientation));
    u16(tiff, 0);
    u32(tiff, 0);  // no next IFD
    Bytes app1 = {0xFF, 0xE1};
    const auto length = static_cast<unsigned>(2 + 6 + tiff.size());
    app1.push_back(static_cast<unsigned char>(length >> 8));
    app1.push_back(static_cast<unsigned char>(length & 0xFF));
    for (char c : std::string("Exif", 4)) app1.push_back(static_cast<unsigned char>(c));
    app1.push_back(0);
    app1.push_back(0);
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), app1.begin(), app1.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// ---- PNG through libpng, for the layouts OpenCV does not write ----

inline void png_append(png_structp png, png_bytep data, std::size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

inline void png_no_flush(png_structp) {}

/// Grey+alpha (8 or 16 bits) from a grey image, fully opaque; or palette (8 bits) from a grey image,
/// with a grey ramp as palette.
inline Bytes png_special(const cv::Mat& grey, bool palette) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, png_append, png_no_flush);
    const int bits = grey.depth() == CV_16U ? 16 : 8;
    png_set_IHDR(png, info, static_cast<png_uint_32>(grey.cols), static_cast<png_uint_32>(grey.rows), bits,
                 palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_GRAY_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> ramp(256);
    if (palette) {
        for (int i = 0; i < 256; ++i) {
            const auto v = static_cast<png_byte>(i);
            ramp[static_cast<std::size_t>(i)] = png_color{v, v, v};
        }
        png_set_PLTE(png, info, ramp.data(), 256);
    }
    png_write_info(png, info);
    if (bits == 16) png_set_swap(png);  // rows below are in host order
    const std::size_t bytes_per_sample = static_cast<std::size_t>(bits / 8);
    std::vector<unsigned char> row(static_cast<std::size_t>(grey.cols) * 2 * bytes_per_sample);
    for (int y = 0; y < grey.rows; ++y) {
        if (palette) {
            std::copy(grey.ptr<unsigned char>(y), grey.ptr<unsigned char>(y) + grey.cols, row.begin());
        } else if (bits == 8) {
            for (int x = 0; x < grey.cols; ++x) {
                row[static_cast<std::size_t>(x) * 2] = grey.at<unsigned char>(y, x);
                row[static_cast<std::size_t>(x) * 2 + 1] = 255;
            }
        } else {
            auto* r16 = reinterpret_cast<std::uint16_t*>(row.data());
            for (int x = 0; x < grey.cols; ++x) {
                r16[static_cast<std::size_t>(x) * 2] = grey.at<std::uint16_t>(y, x);
                r16[static_cast<std::size_t>(x) * 2 + 1] = 65535;
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// ---- TIFF headers built by hand, for the forms a header parser must follow ----

struct TiffEntry {
    std::uint16_t tag;
    std::uint16_t type;  ///< 3 SHORT, 4 LONG, 9 SLONG
    std::uint32_t value;
};

/// A little-endian, uncompressed, 8-bit grey TIFF (classic or BigTIFF) whose pixel data is `pixels`
/// bytes of mid grey; the caller lists width and height entries (any type, duplicates allowed).
inline Bytes tiff_with_entries(std::vector<TiffEntry> size_entries, std::uint32_t pixels, bool big) {
    std::vector<TiffEntry> entries = std::move(size_entries);
    entries.push_back({258, 3, 8});       // BitsPerSample
    entries.push_back({259, 3, 1});       // no compression
    entries.push_back({262, 3, 1});       // min-is-black
    entries.push_back({277, 3, 1});       // one sample per pixel
    entries.push_back({279, 4, pixels});  // StripByteCounts
    std::stable_sort(entries.begin(), entries.end(),
                     [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
    Bytes b;
    const auto put = [&](std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    const int offset_size = big ? 8 : 4;
    const std::size_t entry_size = big ? 20 : 12;
    const std::size_t header_size = big ? 16 : 8;
    const std::size_t count_size = big ? 8 : 2;
    const std::size_t ifd_entries = entries.size() + 1;  // + StripOffsets
    const std::size_t data_offset =
        header_size + count_size + ifd_entries * entry_size + static_cast<std::size_t>(offset_size);
    b.push_back('I');
    b.push_back('I');
    put(big ? 43 : 42, 2);
    if (big) {
        put(8, 2);
        put(0, 2);
    }
    put(header_size, offset_size);
    put(ifd_entries, static_cast<int>(count_size));
    bool strip_written = false;
    const auto write_entry = [&](std::uint16_t tag, std::uint16_t type, std::uint64_t value) {
        put(tag, 2);
        put(type, 2);
        put(1, offset_size);
        put(value, offset_size);
    };
    for (const auto& e : entries) {
        if (!strip_written && e.tag > 273) {
            write_entry(273, 4, data_offset);  // StripOffsets
            strip_written = true;
        }
        write_entry(e.tag, e.type, e.value);
    }
    put(0, offset_size);  // no next IFD
    b.resize(data_offset + pixels, 128);
    return b;
}

}  // namespace frame_fixtures
