// Cost of the detection chain next to the bare decode it cannot avoid, on a generated 24 MP frame.
//   bench_detection [repetitions] [opencv_threads]
// Both sides run interleaved in one process, so the ratios hold on a busy machine as well.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "sun_align_core.hpp"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock does not follow changes of the system time, so a clock correction in mid-run
// cannot distort a duration.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes its own copy and moves it on, so the caller's samples keep their order whatever the median
// does with them.
double median_of(std::vector<double> v) { return sun_align::median(std::move(v)); }

// A 6000 x 4000 frame: a limb-darkened disc on a dark sky with sensor noise, as a camera JPEG.
std::vector<unsigned char> make_frame_jpeg() {
    const int w = 6000, h = 4000;
    // The centre lies between pixels, so the disc is not aligned with the pixel grid.
    const double cx = 3123.4, cy = 1987.6, r = 1100.0;
    cv::Mat grey(h, w, CV_32F);
    for (int y = 0; y < h; ++y) {
        float* row = grey.ptr<float>(y);
        for (int x = 0; x < w; ++x) {
            const double d = std::hypot(x - cx, y - cy) / r;
            // Brightness falls from 230 at the centre (d = 0) to 230 * 0.4 = 92 at the limb, then
            // drops to 8 in the sky. The test d < 1 also keeps the square root's argument
            // positive.
            row[x] = d < 1.0 ? static_cast<float>(230.0 * (0.4 + 0.6 * std::sqrt(1.0 - d * d))) : 8.0f;
        }
    }
    cv::Mat noise(h, w, CV_32F);
    cv::randn(noise, 0.0, 3.0);
    // The noise is added while the picture is still float. The conversion to 8 bits then rounds
    // and clamps, so a sky pixel of 8 with noise of -10 becomes 0 and does not wrap to a bright
    // value.
    grey += noise;
    cv::Mat grey8;
    grey.convertTo(grey8, CV_8U);
    cv::Mat bgr;
    // Three equal channels make the JPEG a colour one, so the decoder has a colour file to work on
    // although the picture is grey.
    cv::cvtColor(grey8, bgr, cv::COLOR_GRAY2BGR);
    std::vector<unsigned char> bytes;
    cv::imencode(".jpg", bgr, bytes, {cv::IMWRITE_JPEG_QUALITY, 95});
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is no number reads as 0 and is raised to 1, so at least one measured round follows
    // the warm-up.
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    if (argc > 2) cv::setNumThreads(std::atoi(argv[2]));

    const std::vector<unsigned char> bytes = make_frame_jpeg();
    const fs::path file =
        fs::temp_directory_path() / fmt::format("lumetra_bench_{}.jpg", std::random_device{}());
    {
        FILE* out = std::fopen(file.c_str(), "wb");
        if (!out) return 1;
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        // Closing flushes the buffered bytes, which must be on file before the chain opens it by
        // path.
        std::fclose(out);
    }
    fmt::print("frame 6000 x 4000, JPEG {:.1f} MB, {} repetitions, OpenCV threads {}\n",
               static_cast<double>(bytes.size()) / 1e6, repetitions, cv::getNumThreads());

    const int factors[] = {1, 2, 4, 8};
    std::map<int, std::vector<double>> decode_s, chain_s, fit_s;
    for (int rep = 0; rep < repetitions + 1; ++rep) {
        // The factors change within a repetition, so a slow spell of the machine is spread over
        // them instead of hitting one factor's whole set of samples.
        for (const int factor : factors) {
            const int flag = sun_align::reduce_flag_for(factor);
            auto t0 = Clock::now();
            // The bare decode works from the bytes in memory, while the chain below gets the path;
            // what the chain spends on reading the file counts as its own cost.
            const cv::Mat decoded = cv::imdecode(bytes, flag);
            const double t_decode = seconds_since(t0);

            t0 = Clock::now();
            const auto hull = sun_align::extract_hull_points(file, factor);
            const double t_chain = seconds_since(t0);

            // One failure ends the benchmark with status 1, since the time of a chain that found
            // nothing would not compare with the decode.
            if (decoded.empty() || !hull) {
                fmt::print(stderr, "factor {}: no detection\n", factor);
                return 1;
            }
            t0 = Clock::now();
            const int fit_rounds = 100;  // a single fit is far below the clock's resolution
            for (int i = 0; i < fit_rounds; ++i) (void)sun_align::robust_circle_fit(hull->points);
            const double t_fit = seconds_since(t0) / fit_rounds;

            if (rep == 0) continue;  // warm-up: page cache, allocator, OpenCV's thread pool
            decode_s[factor].push_back(t_decode);
            chain_s[factor].push_back(t_chain);
            fit_s[factor].push_back(t_fit);
        }
    }

    fmt::print("{:>6} {:>12} {:>12} {:>14} {:>12}\n", "factor", "decode ms", "chain ms", "chain/decode",
               "fit/chain");
    for (const int factor : factors) {
        // A decode of 50 ms and a chain of 60 ms print as chain/decode 1.20.
        const double d = median_of(decode_s[factor]);
        const double c = median_of(chain_s[factor]);
        const double f = median_of(fit_s[factor]);
        fmt::print("{:>6} {:>12.1f} {:>12.1f} {:>14.2f} {:>12.5f}\n", factor, d * 1e3, c * 1e3, c / d, f / c);
    }
    std::error_code ec;
    fs::remove(file, ec);
    return 0;
}
