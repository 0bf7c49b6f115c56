// libFuzzer target: arbitrary bytes through every entry point that reads outside data.
// A frame is whatever a user's folder holds, so no byte sequence may crash, leak or hang the detection.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <opencv2/core.hpp>
#include <string>

#include "sun_align_core.hpp"

namespace {

// The same bytes under the name of a file of many frames: its listing and its frames' reads (a recording's,
// a cube's, a film's through FFmpeg) must refuse them, never crash or hang.
void read_as_container(const std::uint8_t* data, std::size_t size, const std::filesystem::path& image) {
    for (const char* extension : {".ser", ".fits", ".mp4", ".mkv"}) {
        std::filesystem::path file = image;
        file.replace_extension(extension);
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        }
        const auto frames = sun_align::frames_of_file(file);
        if (frames.empty()) __builtin_trap();  // a file is always listed, as itself when it holds no frame
        for (std::size_t k = 0; k < frames.size() && k < 3; ++k) {
            try {
                if (const auto full = sun_align::imread_full_depth(frames[k])) {
                    if (full->channels() != 1 && full->channels() != 3) __builtin_trap();
                }
                (void)sun_align::read_capture_time(frames[k]);
            } catch (const sun_align::Error&) {
            }
        }
        std::error_code ec;
        std::filesystem::remove(file, ec);
    }
}

const std::filesystem::path& scratch_file() {
    // One file per fuzzing process; in shared memory where available so the disk is not worn.
    static const std::filesystem::path file = [] {
        const std::filesystem::path shm = "/dev/shm";
        const auto dir = std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path();
        return dir / ("lumetra_fuzz_" + std::to_string(::getpid()) + ".img");
    }();
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& file = scratch_file();
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        // The alignment's read: any depth it keeps must be one an output format can hold.
        if (const auto full = sun_align::imread_full_depth(file)) {
            const int depth = full->depth();
            if (depth != CV_8U && depth != CV_16U && depth != CV_16S && depth != CV_32S && depth != CV_32F &&
                depth != CV_64F)
                __builtin_trap();
            if (full->channels() != 1 && full->channels() != 3) __builtin_trap();
        }
    } catch (const sun_align::Error&) {
    }
    for (const auto& entry : sun_align::REDUCE_FLAGS) {
        try {
            const auto small = sun_align::imread_unicode(file, entry.imread_flag);
            if (!small) continue;
            if (small->type() != CV_8UC3) __builtin_trap();  // every decoded image must be 8-bit BGR
            const auto hull = sun_align::extract_hull_points_from_image(*small);
            if (!hull) continue;
            if (hull->points.size() < 8) __builtin_trap();
            const auto fit = sun_align::robust_circle_fit(hull->points);
            // The product only ever draws a detection with a positive radius (as detect_sun returns it).
            if (!fit || !(fit->r > 0.0)) continue;
            (void)sun_align::refine_center_fixed_radius(hull->points, fit->cx, fit->cy, fit->r);
            (void)sun_align::draw_overlay(*small, fit->cx, fit->cy, fit->r);
        } catch (const sun_align::Error&) {
            // A refused file is a valid outcome; only crashes and undefined behaviour are findings.
        }
    }
    read_as_container(data, size, file);
    return 0;
}
