// A camera RAW frame made here: a DNG written with libtiff, reduced to what a RAW reader needs.
#pragma once

#include <filesystem>
#include <opencv2/core/types.hpp>

namespace sun_align::synth {

/// Writes a DNG to `path`: one 16-bit mosaic plane behind an RGGB filter, neutral white balance, a bright
/// disc of `radius` at `centre` on a dark sky, its edge anti-aliased so that its centre is known to a
/// fraction of a pixel. Throws std::runtime_error when the file cannot be written.
void write_dng(const std::filesystem::path& path, int width, int height, cv::Point2d centre, double radius);

}  // namespace sun_align::synth
