// Naming of the outputs and alignment of one frame.
#include "sun_align/alignment_output.hpp"

#include <cmath>
#include <map>
#include <opencv2/imgproc.hpp>
#include <string>
#include <system_error>

#include "files/frame_depth.hpp"
#include "files/frame_read.hpp"
#include "files/metadata_copy.hpp"
#include "formats/astro_decode.hpp"
#include "formats/container_frame.hpp"
#include "formats/fits_file.hpp"
#include "formats/fits_writer.hpp"
#include "formats/ser_frame.hpp"
#include "outputs/aligned_picture.hpp"
#include "sun_align/errors.hpp"
#include "sun_align/image_io.hpp"
#include "sun_align/text_format.hpp"

namespace sun_align {
namespace {

// Scale factors this close to 1 are treated as a pure shift, which bilinear interpolation serves well.
constexpr double SCALE_EPS = 1e-06;

int decimal_digits(std::size_t n) {
    int digits = 1;
    for (; n >= 10; n /= 10) ++digits;
    return digits;
}

// From the name's last dot to its end, in its own letter case; empty without a dot.
std::string extension_of(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string base_name(const std::filesystem::path& path) { return path_text(path.filename()); }

enum class DeepFormat { none, png, tiff, fits };

// PNG holds 16-bit samples, TIFF and FITS also floating-point ones; other outputs get the 8-bit BGR frame.
DeepFormat deep_format_of(const std::filesystem::path& out_path) {
    std::string ext = path_text(out_path.extension());
    for (char& c : ext) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (ext == ".png") return DeepFormat::png;
    if (ext == ".tif" || ext == ".tiff") return DeepFormat::tiff;
    if (detail::has_fits_extension(out_path)) return DeepFormat::fits;
    return DeepFormat::none;
}

struct FormatWord {
    OutputFormat format;
    std::string_view word;
    std::string_view extension;
};

constexpr FormatWord FORMAT_WORDS[] = {
    {OutputFormat::same, "same", ""},      {OutputFormat::tiff, "tif", ".tif"},
    {OutputFormat::png, "png", ".png"},    {OutputFormat::jpeg, "jpg", ".jpg"},
    {OutputFormat::fits, "fits", ".fits"},
};

std::string with_format(const std::string& name, OutputFormat format) {
    for (const auto& entry : FORMAT_WORDS)
        if (entry.format == format && format != OutputFormat::same) {
            const auto dot = name.rfind('.');
            return (dot == std::string::npos ? name : name.substr(0, dot)) + std::string(entry.extension);
        }
    return name;
}

// The source frame as the output's format can hold it: 8-bit frames exactly as they always were read.
std::optional<cv::Mat> decode_for_output(const std::vector<unsigned char>& bytes,
                                         const std::filesystem::path& path,
                                         const std::filesystem::path& out_path, const CancelFlag& cancel) {
    const DeepFormat deep = deep_format_of(out_path);
    if (deep == DeepFormat::none) return detail::decode_frame(bytes, cv::IMREAD_COLOR, cancel, path);
    std::optional<cv::Mat> image = detail::decode_full_depth(bytes, cancel, path);
    if (image && deep == DeepFormat::png && (image->depth() == CV_32F || image->depth() == CV_64F))
        *image = detail::float_to_depth(*image, CV_16U);
    return image;
}

struct Warped {
    cv::Mat picture;
    cv::Point2d target;  ///< where the centre went
};

// One resampling: shift, scale and turn about the centre, onto a black frame of the output's size.
Warped warp_to_target(const cv::Mat& image, double cx_full, double cy_full, double scale,
                      std::optional<double> target_cx, std::optional<double> target_cy,
                      std::optional<cv::Size> output_size, double rotation_deg) {
    const cv::Size out_size = output_size.value_or(cv::Size(image.cols, image.rows));
    const double tcx = target_cx.value_or(static_cast<double>(out_size.width) / 2.0);
    const double tcy = target_cy.value_or(static_cast<double>(out_size.height) / 2.0);

    const cv::Matx23d m = rotation_deg == 0.0 ? cv::Matx23d(scale, 0.0, tcx - scale * cx_full,  //
                                                            0.0, scale, tcy - scale * cy_full)
                                              : turned_warp(cx_full, cy_full, scale, rotation_deg, tcx, tcy);
    const int interpolation = std::abs(scale - 1.0) > SCALE_EPS ? cv::INTER_LANCZOS4 : cv::INTER_LINEAR;

    Warped out{{}, {tcx, tcy}};
    if (rotation_deg == 0.0) {
        cv::warpAffine(image, out.picture, m, out_size, interpolation, cv::BORDER_CONSTANT,
                       cv::Scalar(0, 0, 0));
    } else {
        warp_turned(image, out.picture, m, out_size, interpolation);
    }
    return out;
}

}  // namespace

// Output = target + scale * R * (source - centre); R turns counter-clockwise on screen (y grows down).
cv::Matx23d turned_warp(double cx, double cy, double scale, double rotation_deg, double target_cx,
                        double target_cy) {
    const double turn = rotation_deg * CV_PI / 180.0;
    const double a = scale * std::cos(turn);
    const double b = scale * std::sin(turn);
    return {a,  b, target_cx - a * cx - b * cy,  //
            -b, a, target_cy + b * cx - a * cy};
}

std::string_view output_format_text(OutputFormat format) {
    for (const auto& entry : FORMAT_WORDS)
        if (entry.format == format) return entry.word;
    return "same";
}

std::optional<OutputFormat> output_format_of(std::string_view text) {
    for (const auto& entry : FORMAT_WORDS)
        if (entry.word == text) return entry.format;
    return std::nullopt;
}

OutputPlan plan_output_paths(const std::vector<std::filesystem::path>& files, const std::vector<bool>& skip,
                             const std::filesystem::path& output_dir, bool sequential_names,
                             bool numbers_only, OutputFormat format) {
    OutputPlan plan;
    plan.out_paths.resize(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!skip[i]) plan.output_indices.push_back(i);
    }
    // A recording's frames go back into one recording of the same name, numbered without gaps there.
    std::map<std::filesystem::path, int> recording_frames;
    const auto into_recording = [format](const std::filesystem::path& file) {
        const auto frame = detail::container_frame_of(file);
        return format == OutputFormat::same && frame && detail::has_ser_extension(frame->file)
                   ? std::optional<std::filesystem::path>(frame->file.filename())
                   : std::nullopt;
    };
    for (const std::size_t i : plan.output_indices)
        if (const auto recording = into_recording(files[i])) ++recording_frames[*recording];
    std::map<std::filesystem::path, int> recording_next;

