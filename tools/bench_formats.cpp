// What the camera and astronomy formats cost next to the same frames as TIFF files, side by side in one
// process (bench::run_sides: alternating order, medians, ratios to the first side):
//  1. whole runs over one recording as a SER and over the same frames as uncompressed 16-bit TIFF files;
//  2. the detection at a reduction of 2 on camera RAW frames (DNG) and on the same frames as 16-bit TIFFs;
//  3. with --peak-recording-mb, the peak resident memory of a run over one recording of that size, in a
//     fresh child process.
//   bench_formats [--frames 40] [--width 2448] [--height 2048] [--raw-frames 6] [--raw-width 4000]
//                 [--raw-height 3000] [--repeats 5] [--workers 2] [--peak-recording-mb 0] [--work-dir DIR]
//                 [--keep]
#include <fmt/format.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "dng_frame.hpp"
#include "ser_recording.hpp"
#include "side_runs.hpp"
#include "side_timing.hpp"
#include "sun_align_core.hpp"

namespace fs = std::filesystem;

namespace {

// A drifting 12-bit disc with a soft limb and a little noise, as an astronomy camera records the sun.
cv::Mat recorded_frame(cv::Size size, int k, cv::RNG& rng, double drift_px = 1.3) {
    // Drawing in float lets the blur and the noise keep fractions until the one rounding at the
    // end.
    cv::Mat f(size, CV_32F, cv::Scalar(150.0));
    const double r = std::min(size.width, size.height) * 0.3;
    // Each step moves the disc 1.3 px right and 0.65 px up at the default drift, so frame 39 lies
    // 50.7 px right and 25.35 px above frame 0.
    const cv::Point2d centre(size.width * 0.45 + drift_px * k, size.height * 0.5 - 0.5 * drift_px * k);
    // The shift of 4 bits means that centre and radius are given in sixteenths of a pixel: a
    // radius of 614.4 px becomes 9830. Whole pixels would turn the smooth drift into uneven steps.
    cv::circle(f, cv::Point(cvRound(centre.x * 16), cvRound(centre.y * 16)), cvRound(r * 16),
               cv::Scalar(3300.0), -1, cv::LINE_AA, 4);
    // Blurring comes before the noise, so the limb is softened while the noise stays independent
    // from pixel to pixel.
    cv::GaussianBlur(f, f, cv::Size(), 1.2);
    cv::Mat noise(size, CV_32F);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, 12.0);
    f += noise;
    cv::Mat out;
    // Levels of 150 and 3300 with a noise sigma of 12 stay well inside the 12-bit range of 0 to
    // 4095; the conversion rounds them to whole counts.
    f.convertTo(out, CV_16U);
    return out;
}

