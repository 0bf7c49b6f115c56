// Image files: finding the frames of a series, reading and writing images by any path.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace sun_align {

/// The version of the whole system.
inline constexpr std::string_view APP_VERSION = "1.0.2";

/// File name patterns of input frames.
inline constexpr std::array<std::string_view, 5> DEFAULT_PATTERNS = {"*.jpg", "*.jpeg", "*.png", "*.tif",
                                                                     "*.tiff"};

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

/// The decode mode of a reduction factor; IMREAD_REDUCED_COLOR_2 for a factor not in REDUCE_FLAGS.
int reduce_flag_for(int reduce_factor);

/// Windows-style name matching: case-insensitive shell wildcards (*, ?, [set], [!set]) over the whole
/// name; a name beginning with a dot matches only a pattern beginning with a dot.
bool matches_pattern(std::string_view name, std::string_view pattern);

/// The entries directly inside `input_dir` whose names match at least one pattern (empty `patterns`:
/// DEFAULT_PATTERNS), each once, sorted by the code points of the whole path text.
/// Never throws: a missing or unreadable folder gives an empty list.
std::vector<std::filesystem::path> find_input_files(const std::filesystem::path& input_dir,
                                                    const std::vector<std::string>& patterns = {});

/// Reads the whole file and decodes it from memory with `flags`.
/// Empty when the bytes are no decodable image, and for any format but JPEG, PNG and TIFF. Throws sun_align::Error when the file cannot be
/// read (missing, a folder, no permission: the file system's message) or is empty (OpenCV's message).
std::optional<cv::Mat> imread_unicode(const std::filesystem::path& path, int flags = cv::IMREAD_COLOR);

/// Amends an image encoded in memory before it is written.
using EncodedHook = std::function<void(std::vector<unsigned char>& encoded)>;

/// Encodes `img` in memory in the format named by the path's extension and writes it in one go.
/// JPEG at `jpeg_quality` (truncated), PNG at compression 3, anything else with OpenCV's defaults.
/// Throws sun_align::Error: with OpenCV's message for an extension it cannot encode, "Konnte Bild nicht
/// kodieren: {path}" when the encoder reports failure (in both cases nothing is written), and with the
/// file system's message when the file cannot be written. `before_write`, when given, may amend the
/// encoded bytes (e.g. add metadata) before they are written.
void imwrite_unicode(const std::filesystem::path& path, const cv::Mat& img, double jpeg_quality = 95,
                     const EncodedHook& before_write = {});

}  // namespace sun_align
