// The photographer's metadata (EXIF, IPTC, XMP, ICC profile) carried from a source frame to its output.
#pragma once

#include <span>
#include <vector>

namespace sun_align::detail {

/// Copies the metadata of `source` (a source frame's whole file, as it was read for its pixels) into
/// `encoded`, an image this program has just encoded in memory in the same format, and sets the orientation
/// tags to agree with the encoded pixels (which the decoder has already turned upright where it honours the
/// tag). The EXIF thumbnail, which shows the frame before alignment, is dropped. `encoded` stays byte for
/// byte as it was when the source carries no metadata, and also when either side cannot be read or written:
/// metadata never fails a frame. Safe to call from many threads at once.
void copy_metadata(std::span<const unsigned char> source, std::vector<unsigned char>& encoded);

/// Writes a capture time (UTC seconds since 1970) into `encoded` (a JPEG, PNG or TIFF this program has just
/// encoded) as EXIF DateTimeOriginal with its milliseconds (SubSecTimeOriginal) and the offset "+00:00"
/// (OffsetTimeOriginal): a frame of a recording or a film keeps its time as a single picture keeps it.
/// `encoded` stays as it was when it cannot be written. Safe to call from many threads at once.
void write_capture_time(std::vector<unsigned char>& encoded, double utc_seconds);

/// Sets up Exiv2's process-wide state once (its XMP toolkit for threads, its warnings muted); every
/// reader of metadata calls it first.
void prepare_exiv2();

}  // namespace sun_align::detail
