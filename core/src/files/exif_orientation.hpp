// The orientation a JPEG's Exif block asks for, read and applied the way OpenCV's decoder does it.
#pragma once

#include <cstddef>
#include <opencv2/core.hpp>
#include <optional>

namespace sun_align::detail {

/// The Exif orientation (1 to 8, or any other value a file holds) from the data of a JPEG's first APP1
/// segment, parsed as OpenCV 4's own Exif reader does (including its quirks: the entry count is read at
/// offset 8, and an entry it cannot parse ends the search), so that frames decoded here come out turned
/// exactly as cv::imdecode turns them. Empty when the block names no orientation.
std::optional<unsigned> exif_orientation(const unsigned char* app1_data, std::size_t size);

/// Turns `image` in place as OpenCV does for an Exif orientation; values outside 2..8 leave it alone.
void apply_exif_orientation(unsigned orientation, cv::Mat& image);

}  // namespace sun_align::detail
