/*
 * Translates between the paths of frames inside SER, video and FITS files and the files that hold
 * them. frames_of_file lists a container as paths that container_frame_path builds;
 * container_frame_of takes such a path apart again, and container_frame_bytes hands the result to
 * the reader for its kind of file. The kind is told from the file name's pattern alone, and
 * nothing is kept between calls.
 */
#include "formats/container_frame.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "formats/fits_plane.hpp"
#include "formats/ser_frame.hpp"
#include "formats/video_frame.hpp"
#include "sun_align/errors.hpp"
#include "sun_align/text_format.hpp"

namespace sun_align::detail {
namespace {

bool matches_any(std::string_view name, auto patterns) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](std::string_view pattern) { return matches_pattern(name, pattern); });
}

bool is_ser_name(std::string_view name) { return matches_any(name, SER_PATTERNS); }

bool is_video_name(std::string_view name) { return matches_any(name, VIDEO_PATTERNS); }

}  // namespace

std::filesystem::path file_of_frame(const std::filesystem::path& frame) {
    const auto container = container_frame_of(frame);
    return container ? container->file : frame;
}

bool is_video_frame(const std::filesystem::path& frame) {
    const auto container = container_frame_of(frame);
    return container && is_video_name(path_text(container->file.filename()));
}

namespace {

bool is_container_name(std::string_view name) {
    return is_ser_name(name) || is_video_name(name) || matches_any(name, FITS_PATTERNS);
}

std::vector<std::filesystem::path> frame_paths(const std::filesystem::path& file, int declared, int present) {
    // A header may claim billions of frames that are not there: they are named once, not each.
    const int listed = present < declared ? present + 1 : present;
    // Padding follows the declared count even when fewer names are listed: 1000 declared and 3
    // present give #0001 to #0004.
    std::vector<std::filesystem::path> frames;
    frames.reserve(static_cast<std::size_t>(listed));
    for (int i = 0; i < listed; ++i) frames.push_back(container_frame_path(file, i, declared));
    return frames;
}

// Meant for n of 0 or more: 0 to 9 give 1, and 1000 is divided three times and gives 4.
int decimal_digits(long long n) {
    int digits = 1;
    for (; n >= 10; n /= 10) ++digits;
    return digits;
}

}  // namespace

std::optional<ContainerFrame> container_frame_of(const std::filesystem::path& frame) {
    const std::string name = path_text(frame.filename());
    // The last # counts, so a file name may contain one itself: in "a#b.ser#7" the file is
    // "a#b.ser".
    const std::size_t hash = name.rfind('#');
    if (hash == std::string::npos || hash + 1 == name.size()) return std::nullopt;
    const std::string_view digits = std::string_view(name).substr(hash + 1);
    // Ten digits are enough for the largest int, 2147483647, and the limit keeps stoll from
    // overflowing on a longer run.
    if (digits.size() > 10 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const long long number = std::stoll(std::string(digits));
    if (number < 1 || number > std::numeric_limits<int>::max()) return std::nullopt;
    const std::string file_name = name.substr(0, hash);
    if (!is_container_name(file_name)) return std::nullopt;
    // Numbers start at 1 and indexes at 0: "film.ser#00042" gives index 41. Whether the file
    // exists or has that many frames is not looked at.
    return ContainerFrame{frame.parent_path() / path_from_text(file_name), static_cast<int>(number - 1)};
}

std::filesystem::path container_frame_path(const std::filesystem::path& file, int index, int count) {
    std::string name = path_text(file.filename());
    name += '#';
    // The larger of count and number sets the width: index 41 of 12000 frames becomes 00042.
    name += format_zero_padded(index + 1LL, decimal_digits(std::max(count, index + 1)));
    return file.parent_path() / path_from_text(name);
}

std::vector<std::filesystem::path> frames_of_file(const std::filesystem::path& file) {
    const std::string name = path_text(file.filename());
    if (!is_container_name(name)) return {file};
    if (is_video_name(name)) {
        int count = 0;
        // A film that cannot be read is listed under its own name, so it does not vanish from the
        // listing.
        try {
            count = video_frame_count(file);
        } catch (const Error&) {
            return {file};
        }
        return count < 1 ? std::vector{file} : frame_paths(file, count, count);
    }
    if (!is_ser_name(name)) {
        const auto cube = fits_cube_planes(file);
        return cube ? frame_paths(file, cube->declared, cube->present) : std::vector{file};
    }
    SerFrameCount count;
    try {
        count = ser_frame_count(file);
    } catch (const Error&) {
        return {file};
    }
    if (count.declared < 1) return {file};
    return frame_paths(file, count.declared, count.present);
}

std::vector<unsigned char> container_frame_bytes(const ContainerFrame& frame, const CancelFlag& cancel) {
    const std::string name = path_text(frame.file.filename());
    if (is_ser_name(name)) return ser_frame_file(frame.file, frame.index, cancel);
    if (is_video_name(name)) return video_frame_file(frame.file, frame.index, cancel);
    // A name that is neither SER nor video is taken for FITS, the one other kind
    // container_frame_of lets through.
    return fits_plane_file(frame.file, frame.index, cancel);
}

}  // namespace sun_align::detail
