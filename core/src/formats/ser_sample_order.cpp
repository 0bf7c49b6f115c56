// Both readings are scored in one pass over the samples; nothing is swapped in memory.
#include "formats/ser_sample_order.hpp"

#include <cstdlib>

namespace sun_align::detail {
namespace {

struct Reading {
    // One sample above the limit clears this for good; the sums still run on, but then count only
    // when the other reading fails too.
    bool fits = true;
    std::uint64_t roughness = 0;      ///< between samples of the same colour
    std::uint64_t any_roughness = 0;  ///< between any neighbouring samples
};

}  // namespace

std::endian ser_sample_order(std::span<const unsigned char> samples, int depth, int step,
                             std::int32_t little_endian_flag) {
    const std::size_t count = samples.size() / 2;
    const auto little_at = [&](std::size_t i) {
        return int{samples[2 * i]} | (int{samples[2 * i + 1]} << 8);
    };
    const auto big_at = [&](std::size_t i) { return (int{samples[2 * i]} << 8) | int{samples[2 * i + 1]}; };
    // At depth 12 the limit is 4095: the bytes 23 01 read as 0x0123 = 291 little-endian but as
    // 0x2301 = 8961 big-endian, so the big reading drops out. At depth 16 the limit is 65535 and
    // both readings fit.
    const int largest = (1 << depth) - 1;
    // A step of zero or less falls back to 1, since a distance of zero would compare a sample with
    // itself.
    const std::size_t apart = step > 0 ? static_cast<std::size_t>(step) : 1;
    Reading little, big;
    for (std::size_t i = 0; i < count; ++i) {
        const int l = little_at(i);
        const int b = big_at(i);
        if (l > largest) little.fits = false;
        if (b > largest) big.fits = false;
        if (i >= 1) {
            little.any_roughness += static_cast<std::uint64_t>(std::abs(l - little_at(i - 1)));
            big.any_roughness += static_cast<std::uint64_t>(std::abs(b - big_at(i - 1)));
        }
        if (i >= apart) {
            // Going from 255 to 256 adds 1 in the right reading; swapped, the values are 65280 and
            // 1 and add 65279.
            little.roughness += static_cast<std::uint64_t>(std::abs(l - little_at(i - apart)));
            big.roughness += static_cast<std::uint64_t>(std::abs(b - big_at(i - apart)));
        }
    }
    if (little.fits != big.fits) return little.fits ? std::endian::little : std::endian::big;
    if (little.roughness != big.roughness)
        return little.roughness < big.roughness ? std::endian::little : std::endian::big;
    if (little.any_roughness != big.any_roughness)
        return little.any_roughness < big.any_roughness ? std::endian::little : std::endian::big;
    return little_endian_flag != 0 ? std::endian::little : std::endian::big;
}

}  // namespace sun_align::detail
