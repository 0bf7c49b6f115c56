// Image files: whole files move between disk and memory through the platform's own file functions,
// and OpenCV only ever sees bytes in memory, so paths with any characters work.
#include "sun_align/image_io.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <random>
#include <system_error>
#include <utility>

#include "files/frame_depth.hpp"
#include "files/frame_read.hpp"
#include "files/image_header.hpp"
#include "files/jpeg_decode.hpp"
#include "files/system_reason.hpp"
#include "files/whole_file.hpp"
#include "formats/astro_decode.hpp"
#include "formats/container_frame.hpp"
#include "outputs/file_replace.hpp"
#include "sun_align/errors.hpp"
#include "sun_align/text_format.hpp"

namespace fs = std::filesystem;

namespace sun_align {
namespace {

[[noreturn]] void throw_file_error(const fs::path& path, std::error_code ec) {
    throw detail::file_error(path, ec);
}

// OpenCV's messages end in a newline; a log line must not.
std::string opencv_message(const cv::Exception& e) {
    std::string text = e.what();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

}  // namespace

namespace detail {

Error file_error(const fs::path& path, std::error_code ec) {
    return Error(fmt::format("{}: {}", system_reason(ec), path_text(path)));
}

std::vector<unsigned char> read_frame_file(const fs::path& path, const CancelFlag& cancel) {
    if (const auto frame = container_frame_of(path)) return container_frame_bytes(*frame, cancel);
    FileBytes read;
    try {
        // Opened once and checked on that descriptor: a pipe or a link swapped in meanwhile is refused,
        // never waited for.
        read = read_whole_file(path, MAX_FILE_BYTES, cancel);
    } catch (const std::system_error& e) {
        throw_file_error(path, e.code());
    }
    if (!read.whole && read.file_size > MAX_FILE_BYTES) {
        throw Error(fmt::format("Datei zu groß ({} MiB, gelesen werden höchstens {} MiB): {}",
                                read.file_size >> 20, MAX_FILE_BYTES >> 20, path_text(path)));
    }
    return std::move(read.bytes);
}

}  // namespace detail

namespace {

void check_cancel(const CancelFlag& cancel) {
    if (cancel && cancel->load()) throw Cancelled();
}

// A corrupt or hostile header may claim a frame whose decode would take gigabytes.
void check_claimed_size(const detail::ImageHeader& header, const fs::path& path) {
    if (std::uint64_t{header.width} * header.height > detail::MAX_DECODED_PIXELS)
        throw Error(
            fmt::format("Bild zu groß ({} × {} Pixel): {}", header.width, header.height, path_text(path)));
}

// The reduction of a decode mode of REDUCE_FLAGS; 0 for any other mode.
int table_reduction(int flags) {
    for (const auto& entry : REDUCE_FLAGS)
        if (entry.imread_flag == flags) return entry.factor;
    return 0;
}

// OpenCV's messages name its source file and line; the user is told in German, with the failed check.
std::optional<cv::Mat> opencv_decode(const std::vector<unsigned char>& bytes, int flags,
                                     const fs::path& path) {
    cv::Mat image;
    try {
        // Always a fresh result: decoding into a reused Mat can hand back the previous frame when the
        // header cannot be parsed.
        image = cv::imdecode(bytes, flags);
    } catch (const cv::Exception& e) {
        throw Error("Bild konnte nicht dekodiert werden (OpenCV: " + e.err + "): " + path_text(path));
    }
    if (image.empty()) return std::nullopt;
    return image;
}

[[noreturn]] void too_small_for(int reduction, const fs::path& path) {
    throw Error("Bild zu klein für Downsample 1/" + std::to_string(reduction) + ": " + path_text(path));
}

// OpenCV converts float samples to 8 bits without scaling (or not at all), so this is done here; the
// reduction is then OpenCV's own for formats that cannot decode at reduced size.
std::optional<cv::Mat> decode_float_as_bgr8(const std::vector<unsigned char>& bytes, int reduction,
                                            const fs::path& path) {
    const auto deep = opencv_decode(bytes, cv::IMREAD_ANYDEPTH | cv::IMREAD_ANYCOLOR, path);
    if (!deep) return std::nullopt;
    cv::Mat image = detail::float_to_bgr8(*deep);
    if (reduction > 1) {
        const cv::Size reduced(image.cols / reduction, image.rows / reduction);
        if (reduced.empty()) too_small_for(reduction, path);
        cv::resize(image, image, reduced, 0, 0, cv::INTER_LINEAR_EXACT);
    }
    return image;
}

}  // namespace

std::optional<cv::Mat> detail::decode_frame(const std::vector<unsigned char>& bytes, int flags,
                                            const CancelFlag& cancel, const fs::path& path) {
    if (bytes.empty()) throw Error("Datei ist leer: " + path_text(path));
    // Before the TIFF signature: a camera RAW is a TIFF whose first image is a small preview.
    if (const auto astro = detail::astro_format(bytes, path))
        return detail::decode_astro_frame(bytes, *astro, flags, cancel, path);
    const auto format = detail::frame_format(bytes);
    if (!format) return std::nullopt;
    check_cancel(cancel);
    const int reduction = table_reduction(flags);
    if (*format == detail::FrameFormat::jpeg && reduction != 0) {
        cv::Mat image = detail::decode_jpeg(bytes, reduction, cancel.get(), path_text(path));
        if (image.empty()) return std::nullopt;
        return image;
    }
    const auto header = detail::read_image_header(bytes);
    if (!header) return std::nullopt;  // the codec refuses the header, and so would its decoder
    check_claimed_size(*header, path);
    if (header->floating_point && reduction != 0) return decode_float_as_bgr8(bytes, reduction, path);
    // OpenCV reduces these formats after decoding them, and asserts on a frame that would reduce to nothing.
    if (reduction > 1 && (header->width < static_cast<std::uint32_t>(reduction) ||
                          header->height < static_cast<std::uint32_t>(reduction)))
        too_small_for(reduction, path);
    return opencv_decode(bytes, flags, path);
}

namespace {

// The last dot of the last component starts the extension, unless only dots stand before it.
std::string encoding_extension(const fs::path& path) {
    const std::string name = path_text(path.filename());
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return {};
    if (name.find_first_not_of('.') >= dot) return {};
    std::string ext = name.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return ext;
}

int truncated_quality(double jpeg_quality) {
    if (std::isnan(jpeg_quality)) throw Error("Ungültige JPEG-Qualität");
    const double t = std::trunc(jpeg_quality);
    return static_cast<int>(std::clamp(t, static_cast<double>(std::numeric_limits<int>::min()),
                                       static_cast<double>(std::numeric_limits<int>::max())));
}

// The buffer goes to a new file that then replaces the target in one step: an existing frame is never
// left half-written, and a failed write leaves nothing behind.
void write_whole_file(const fs::path& path, const std::vector<unsigned char>& bytes) {
    try {
        detail::replace_file(path, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    } catch (const std::system_error& e) {
        throw_file_error(path, e.code());
    }
}

}  // namespace

void check_reduce_factor(int reduce_factor) {
    for (const auto& entry : REDUCE_FLAGS)
        if (entry.factor == reduce_factor) return;
    throw Error(fmt::format("Ungültiger Downsample-Faktor {}: erlaubt sind 1, 2, 4 und 8.", reduce_factor));
}

int reduce_flag_for(int reduce_factor) {
    check_reduce_factor(reduce_factor);
    for (const auto& entry : REDUCE_FLAGS)
        if (entry.factor == reduce_factor) return entry.imread_flag;
    return cv::IMREAD_COLOR;  // not reached
}

namespace {

std::vector<fs::path> list_matching(const fs::path& input_dir, const std::vector<std::string>& used) {
    try {
        std::error_code ec;
        fs::directory_iterator it(input_dir, ec);
        if (ec) return {};
        std::vector<std::pair<std::string, fs::path>> found;  // (sort key, path)
        while (it != fs::directory_iterator()) {
            const fs::path name = it->path().filename();
            const std::string name_text = path_text(name);
            const bool wanted = std::any_of(used.begin(), used.end(), [&](const std::string& pattern) {
                return matches_pattern(name_text, pattern);
            });
            // A name that reads as a recording's frame would be read as that frame, not as itself.
            if (wanted && !detail::container_frame_of(name)) {
                fs::path joined = input_dir / name;
                found.emplace_back(path_text(joined), std::move(joined));
            }
            it.increment(ec);
            if (ec) return {};
        }
        // UTF-8 byte order is code point order, and std::string compares bytes as unsigned.
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        found.erase(std::unique(found.begin(), found.end(),
                                [](const auto& a, const auto& b) { return a.first == b.first; }),
                    found.end());
        std::vector<fs::path> result;
        result.reserve(found.size());
        for (auto& entry : found) {
            auto frames = detail::frames_of_file(entry.second);
            result.insert(result.end(), std::make_move_iterator(frames.begin()),
                          std::make_move_iterator(frames.end()));
        }
        return result;
    } catch (const std::system_error&) {
        return {};  // a folder that cannot be listed holds no frames
    } catch (const std::range_error&) {
        return {};  // a name that cannot be converted to text
    }
}

}  // namespace

std::vector<fs::path> find_input_files(const fs::path& input_dir, const std::vector<std::string>& patterns) {
    if (!patterns.empty()) return list_matching(input_dir, patterns);
    auto frames = list_matching(input_dir, {DEFAULT_PATTERNS.begin(), DEFAULT_PATTERNS.end()});
    if (!frames.empty()) return frames;
    // Only a folder without a single ordinary frame is taken for one of RAW, FITS or SER files: any folder
    // that lists frames today lists exactly the same ones.
    std::vector<std::string> astro(RAW_PATTERNS.begin(), RAW_PATTERNS.end());
    astro.insert(astro.end(), FITS_PATTERNS.begin(), FITS_PATTERNS.end());
    astro.insert(astro.end(), SER_PATTERNS.begin(), SER_PATTERNS.end());
    return list_matching(input_dir, astro);
}

std::vector<fs::path> frames_of_file(const fs::path& file) {
    try {
        return detail::frames_of_file(file);
    } catch (const std::exception&) {
        return {file};
    }
}

std::vector<unsigned char> read_frame_bytes(const fs::path& path, const CancelFlag& cancel) {
    return detail::read_frame_file(path, cancel);
}

std::optional<cv::Mat> imread_unicode(const fs::path& path, int flags) {
    return imread_unicode(path, flags, {});
}

std::optional<cv::Mat> imread_unicode(const fs::path& path, int flags, const CancelFlag& cancel) {
    check_cancel(cancel);
    return detail::decode_frame(detail::read_frame_file(path, cancel), flags, cancel, path);
}

std::optional<cv::Mat> imread_full_depth(const fs::path& path, const CancelFlag& cancel) {
    check_cancel(cancel);
    return detail::decode_full_depth(detail::read_frame_file(path, cancel), cancel, path);
}

std::optional<cv::Mat> detail::decode_full_depth(const std::vector<unsigned char>& bytes,
                                                 const CancelFlag& cancel, const fs::path& path) {
    if (const auto astro = detail::astro_format(bytes, path))
        return detail::decode_astro_full_depth(bytes, *astro, cancel, path);
    const auto format = detail::frame_format(bytes);
    const auto header =
        format && *format != detail::FrameFormat::jpeg ? detail::read_image_header(bytes) : std::nullopt;
    if (!header || (header->bits_per_sample <= 8 && !header->floating_point))
        return detail::decode_frame(bytes, cv::IMREAD_COLOR, cancel, path);
    check_claimed_size(*header, path);
    const auto deep = opencv_decode(bytes, cv::IMREAD_ANYDEPTH | cv::IMREAD_ANYCOLOR, path);
    if (!deep) return std::nullopt;
    // OpenCV hands grey+alpha over as four channels; grey stays grey.
    if (header->channels <= 2 && deep->channels() > 1) {
        cv::Mat grey;
        cv::extractChannel(*deep, grey, 0);
        return grey;
    }
    return detail::without_alpha(*deep);
}

void imwrite_unicode(const fs::path& path, const cv::Mat& img, double jpeg_quality,
                     const EncodedHook& before_write) {
    const std::string ext = encoding_extension(path);
    std::vector<int> params;
    if (ext == ".jpg" || ext == ".jpeg") {
        params = {cv::IMWRITE_JPEG_QUALITY, truncated_quality(jpeg_quality)};
    } else if (ext == ".png") {
        params = {cv::IMWRITE_PNG_COMPRESSION, 3};
    } else if (img.depth() == CV_32F || img.depth() == CV_64F) {
        params = {cv::IMWRITE_TIFF_COMPRESSION, 5};  // LZW, lossless
    }
    std::vector<unsigned char> encoded;
    bool ok = false;
    try {
        ok = cv::imencode(ext, img, encoded, params);
    } catch (const cv::Exception& e) {
        throw Error(opencv_message(e));
    }
    if (!ok) throw Error("Konnte Bild nicht kodieren: " + path_text(path));
    if (before_write) before_write(encoded);
    write_whole_file(path, encoded);
}

}  // namespace sun_align
