/*
 * Writes a synthetic raw frame, a bright soft-edged disc on a darker ground, as an uncompressed
 * 16-bit TIFF carrying DNG tags. The tags come before the first scanline because libtiff fixes the
 * file's layout once image data is written. Failure to open the file or write a row ends in an
 * exception.
 */
#include "dng_frame.hpp"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace sun_align::synth {

void write_dng(const std::filesystem::path& path, int width, int height, cv::Point2d centre, double radius) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (t == nullptr) throw std::runtime_error("cannot write " + path.string());
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, 32803);  // colour filter array
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // One strip holds the whole image, so rows go in from top to bottom.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
    TIFFSetField(t, TIFFTAG_MAKE, "Lumetra");
    TIFFSetField(t, TIFFTAG_MODEL, "Testkamera");
    std::uint16_t repeat[2] = {2, 2};
    TIFFSetField(t, TIFFTAG_CFAREPEATPATTERNDIM, repeat);
    std::uint8_t pattern[4] = {0, 1, 1, 2};  // red, green / green, blue
    TIFFSetField(t, TIFFTAG_CFAPATTERN, 4, pattern);
    std::uint8_t version[4] = {1, 4, 0, 0};
    TIFFSetField(t, TIFFTAG_DNGVERSION, version);
    TIFFSetField(t, TIFFTAG_UNIQUECAMERAMODEL, "Lumetra Testkamera");
    float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    TIFFSetField(t, TIFFTAG_COLORMATRIX1, 9, identity);
    float neutral[3] = {1, 1, 1};
    TIFFSetField(t, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    std::uint32_t white = 65535;
    TIFFSetField(t, TIFFTAG_WHITELEVEL, 1, &white);
    TIFFSetField(t, TIFFTAG_CALIBRATIONILLUMINANT1, 21);
    std::vector<std::uint16_t> row(static_cast<std::size_t>(width));
    bool written = true;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Coverage falls linearly over one pixel around the limb, which keeps a sub-pixel
            // centre visible in the values: with radius 10, distances 9.5, 10 and 10.5 give 1, 0.5
            // and 0, stored as 40000, 21000 and 2000. Every colour site gets the same formula, so
            // the disc is grey.
            const double inside = std::clamp(radius - std::hypot(x - centre.x, y - centre.y) + 0.5, 0.0, 1.0);
            row[static_cast<std::size_t>(x)] = static_cast<std::uint16_t>(2000 + inside * 38000);
        }
        // After one failed row the short circuit skips all further writes.
        written = written && TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0) == 1;
    }
    // Closed before the throw so that the handle is released on failure too; the partial file
    // stays on disk.
    TIFFClose(t);
    if (!written) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace sun_align::synth
