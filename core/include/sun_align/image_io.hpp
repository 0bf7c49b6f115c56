// Image files: finding the frames of a series, reading and writing images by any path.
#pragma once

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sun_align/run_control.hpp"
#include "sun_align/version.hpp"

namespace sun_align {

/// File name patterns of input frames.
inline constexpr std::array<std::string_view, 5> DEFAULT_PATTERNS = {"*.jpg", "*.jpeg", "*.png", "*.tif",
                                                                     "*.tiff"};

/// Camera RAW files (decoded through LibRaw) and FITS images: listed when a folder holds no frame of
/// DEFAULT_PATTERNS and no patterns were given.
inline constexpr std::array<std::string_view, 9> RAW_PATTERNS = {"*.cr2", "*.cr3", "*.nef", "*.arw", "*.raf",
                                                                 "*.orf", "*.rw2", "*.pef", "*.dng"};
inline constexpr std::array<std::string_view, 3> FITS_PATTERNS = {"*.fit", "*.fits", "*.fts"};
/// SER recordings, listed as RAW and FITS files are. A recording's frames, and the pictures of a FITS cube,
/// are listed each on its own, named "<file>#<number>" (from 1, zero-padded to the digits of the file's
/// frame count: "film.ser#00042", "cube.fits#07"), and every function here that takes a frame's path takes
/// such a name.
inline constexpr std::array<std::string_view, 1> SER_PATTERNS = {"*.ser"};
/// Films (decoded through FFmpeg), listed only when patterns ask for them: a film beside the frames, this
/// program's own time-lapse among them, must never become part of a series. Their frames are named as a
/// recording's are ("clip.mp4#0042").
inline constexpr std::array<std::string_view, 4> VIDEO_PATTERNS = {"*.mp4", "*.mov", "*.mkv", "*.avi"};

/// One entry of the table from reduction factor to OpenCV decode mode.
struct ReduceFlag {
    int factor;
    int imread_flag;
};

/// Reduction factor -> decode mode; the decoder delivers the reduced frame directly.
inline constexpr std::array<ReduceFlag, 4> REDUCE_FLAGS = {{
    {1, cv::IMREAD_COLOR},
    {2, cv::IMREAD_REDUCED_COLOR_2},
    {4, cv::IMREAD_REDUCED_COLOR_4},
    {8, cv::IMREAD_REDUCED_COLOR_8},
}};

/// Throws sun_align::Error for a reduction factor that is not 1, 2, 4 or 8.
void check_reduce_factor(int reduce_factor);

/// The decode mode of a reduction factor. Throws sun_align::Error for a factor not in REDUCE_FLAGS.
int reduce_flag_for(int reduce_factor);

/// Windows-style name matching: case-insensitive shell wildcards (*, ?, [set], [!set]) over the whole
/// name; a name beginning with a dot matches only a pattern beginning with a dot.
bool matches_pattern(std::string_view name, std::string_view pattern);

/// A pattern that matches `name` and no other name (but for case): its wildcard characters each in a set
/// of its own ("sun[1].mp4" becomes "sun[[]1].mp4").
std::string literal_pattern(std::string_view name);

/// The entries directly inside `input_dir` whose names match at least one pattern (empty `patterns`:
/// DEFAULT_PATTERNS, and when none matches those, RAW_PATTERNS, FITS_PATTERNS and SER_PATTERNS), each once,
/// sorted by the code points of the whole path text; a SER recording in its place by its frames, in their
/// order. An entry whose own name reads as a recording's frame ("x.ser#1") is left out.
/// Never throws: a missing or unreadable folder gives an empty list.
std::vector<std::filesystem::path> find_input_files(const std::filesystem::path& input_dir,
                                                    const std::vector<std::string>& patterns = {});

/// The frames of one file as find_input_files lists them: a SER recording's, a film's or a FITS cube's
/// frames, any other file itself. Never throws: a file that cannot be looked at is listed as itself.
std::vector<std::filesystem::path> frames_of_file(const std::filesystem::path& file);

/// The whole file in memory, read through one descriptor that was checked to be a regular file (a pipe or
/// device, also behind a link, is refused at once, never waited for). Throws sun_align::Error as
/// imread_unicode for a file that cannot be read or is larger than 1 GiB, and Cancelled when `cancel` is
/// set while it is read.
std::vector<unsigned char> read_frame_bytes(const std::filesystem::path& path, const CancelFlag& cancel = {});

/// Reads the whole file and decodes it from memory with `flags` (for the modes of REDUCE_FLAGS: an 8-bit
/// BGR image; a floating-point TIFF scaled by its data's range).
/// Empty when the bytes are no decodable image, and for any format but JPEG, PNG, TIFF, BMP, FITS (by its
/// first card) and camera RAW (by a RAW_PATTERNS name; decoded through LibRaw).
/// Throws sun_align::Error when the file cannot be read (missing, a folder, no permission: the file
/// system's message), is empty, is larger than 1 GiB, claims more than 2^28 pixels, is a JPEG with more
/// than 100 scans, or is a JPEG whose data ends early ("unvollständig"); throws Cancelled when `cancel`
/// is set while a JPEG decodes.
std::optional<cv::Mat> imread_unicode(const std::filesystem::path& path, int flags = cv::IMREAD_COLOR);
std::optional<cv::Mat> imread_unicode(const std::filesystem::path& path, int flags, const CancelFlag& cancel);

/// Reads a frame at full size with all of its precision, for writing it again: 16 bits per channel stay
/// 16 bits and floating-point samples stay floating-point, one channel (grey) or three (BGR), alpha
/// dropped. Any frame of 8 bits or less comes exactly as imread_unicode(path, IMREAD_COLOR) gives it.
/// Empty and throws as imread_unicode.
std::optional<cv::Mat> imread_full_depth(const std::filesystem::path& path, const CancelFlag& cancel = {});

/// Amends an image encoded in memory before it is written.
using EncodedHook = std::function<void(std::vector<unsigned char>& encoded)>;

/// Encodes `img` in memory in the format named by the path's extension and writes it in one go.
/// JPEG at `jpeg_quality` (truncated), PNG at compression 3, anything else with OpenCV's defaults (a
/// floating-point image with lossless LZW: OpenCV's default for float TIFF is the lossy LogLuv).
/// Throws sun_align::Error: with OpenCV's message for an extension it cannot encode, "Konnte Bild nicht
/// kodieren: {path}" when the encoder reports failure (in both cases nothing is written), and with the
/// file system's message when the file cannot be written. `before_write`, when given, may amend the
/// encoded bytes (e.g. add metadata) before they are written.
void imwrite_unicode(const std::filesystem::path& path, const cv::Mat& img, double jpeg_quality = 95,
                     const EncodedHook& before_write = {});

}  // namespace sun_align
