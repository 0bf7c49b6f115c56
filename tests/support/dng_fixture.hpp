// A tiny DNG for tests: the generator's camera RAW frame, and its bytes.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <opencv2/core.hpp>
#include <vector>

#include "dng_frame.hpp"

namespace dng_fixture {

/// Writes a DNG to `path` (sun_align::synth::write_dng) and returns its bytes.
inline std::vector<unsigned char> write_dng(const std::filesystem::path& path, int width, int height,
                                            cv::Point2d centre, double radius) {
    sun_align::synth::write_dng(path, width, height, centre, radius);
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace dng_fixture