// Both inputs come from the same stored frames, so the two sides differ in the container and not
// in the picture. The whole series is held in memory until the recording is written: 40 frames of
// 2448x2048 at two bytes are about 401 MB.
void write_recording_and_tiffs(const fs::path& ser_dir, const fs::path& tif_dir, cv::Size size, int frames) {
    fs::create_directories(ser_dir);
    fs::create_directories(tif_dir);
    cv::RNG rng(7);
    std::vector<cv::Mat> stored;
    std::vector<double> times;
    for (int k = 0; k < frames; ++k) {
        stored.push_back(recorded_frame(size, k, rng));
        // Frames are 0.05 s apart, a rate of 20 per second.
        times.push_back(1'712'600'000.0 + 0.05 * k);
        // The program reads 12-bit samples at their full range; the TIFF holds that same picture.
        cv::Mat full;
        // The factor 16 moves 12 bits to the top of 16: the disc's 3300 becomes 52800, and the
        // largest sample, 4095, becomes 65520 and still fits.
        stored.back().convertTo(full, CV_16U, 16.0);
        // Compression 1 is TIFF's code for none, so no decompression is charged to this side. The
        // zero-padded number keeps name order equal to time order.
        if (!cv::imwrite((tif_dir / fmt::format("frame_{:04d}.tif", k)).string(), full,
                         {cv::IMWRITE_TIFF_COMPRESSION, 1}))
            throw std::runtime_error("cannot write a TIFF frame");
    }
    sun_align::synth::write_ser_recording(ser_dir / "sun.ser", stored, 12, times);
}

void bench_recording(const fs::path& work, cv::Size size, int frames, int repeats, int workers) {
    const fs::path ser_dir = work / "ser";
    const fs::path tif_dir = work / "tif";
    fmt::print("Writing {} frames of {}x{} as one SER and as TIFF files ...\n", frames, size.width,
               size.height);
    write_recording_and_tiffs(ser_dir, tif_dir, size, frames);
    std::vector<bench::Side> sides;
    // The TIFF files come first because the ratios are taken to the first side.
    for (const auto& [name, input] : {std::pair{std::string("TIFF files, whole run"), tif_dir},
                                      std::pair{std::string("SER recording, whole run"), ser_dir}}) {
        const fs::path output = work / (input.filename().string() + "_out");
        // The lambda holds copies of the paths, since it is called after the loop's variables are
        // gone. The old output is removed before the pipeline call, so the deletion is not part of
        // the total which that call returns.
        sides.push_back({name, [input, output, workers] {
                             fs::remove_all(output);
                             return bench::run_pipeline_side(input, output, 1, workers).total;
                         }});
    }
    bench::run_sides(sides, repeats);
    fmt::print("lumetra run over {} frames, {} workers, median of {} (ratio to the TIFF files):\n", frames,
               workers, repeats);
    bench::print_sides(sides, 1.0, "s ");
}

void bench_raw_detection(const fs::path& work, cv::Size size, int frames, int repeats) {
    const fs::path raw_dir = work / "raw";
    const fs::path tif_dir = work / "raw_tif";
    fs::create_directories(raw_dir);
    fs::create_directories(tif_dir);
    fmt::print("Writing {} camera RAW frames of {}x{} and the same as 16-bit TIFFs ...\n", frames, size.width,
               size.height);
    std::vector<fs::path> raws;
    std::vector<fs::path> tiffs;
    for (int k = 0; k < frames; ++k) {
        raws.push_back(raw_dir / fmt::format("IMG_{:04d}.dng", k));
        // The disc moves 3 px to the right per frame; at 4000x3000 it has a radius of 900 px and
        // starts at (1800, 1500).
        sun_align::synth::write_dng(raws.back(), size.width, size.height,
                                    {size.width * 0.45 + 3.0 * k, size.height * 0.5},
                                    std::min(size.width, size.height) * 0.3);
        // The TIFF is made from the program's own development of the RAW file, so both sides
        // search the same picture. This also shows before any timing that the generated file can
        // be read.
        const auto developed = sun_align::imread_full_depth(raws.back());
        if (!developed) throw std::runtime_error("LibRaw did not develop the generated DNG");
        tiffs.push_back(tif_dir / fmt::format("IMG_{:04d}.tif", k));
        if (!cv::imwrite(tiffs.back().string(), *developed, {cv::IMWRITE_TIFF_COMPRESSION, 1}))
            throw std::runtime_error("cannot write a TIFF frame");
    }
    std::vector<bench::Side> sides;
    for (const auto& [name, files] : {std::pair{std::string("16-bit TIFF, detection 1/2"), tiffs},
                                      std::pair{std::string("camera RAW, detection 1/2"), raws}}) {
        sides.push_back({name, [files] {
                             // One sample covers the whole list of frames, handled one after
                             // another. A frame without a disc throws, as a detection that gave up
                             // early would make its side look fast.
                             return bench::timed([&] {
                                 for (const auto& f : files)
                                     if (!sun_align::detect_sun(f, 2))
                                         throw std::runtime_error("no disc found");
                             });
                         }});
    }
    bench::run_sides(sides, repeats);
    fmt::print("Detection of {} frames, one thread, median of {} (ratio to the TIFFs):\n", frames, repeats);
    bench::print_sides(sides, 1.0, "s ");
}

// A recording of about `megabytes` of 1920x1080 frames, written frame by frame, aligned in a child process
// that starts from a fresh heap and reports its own peak.
void bench_recording_peak(const fs::path& work, int megabytes, int workers) {
    const cv::Size size(1920, 1080);
    // Two bytes per sample make a frame 4,147,200 bytes.
    const auto frame_bytes = static_cast<double>(size.area()) * 2.0;
    // The division is cut to whole frames: 1000 MB gives 252.8, so 252 frames are written. A size
    // below one frame still gives one.
    const int frames = std::max(1, static_cast<int>(megabytes * 1048576.0 / frame_bytes));
    const fs::path dir = work / "peak";
    fs::create_directories(dir);
    fmt::print("Writing one recording of {} frames of {}x{} ({:.0f} MB) ...\n", frames, size.width,
               size.height, frames * frame_bytes / 1048576.0);
    cv::RNG rng(11);
    // Frames are made on request instead of being collected in a vector first, so the recording
    // may be larger than what fits in memory. The slower drift keeps a long series in view: from x
    // = 864 with a radius of 324 px, the disc reaches the right edge after about 2928 frames at
    // 0.25 px, but after 563 at 1.3 px.
    sun_align::synth::write_ser_recording(
        dir / "long.ser", size, 12, frames, [&](int k) { return recorded_frame(size, k, rng, 0.25); },
        [](int k) { return 1'712'600'000.0 + 0.02 * k; });
    // The program starts itself with the internal option; the child needs just the folder and the
    // number of threads. Measuring in this process would include the memory of the earlier
    // benchmarks.
    const std::string out = bench::run_child(
        {bench::own_executable(), "--peak-child", dir.string(), "--workers", std::to_string(workers)});
    // The child's answer is its first line, taken without the line break.
    fmt::print("Peak resident memory of a run over the recording, {} workers: {} MB (recording {:.0f} MB)\n",
               workers, out.substr(0, out.find('\n')), frames * frame_bytes / 1048576.0);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Cost of recordings and camera RAW frames next to the same frames as TIFF files."};
    int frames = 40;
    int width = 2448;
    int height = 2048;
    int raw_frames = 6;
    int raw_width = 4000;
    int raw_height = 3000;
    int repeats = 5;
    int workers = 2;
    std::string work_dir;
    bool keep = false;
    app.add_option("--frames", frames, "frames of the recording")->capture_default_str();
    app.add_option("--width", width, "frame width of the recording")->capture_default_str();
    app.add_option("--height", height, "frame height of the recording")->capture_default_str();
    app.add_option("--raw-frames", raw_frames, "camera RAW frames")->capture_default_str();
    app.add_option("--raw-width", raw_width, "camera RAW width")->capture_default_str();
    app.add_option("--raw-height", raw_height, "camera RAW height")->capture_default_str();
    app.add_option("--repeats", repeats, "runs per side")->capture_default_str();
    app.add_option("--workers", workers, "threads of the run")->capture_default_str();
    app.add_option("--work-dir", work_dir,
                   "folder for the frames and the outputs (default: a temporary one)");
    app.add_flag("--keep", keep, "leave the frames and the outputs in place");
    int peak_mb = 0;
    app.add_option("--peak-recording-mb", peak_mb, "also measure the peak memory over a recording this large")
        ->capture_default_str();
    std::string peak_child;
    app.add_option("--peak-child", peak_child,
                   "(internal) align this folder and print the peak memory in MB");
    CLI11_PARSE(app, argc, argv);

    // This branch comes before any benchmark, so the child does nothing but the one run. It reads
    // the peak after the run, so the figure covers all of it, and prints the bare number that the
    // parent takes from the first line.
    if (!peak_child.empty()) {
        const fs::path output = fs::path(peak_child) / "out";
        bench::run_pipeline_side(peak_child, output, 1, workers);
        fmt::print("{:.0f}\n", bench::peak_resident_mb());
        fs::remove_all(output);
        return 0;
    }

    // The process id in the default name keeps benchmarks that run at the same time out of each
    // other's folders.
    const fs::path work = work_dir.empty()
                              ? fs::temp_directory_path() / fmt::format("bench_formats_{}", ::getpid())
                              : fs::path(work_dir);
    int status = 0;
    try {
        bench_recording(work, cv::Size(width, height), frames, repeats, workers);
        bench_raw_detection(work, cv::Size(raw_width, raw_height), raw_frames, repeats);
        // The default of 0 leaves this part out, since it writes a recording of the requested
        // size.
        if (peak_mb > 0) bench_recording_peak(work, peak_mb, workers);
    } catch (const std::exception& e) {
        std::cerr << "bench_formats: " << e.what() << '\n';
        status = 1;
    }
    // Standing after the handler, the clean-up runs after a failure as well; --keep leaves the
    // files for a look at what went wrong.
    if (!keep) fs::remove_all(work);
    return status;
}
