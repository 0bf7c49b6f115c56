// Which byte order a SER video's 16-bit samples are stored in.
#pragma once

#include <bit>
#include <cstdint>
#include <span>

namespace sun_align::detail {

/// The byte order of two-byte samples, judged from the samples themselves because capture programs write
/// the header's flag both ways: some set it to 1 for little-endian data (as the format was described),
/// others write 0 over the very same little-endian data. The rule:
///  1. An interpretation under which a sample exceeds `depth` bits is wrong (a 12-bit camera's samples
///     read the other way round mostly do); when exactly one interpretation keeps every sample within
///     `depth` bits, it wins.
///  2. Otherwise the interpretation whose neighbouring samples of the same colour (`step` samples apart:
///     the plane count, or twice that in a colour mosaic) differ less in sum wins: a picture is smooth,
///     and swapping the bytes turns a small change of the low byte into a jump of hundreds.
///  3. When both sums are equal (a frame of one colour, say), the same is asked of all neighbouring samples
///     whatever their colour: the planes of one pixel lie closer together than a swap leaves them.
///  4. When those sums are equal too (every sample the same, or none), either reading gives the same
///     picture, and the flag decides as the format describes it: non-zero means little-endian.
/// `samples` holds whole samples, two bytes each; an odd last byte is ignored.
std::endian ser_sample_order(std::span<const unsigned char> samples, int depth, int step,
                             std::int32_t little_endian_flag);

}  // namespace sun_align::detail
