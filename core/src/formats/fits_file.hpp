// Reading a FITS image, or a cube of them, from bytes the run has already read through its checked reader:
// CFITSIO never opens a path itself, so a pipe, a device or a file above the size limit never reaches it.
#pragma once

#include <filesystem>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "formats/frame_time.hpp"
#include "sun_align/image_io.hpp"

namespace sun_align::detail {

/// How the planes of a FITS image make up pictures.
enum class FitsLayout {
    mono,    ///< one plane (NAXIS = 2, or NAXIS3 = 1)
    colour,  ///< three planes red, green, blue (NAXIS3 = 3)
    cube,    ///< any other number of planes: one grey picture each
    mosaic,  ///< one plane behind a colour filter mosaic (keyword BAYERPAT)
};

struct FitsImageInfo {
    int width = 0;
    int height = 0;
    int planes = 1;
    FitsLayout layout = FitsLayout::mono;
    /// CFITSIO's type of the samples after BZERO and BSCALE (BYTE_IMG, SHORT_IMG, USHORT_IMG, LONG_IMG,
    /// FLOAT_IMG, DOUBLE_IMG, ...): 16-bit samples with BZERO 32768 are USHORT_IMG.
    int sample_type = 0;
    /// The OpenCV depth the samples are read into: CV_8U, CV_16U, CV_16S, CV_32S, CV_32F or CV_64F.
    int cv_depth = 0;
    std::string mosaic_pattern;  ///< "RGGB", "GRBG", "GBRG" or "BGGR" for a mosaic, else empty
};

/// An open FITS image. Throws sun_align::Error in German naming the file and the reason.
class FitsFile {
  public:
    /// Reads `path` as read_frame_bytes does (one checked descriptor, at most 1 GiB) and opens it.
    static FitsFile open(const std::filesystem::path& path, const CancelFlag& cancel = {});
    /// Opens the FITS in `bytes`; `path` names it in messages. The first HDU holding an image of two or
    /// three axes is used. Throws for no FITS, a header without END, an image of another number of axes,
    /// one without pixels or above 2^28 pixels per plane, a data unit the bytes do not hold, a mosaic of
    /// other than 8 or 16-bit integers, and anything CFITSIO refuses.
    static FitsFile from_bytes(std::vector<unsigned char> bytes, const std::filesystem::path& path);
    /// As from_bytes, but reads `bytes` in place: they must outlive the FitsFile and stay unchanged.
    static FitsFile view(std::span<const unsigned char> bytes, const std::filesystem::path& path);

    FitsFile(FitsFile&&) noexcept;
    FitsFile& operator=(FitsFile&&) noexcept;
    ~FitsFile();

    const FitsImageInfo& info() const;
    /// The number of pictures: the planes of a cube, else 1.
    int frame_count() const;

    /// Picture `index` as a viewer shows it: the first stored row at the bottom; grey (1 channel) or BGR,
    /// the samples' values after BZERO and BSCALE in info().cv_depth, a mosaic demosaiced.
    cv::Mat read_frame(int index, const CancelFlag& cancel = {}) const;

    /// The value of a header keyword as CFITSIO gives it (strings with their quotes), empty when absent.
    std::optional<std::string> keyword(const std::string& name) const;

    /// DATE-OBS (UTC) for the first picture; a cube's later pictures add index / `frame_rate` seconds
    /// when a rate is given. Empty when DATE-OBS is missing or unreadable.
    std::optional<FrameTime> frame_time(int index, std::optional<double> frame_rate = {}) const;

    struct State;
    /// CFITSIO's handle, for the writer that copies this file's header.
    State& state() const;

  private:
    explicit FitsFile(std::unique_ptr<State> s);
    static FitsFile open_memory(std::unique_ptr<State> s, std::span<const unsigned char> bytes);
    std::unique_ptr<State> s_;
};

}  // namespace sun_align::detail
