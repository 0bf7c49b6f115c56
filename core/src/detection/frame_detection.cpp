#include "detection/frame_detection.hpp"

#include <algorithm>
#include <vector>

#include "detection/thin_band.hpp"
#include "files/camera_clock.hpp"
#include "files/frame_read.hpp"
#include "files/image_header.hpp"
#include "formats/astro_decode.hpp"
#include "formats/raw_file.hpp"
#include "sun_align/image_io.hpp"

namespace sun_align {
namespace {

// Waits for the memory that decoding the frame at 1/`reduction` holds; notes what its header tells for the
// later stages. Bytes that are no frame, or a header beyond the pixel cap, are refused by the decoder
// before it allocates, so they reserve nothing.
detail::DecodeBudget::Lease reserve_decode(detail::DecodeBudget& budget,
                                           const std::vector<unsigned char>& bytes, int reduction,
                                           const CancelFlag& cancel, FrameDetection& found,
                                           const std::filesystem::path& frame) {
    // A RAW is known by its name; most are TIFFs whose first image is a small preview, which would
    // understate its decode many times over.
    const auto header = detail::has_raw_extension(frame)     ? detail::raw_image_header(bytes)
                        : detail::has_frame_signature(bytes) ? detail::read_image_header(bytes)
                                                             : detail::astro_image_header(bytes);
    if (!header || std::uint64_t{header->width} * header->height > detail::MAX_DECODED_PIXELS)
        return budget.reserve(0, cancel);
    found.full_decode_memory = detail::decode_memory(*header, 1);
    found.longest_side = static_cast<int>(std::max(header->width, header->height));
    return budget.reserve(detail::decode_memory(*header, reduction), cancel);
}

}  // namespace

void detect_frame(const std::filesystem::path& frame, const DetectionMode& mode, detail::DecodeBudget& budget,
                  const CancelFlag& cancel, FrameDetection& found) {
    // Decoded here rather than in extract_hull_points, so that an undecodable file can be told from a
    // frame without a bright region.
    const std::vector<unsigned char> bytes = detail::read_frame_file(frame, cancel);
    std::optional<detail::DecodeBudget::Lease> lease;
    lease.emplace(reserve_decode(budget, bytes, mode.precise ? 1 : mode.reduce_factor, cancel, found, frame));
    if (mode.precise) {
        const auto full = detail::decode_frame(bytes, cv::IMREAD_COLOR, cancel, frame);
        found.decoded = full.has_value();
        if (full && mode.eclipse) {
            const auto time = detail::read_timed_capture(bytes);
            if (time) found.time_source = detail::time_source_of(time->source, frame);
            found.eclipse = eclipse::read_frame(time ? std::optional(time->seconds) : std::nullopt, *full,
                                                mode.reduce_factor, found.limb);
        } else if (full) {
            found.limb = detect_limb_precise(*full, mode.reduce_factor);
        }
        return;
    }
    const auto small = detail::decode_frame(bytes, reduce_flag_for(mode.reduce_factor), cancel, frame);
    found.decoded = small.has_value();
    if (small) found.disc = detect_disc(*small);
    // A thin crescent's outline is a band a few pixels wide whose edges the threshold places by its
    // brightness and the seeing: the circle through it strays by a pixel and more from frame to frame.
    // Its limb at full resolution places it as the precise limb does; the outline stays as a fallback.
    const bool thin =
        found.disc && (mode.thin_crescent || detail::is_thin_crescent(found.disc->hull, found.disc->circle));
    if (small && (!found.disc || thin)) {
        // The reduced decode's share gives way to the full one's rather than being held while waiting: two
        // frames each holding one and waiting for more would stall.
        lease.reset();
        lease.emplace(budget.reserve(found.full_decode_memory, cancel));
        if (const auto full = detail::decode_frame(bytes, cv::IMREAD_COLOR, cancel, frame)) {
            found.limb =
                thin ? detect_limb_precise(*full, mode.reduce_factor) : detect_limb_second_look(*full);
        }
        if (found.limb) found.disc.reset();
    }
}

}  // namespace sun_align
