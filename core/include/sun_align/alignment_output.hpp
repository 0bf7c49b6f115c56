// Alignment of one frame and naming of the outputs.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "sun_align/image_io.hpp"
#include "sun_align/types.hpp"

namespace sun_align {

/// The format the aligned frames are written in: each source's own (`same`: a camera RAW and a recording's
/// frame as TIFF, as plan_output_paths names them), or one for all.
enum class OutputFormat { same, tiff, png, jpeg, fits };

/// The word for a format on the command line and in settings: "same", "tif", "png", "jpg", "fits".
std::string_view output_format_text(OutputFormat format);
/// The format of such a word; empty for any other text.
std::optional<OutputFormat> output_format_of(std::string_view text);

/// The frames that get an output file and, per input frame, its output path (empty when left out).
struct OutputPlan {
    std::vector<std::size_t> output_indices;
    std::vector<std::optional<std::filesystem::path>> out_paths;
};

/// Names the outputs without gaps: running number zero-padded to the digits of their count, then
/// "_" and the source name (`sequential_names`), or the number and the source's extension alone
/// (`numbers_only`, which wins), or the source name unchanged. A camera RAW source (RAW_PATTERNS) counts as
/// named with ".tif" appended: its developed picture is written as a TIFF ("IMG_1.CR2" -> "IMG_1.CR2.tif");
/// a FITS cube's picture keeps its container's extension ("cube.fits#07" -> "cube.fits#07.fits"), a film's
/// frame goes out as a PNG ("clip.mp4#0042" -> "clip.mp4#0042.png"). Any `format` but `same` then puts
/// its own extension in place of the name's last one ("IMG_1.jpg" -> "IMG_1.png"); a recording's frame
/// then counts as named with ".tif" ("film.ser#00042" -> "film.ser#00042.png").
/// With `same`, a SER recording's frames go back into one recording of the source's name in the output
/// folder, the frame named there by its place among them, from 1 and zero-padded to their count, whatever
/// the naming options ("film.ser#00042" -> "film.ser#041" when 200 of its frames go out, one before it
/// left out).
OutputPlan plan_output_paths(const std::vector<std::filesystem::path>& files, const std::vector<bool>& skip,
                             const std::filesystem::path& output_dir, bool sequential_names,
                             bool numbers_only, OutputFormat format = OutputFormat::same);

/// Reads `path` at full size, moves the body's centre (full coordinates) to the target (the frame's
/// middle w/2, h/2 when absent), scaling by `scale` about the centre, and writes the result to
/// `out_path` in the format of its extension. Black border, same size as the source unless
/// `output_size` is given (a crop window; the default target is then its middle). A PNG or TIFF output
/// keeps the source's precision: 16 bits per channel (grey as grey), and floating-point samples in TIFF.
/// Throws sun_align::Error "Bild konnte nicht gelesen werden" for an undecodable source, and passes on
/// the errors of reading and writing; Cancelled when `cancel` is set while the frame decodes. With
/// `copy_metadata` the source's EXIF, IPTC, XMP and ICC profile go into the output; metadata that cannot be
/// copied is left out without failing the frame. `rotation_deg` turns the frame about the body's centre,
/// counter-clockwise as shown on screen, in the same single resampling; 0 leaves the warp as it was.
/// A FITS output records the move of the centre (target minus centre), the scale and the turn in LUMDX,
/// LUMDY, LUMSCALE and LUMROT; from a FITS source it keeps the source's sample type and header, from any
/// other the picture's own precision.
void align_one(const std::filesystem::path& path, const std::filesystem::path& out_path, double cx_full,
               double cy_full, double scale, std::optional<double> target_cx, std::optional<double> target_cy,
               int jpeg_quality, bool copy_metadata = true);
void align_one(const std::filesystem::path& path, const std::filesystem::path& out_path, double cx_full,
               double cy_full, double scale, std::optional<double> target_cx, std::optional<double> target_cy,
               int jpeg_quality, const CancelFlag& cancel, bool copy_metadata = true,
               std::optional<cv::Size> output_size = std::nullopt, double rotation_deg = 0.0);

/// The affine warp that moves (cx, cy) to the target, scaling and turning about it.
cv::Matx23d turned_warp(double cx, double cy, double scale, double rotation_deg, double target_cx,
                        double target_cy);

/// What `cv::warpAffine(src, dst, m, size, interpolation, BORDER_CONSTANT)` with a black border gives, up
/// to the rounding of its fixed-point sample positions (a thousandth of a pixel), for a warp that turns
/// the frame, at about the cost of a warp that only shifts it. `m` maps source to output.
void warp_turned(const cv::Mat& src, cv::Mat& dst, const cv::Matx23d& m, cv::Size size, int interpolation);

}  // namespace sun_align
