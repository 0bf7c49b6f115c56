// The least work any batch run over JPEG frames must do, with nothing of the run around it: decode each frame
// reduced (for the detection), decode it at full size, shift it, encode it and write it.
#pragma once

#include <filesystem>

#include "side_runs.hpp"

namespace bench {

enum class Codec {
    turbojpeg,  ///< libjpeg-turbo's TurboJPEG API: scaled decodes and the encoder without a wrapper
    opencv,     ///< cv::imdecode and cv::imencode over the same system libjpeg
};

/// `threads` plain threads take the JPEG frames of `input_dir` in turn: first each decodes its frame at
/// 1/`reduce_factor`, then each decodes it at full size, shifts it by warpAffine, encodes it at quality 95
/// with 4:2:0 chroma (as the run's writer does) and writes the bytes into `output_dir`.
StageTimes run_codec_floor_side(const std::filesystem::path& input_dir,
                                const std::filesystem::path& output_dir, int reduce_factor, int threads,
                                Codec codec);

}  // namespace bench
