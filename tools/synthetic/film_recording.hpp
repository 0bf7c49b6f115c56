// A short film made with FFmpeg's encoders, for the reader to be checked against frames it knows.
#pragma once

#include <filesystem>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace sun_align::synth {

struct FilmRecipe {
    /// "mpeg4" (lossy, 4:2:0, with B-frames, so that decode order differs from presentation order) or
    /// "ffv1" (lossless; 16 bits per sample for CV_16U frames).
    std::string codec = "mpeg4";
    int frames_per_second = 25;
    /// creation_time as muxers keep it ("2026-08-12T17:30:00Z"); empty for a film that does not say.
    std::string creation_time;
    /// The index before the frames (MP4, MOV): a film cut short then still declares all its frames.
    bool index_first = false;
};

/// Writes BGR frames (all CV_8UC3, or all CV_16UC3 for ffv1, of one even size) to `path`, the container
/// chosen by its extension. Throws std::runtime_error when FFmpeg refuses.
void write_film(const std::filesystem::path& path, const std::vector<cv::Mat>& frames,
                const FilmRecipe& recipe);

}  // namespace sun_align::synth