    const int width = decimal_digits(plan.output_indices.size());
    for (std::size_t k = 0; k < plan.output_indices.size(); ++k) {
        const std::size_t i = plan.output_indices[k];
        if (const auto recording = into_recording(files[i])) {
            plan.out_paths[i] = detail::container_frame_path(
                output_dir / *recording, recording_next[*recording]++, recording_frames[*recording]);
            continue;
        }
        const std::string number = format_zero_padded(static_cast<long long>(k + 1), width);
        std::string name = base_name(files[i]);
        // No RAW can be written: the developed picture goes to a 16-bit TIFF, named after the whole source
        // name so that it never meets the output of a TIFF of the same stem.
        if (detail::has_raw_extension(files[i])) name += ".tif";
        // A container's frame likewise goes out under its whole name: a recording's as a TIFF, which keeps
        // all its bits ("film.ser#00042.tif"), a cube's as a FITS of its own ("cube.fits#07.fits").
        // A film's frame goes out as a PNG, lossless in all its bits ("clip.mp4#0042.png").
        if (const auto frame = detail::container_frame_of(files[i]))
            name += detail::has_fits_extension(frame->file) ? path_text(frame->file.extension())
                    : detail::is_video_frame(files[i])      ? ".png"
                                                            : ".tif";
        name = with_format(name, format);
        std::string out_name;
        if (numbers_only) {
            out_name = number + extension_of(name);
        } else if (sequential_names) {
            out_name = number + "_" + name;
        } else {
            out_name = name;
        }
        plan.out_paths[i] = output_dir / path_from_text(out_name);
    }
    return plan;
}

void align_one(const std::filesystem::path& path, const std::filesystem::path& out_path, double cx_full,
               double cy_full, double scale, std::optional<double> target_cx, std::optional<double> target_cy,
               int jpeg_quality, bool copy_metadata) {
    align_one(path, out_path, cx_full, cy_full, scale, target_cx, target_cy, jpeg_quality, CancelFlag{},
              copy_metadata);
}

void align_one(const std::filesystem::path& path, const std::filesystem::path& out_path, double cx_full,
               double cy_full, double scale, std::optional<double> target_cx, std::optional<double> target_cy,
               int jpeg_quality, const CancelFlag& cancel, bool copy_metadata,
               std::optional<cv::Size> output_size, double rotation_deg) {
    // The run refuses such outputs before it starts; this keeps any other caller from replacing a source.
    std::error_code ec;
    if (std::filesystem::exists(out_path, ec) && std::filesystem::equivalent(path, out_path, ec)) {
        throw Error("Ausgabe würde das Originalbild überschreiben: '" + path_text(out_path) + "'");
    }

    // Pixels and metadata come from one read of one checked file.
    if (cancel && cancel->load()) throw Cancelled();
    const std::vector<unsigned char> bytes = detail::read_frame_file(path, cancel);
    // A FITS stays a FITS: its sample type and header go over, with the alignment recorded in it.
    const bool fits_to_fits = detail::has_fits_extension(out_path) &&
                              detail::astro_format(bytes, path) == detail::AstroFormat::fits;
    const std::optional<cv::Mat> image = fits_to_fits ? detail::decode_fits_for_fits(bytes, cancel, path)
                                                      : decode_for_output(bytes, path, out_path, cancel);
    if (!image || image->empty()) throw Error("Bild konnte nicht gelesen werden");

    const Warped warped =
        warp_to_target(*image, cx_full, cy_full, scale, target_cx, target_cy, output_size, rotation_deg);
    const cv::Mat& aligned = warped.picture;
    const detail::FitsAlignment applied{warped.target.x - cx_full, warped.target.y - cy_full, scale,
                                        rotation_deg};
    if (fits_to_fits) {
        detail::write_fits(out_path, aligned, detail::FitsFile::view(bytes, path), applied);
        return;
    }
    if (deep_format_of(out_path) == DeepFormat::fits) {
        detail::write_fits_picture(out_path, aligned, applied, detail::ser_frame_seconds(bytes));
        return;
    }
    EncodedHook metadata;
    if (copy_metadata) {
        metadata = [&bytes](std::vector<unsigned char>& encoded) {
            detail::copy_metadata(bytes, encoded);
            // A recording's or a film's frame keeps no EXIF of its own; its time goes into the output's.
            if (const auto seconds = detail::ser_frame_seconds(bytes))
                detail::write_capture_time(encoded, *seconds);
        };
    }
    imwrite_unicode(out_path, aligned, jpeg_quality, metadata);
}

namespace detail {

AlignedPicture align_in_memory(const std::filesystem::path& path, double cx_full, double cy_full,
                               double scale, std::optional<double> target_cx, std::optional<double> target_cy,
                               const CancelFlag& cancel, std::optional<cv::Size> output_size,
                               double rotation_deg) {
    if (cancel && cancel->load()) throw Cancelled();
    AlignedPicture out;
    out.source = read_frame_file(path, cancel);
    std::optional<cv::Mat> image = decode_full_depth(out.source, cancel, path);
    if (!image || image->empty()) throw Error("Bild konnte nicht gelesen werden");
    if (image->depth() == CV_32F || image->depth() == CV_64F) *image = float_to_depth(*image, CV_16U);
    out.picture =
        warp_to_target(*image, cx_full, cy_full, scale, target_cx, target_cy, output_size, rotation_deg)
            .picture;
    return out;
}

}  // namespace detail
}  // namespace sun_align
