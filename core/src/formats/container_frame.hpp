// Frames that are not files of their own: a SER recording's, a film's, a FITS cube's. Such a frame is named
// by its file and its number, "film.ser#00042", wherever a frame's path goes (the listing, the log, the
// record of written frames, the window), and its bytes are read as a file of its own holding just that frame.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "sun_align/image_io.hpp"

namespace sun_align::detail {

/// A frame inside a file that holds several.
struct ContainerFrame {
    std::filesystem::path file;
    int index = 0;  ///< 0-based
};

/// The frame that `frame` names when its last component is "<name>#<number>", the name a container's
/// (SER_PATTERNS, VIDEO_PATTERNS, FITS_PATTERNS) and the number 1 or more in decimal digits; empty for any
/// other path.
std::optional<ContainerFrame> container_frame_of(const std::filesystem::path& frame);

/// The file that holds `frame`: its container for a container's frame, else `frame` itself.
std::filesystem::path file_of_frame(const std::filesystem::path& frame);

/// Whether `frame` names a film's frame (VIDEO_PATTERNS).
bool is_video_frame(const std::filesystem::path& frame);

/// The path that names frame `index` (0-based) of `file`: its number from 1, zero-padded to the digits of
/// `count`.
std::filesystem::path container_frame_path(const std::filesystem::path& file, int index, int count);

/// The frames a listing shows for `file`. A SER: one name per frame it holds (container_frame_path, padded
/// to the declared count) and, when it was cut short, one more for the first frame it lacks, whose reading
/// says what is missing. A film: one name per frame it holds (video_frame_count). A FITS cube likewise, one
/// name per plane (fits_cube_planes). `{file}` for any other file, and for a SER whose header cannot be read
/// or that holds no frame: reading it then says why.
std::vector<std::filesystem::path> frames_of_file(const std::filesystem::path& file);

/// The bytes of a container's frame as a file of its own (ser_frame_file, video_frame_file,
/// fits_plane_file). Throws as
/// those do.
std::vector<unsigned char> container_frame_bytes(const ContainerFrame& frame, const CancelFlag& cancel);

}  // namespace sun_align::detail
