// A frame aligned in memory, for an output that holds many frames and writes each at its place.
#pragma once

#include <filesystem>
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

#include "sun_align/image_io.hpp"

namespace sun_align::detail {

struct AlignedPicture {
    cv::Mat picture;                    ///< grey or BGR, with the source's 8 or 16 bits (floats as 16 bits)
    std::vector<unsigned char> source;  ///< the frame as read: what tells its header and its time
};

/// The warp of align_one, for the source's picture at full depth, without writing it anywhere. Throws as
/// align_one does.
AlignedPicture align_in_memory(const std::filesystem::path& path, double cx_full, double cy_full,
                               double scale, std::optional<double> target_cx, std::optional<double> target_cy,
                               const CancelFlag& cancel, std::optional<cv::Size> output_size,
                               double rotation_deg);

}  // namespace sun_align::detail
