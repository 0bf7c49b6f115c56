// Reading a file the run did not make: opened once, checked to be a plain file through that same open
// descriptor, then read from it, so that nothing swapped in between (a pipe, a device, a link to either)
// can make the read block or read something else.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "sun_align/image_io.hpp"

namespace sun_align::detail {

/// At most `max_bytes` from the start of the file, and whether that was all of it.
struct FileBytes {
    std::vector<unsigned char> bytes;
    std::uintmax_t file_size = 0;  ///< the size the open file had when it was checked
    bool whole = true;
};

/// Opens `path` without blocking (links are followed: a source may be one), refuses anything that is not a
/// regular file, and reads its first `max_bytes`. `cancel` is looked at between chunks. Throws
/// std::system_error with the system's error (ENOTSUP for a pipe, device or socket; EISDIR for a folder)
/// and Cancelled.
FileBytes read_file_bytes(const std::filesystem::path& path, std::uintmax_t max_bytes,
                          const CancelFlag& cancel = {});

/// The whole file when it holds at most `max_bytes`; for a larger one nothing is read (`whole` false,
/// `file_size` set). Throws as read_file_bytes.
FileBytes read_whole_file(const std::filesystem::path& path, std::uintmax_t max_bytes,
                          const CancelFlag& cancel = {});

/// Like read_whole_file, but never through a link: for the run's own files in its output folder.
FileBytes read_own_file_bytes(const std::filesystem::path& path, std::uintmax_t max_bytes);

/// The platform's one reading primitive under the three above: opened without blocking (never through a
/// link when `own_file`), refused unless a regular file, at most `max_bytes` read (nothing when the file is
/// larger and `whole_or_nothing`).
FileBytes read_checked_file(const std::filesystem::path& path, std::uintmax_t max_bytes,
                            const CancelFlag& cancel, bool own_file, bool whole_or_nothing);

/// What fstat said of a file read by read_own_file_chunks.
struct OpenedFile {
    std::uintmax_t size = 0;
    std::int64_t mtime_ns = 0;  ///< last modification, in nanoseconds of std::filesystem::file_time_type
};

/// Hands the whole content of a regular file, opened without following a link, to `take` in chunks, and
/// returns its size and time as seen on the open descriptor. Throws std::system_error as read_file_bytes.
OpenedFile read_own_file_chunks(const std::filesystem::path& path,
                                const std::function<void(std::span<const unsigned char>)>& take);

}  // namespace sun_align::detail
