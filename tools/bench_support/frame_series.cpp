// Renders a handful of frames with the synthetic generator and fills the series with copies of them.
#include "frame_series.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "synthetic.hpp"

namespace fs = std::filesystem;

namespace bench {
namespace {

// Names count from 1 while `index` counts from 0: index 0 as JPEG gives frame_0001.jpg. The zero
// padding keeps name order equal to frame order up to 9999, which matters because
// link_first_frames picks frames by sorted path.
std::string frame_name(int index, FrameFormat format) {
    return fmt::format("frame_{:04d}{}", index + 1, extension_of(format));
}

}  // namespace

std::string extension_of(FrameFormat format) { return format == FrameFormat::png ? ".png" : ".jpg"; }

cv::Size default_frame_size(FrameFormat format) {
    return format == FrameFormat::png ? cv::Size(4928, 3264) : cv::Size(6000, 4000);
}

cv::Size parse_frame_size(const std::string& text) {
    int w = 0, h = 0;
    char x = 0;
    std::istringstream in(text);
    // Reading the integer stops at the separator, which then lands in `x`: "800x600" gives 800,
    // 'x' and 600.
    if (!(in >> w >> x >> h) || x != 'x' || w < 64 || h < 64)
        throw std::runtime_error("frame size must be WxH");
    return {w, h};
}

double write_frame_series(const fs::path& dir, FrameFormat format, cv::Size size, int count, int distinct) {
    fs::create_directories(dir);
    const sun_align::synth::FrameRecipe base = sun_align::synth::benchmark_frame();
    // Radius and offsets scale with the width ratio alone, so the disc stays round even when
    // `size` has another aspect ratio than the recipe; only the centre's y follows the height.
    const double s = static_cast<double>(size.width) / base.width;
    std::mt19937 rng(20240408);
    std::uniform_real_distribution<double> offset(-3.0, 3.0);
    // The inner max keeps the upper bound from falling below 1, as std::clamp needs low <= high.
    distinct = std::clamp(distinct, 1, std::max(1, count));
    double total_bytes = 0.0;
    for (int k = 0; k < distinct; ++k) {
        sun_align::synth::FrameRecipe frame = base;
        frame.width = size.width;
        frame.height = size.height;
        frame.cx = base.cx * s + offset(rng) * s;
        frame.cy = base.cy * static_cast<double>(size.height) / base.height + offset(rng) * s;
        frame.r = base.r * s;
        frame.seed = base.seed + static_cast<unsigned>(k);
        const fs::path first = dir / frame_name(k, format);
        sun_align::synth::write_image(first, sun_align::synth::render_frame(frame));
        const double bytes = static_cast<double>(fs::file_size(first));
        // Rendering k fills every slot k, k + distinct and so on: with count 8 and distinct 3,
        // rendering 0 serves indices 0, 3 and 6, rendering 1 serves 1, 4 and 7, rendering 2 serves
        // 2 and 5.
        for (int i = k; i < count; i += distinct) {
            if (i != k)
                fs::copy_file(first, dir / frame_name(i, format), fs::copy_options::overwrite_existing);
            total_bytes += bytes;
        }
    }
    return total_bytes / std::max(1, count);
}

void link_first_frames(const fs::path& source_dir, const fs::path& dir, int count) {
    fs::create_directories(dir);
    std::vector<fs::path> frames;
    for (const auto& entry : fs::directory_iterator(source_dir)) {
        if (entry.is_regular_file()) frames.push_back(entry.path());
    }
    // A directory iterator has no defined order, so only the sort makes "first" mean the lowest
    // names.
    std::sort(frames.begin(), frames.end());
    if (static_cast<int>(frames.size()) < count)
        throw std::runtime_error("too few frames in " + source_dir.string());
    for (int i = 0; i < count; ++i) {
        const fs::path target = dir / frames[static_cast<std::size_t>(i)].filename();
        std::error_code ec;
        // The error_code overload reports a refused link, for example across file systems, without
        // throwing, so the copy below can take over.
        fs::create_hard_link(frames[static_cast<std::size_t>(i)], target, ec);
        if (ec)
            fs::copy_file(frames[static_cast<std::size_t>(i)], target, fs::copy_options::overwrite_existing);
    }
}

}  // namespace bench
