// The part of a frame file that holds its metadata, read through the one checked descriptor.
#pragma once

#include <filesystem>
#include <vector>

#include "sun_align/image_io.hpp"

namespace sun_align::detail {

/// The bytes of `path` that hold its EXIF: for a JPEG its head up to the start of the scan (its
/// segments carry all of it), for any other file the whole file (TIFF and PNG may keep it at the end).
/// Refuses what read_frame_file refuses, and throws as it does.
std::vector<unsigned char> metadata_bytes(const std::filesystem::path& path, const CancelFlag& cancel);

/// The length of a JPEG's head in `bytes`: up to and including its first start-of-scan segment; 0 when
/// `bytes` are no JPEG or end before that.
std::size_t jpeg_head_length(const std::vector<unsigned char>& bytes);

}  // namespace sun_align::detail
