// The pipeline side times itself through its log lines; the floor side is a bare loop over the frames.
#include "side_runs.hpp"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "frame_loop.hpp"
#include "sun_align_core.hpp"

namespace fs = std::filesystem;

namespace bench {
namespace {

// With position 0, rfind tries a match only at the start and does not search the whole line.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The encoder settings of the run's own writer.
std::vector<int> encode_params(const std::string& ext) {
    // The comparison is case-sensitive; an extension not named here is encoded with OpenCV's
    // defaults.
    if (ext == ".jpg" || ext == ".jpeg") return {cv::IMWRITE_JPEG_QUALITY, 95};
    if (ext == ".png") return {cv::IMWRITE_PNG_COMPRESSION, 3};
    return {};
}

}  // namespace

StageTimes run_pipeline_side(const fs::path& input_dir, const fs::path& output_dir, int reduce_factor,
                             int threads, bool precise_limb, sun_align::rotation::Derotate derotate) {
    sun_align::PipelineOptions o;
    o.input_dir = input_dir;
    o.output_dir = output_dir;
    o.reduce_factor = reduce_factor;
    o.workers = threads;
    o.precise_limb = precise_limb;
    o.derotate = derotate;
    return run_options_side(std::move(o));
}

StageTimes run_options_side(sun_align::PipelineOptions o) {
    // Each stays empty until its log line has been seen, which is how a missing boundary is told
    // from a measured one.
    std::optional<ProcessTimes> detect_start, detect_end, align_start, align_end;
    std::string failure;
    o.log_cb = [&](const std::string& line) {
        // These prefixes must match the log texts of run_pipeline, leading spaces included. If the
        // wording changes there, the boundary stays empty and the call throws below rather than
        // return wrong times.
        if (starts_with(line, "Schritt 1/2")) detect_start = process_times_now();
        if (starts_with(line, "  Erkennung fertig")) detect_end = process_times_now();
        if (starts_with(line, "Schritt 2/2")) align_start = process_times_now();
        if (starts_with(line, "  Ausrichtung fertig")) align_end = process_times_now();
        // The last matching line is kept for the message, and its presence alone makes the run
        // count as failed.
        if (line.find("Fehler (") != std::string::npos || line.find("FEHLER") != std::string::npos)
            failure = line;
    };
    const ProcessTimes start = process_times_now();
    const sun_align::PipelineSummary summary = sun_align::run_pipeline(o);
    const ProcessTimes end = process_times_now();
    if (!failure.empty() || summary.n_fail != 0 || summary.n_bad != 0) {
        throw std::runtime_error("the run did not handle every frame: " + failure);
    }
    if (!detect_start || !detect_end || !align_start || !align_end) {
        throw std::runtime_error("a stage boundary is missing from the run's log lines");
    }
    // The two stages need not add up to the total: work before, between and after them counts only
    // in the total.
    return StageTimes{*detect_end - *detect_start, *align_end - *align_start, end - start};
}

StageTimes run_floor_side(const fs::path& input_dir, const fs::path& output_dir, int reduce_factor,
                          int threads) {
    const ProcessTimes start = process_times_now();
    // Listing the files lies inside the first interval, so its cost belongs to the detection
    // stage.
    const std::vector<fs::path> files = sun_align::find_input_files(input_dir, {});
    const int reduce_flag = sun_align::reduce_flag_for(reduce_factor);
    // Sized in advance so that each thread writes only its own element and needs no lock. The
    // second loop may read them because for_each_frame joins its threads before it returns.
    std::vector<sun_align::Circle> centres(files.size());

    for_each_frame(files.size(), threads, [&](std::size_t i) {
        const cv::Mat small = cv::imdecode(read_bytes(files[i]), reduce_flag);
        const auto hull = sun_align::extract_hull_points_from_image(small);
        // A missing hull becomes an empty fit, so both failures end in the same exception.
        const auto fit = hull ? sun_align::robust_circle_fit(hull->points) : std::nullopt;
        if (!fit) throw std::runtime_error("no disc in " + files[i].string());
        // Back to full-size pixels: at factor 4 a centre x of 750 and a radius of 100 become 3000
        // and 400.
        centres[i] =
            sun_align::Circle{fit->cx * reduce_factor, fit->cy * reduce_factor, fit->r * reduce_factor};
    });
    const ProcessTimes detected = process_times_now();

    for_each_frame(files.size(), threads, [&](std::size_t i) {
        const cv::Mat image = cv::imdecode(read_bytes(files[i]), cv::IMREAD_COLOR);
        // A pure translation from source to output, the direction warpAffine expects without
        // WARP_INVERSE_MAP. In an image 6000 wide, a disc at x = 2900 gets a shift of 3000 - 2900
        // = +100.
        const cv::Matx23d m(1.0, 0.0, image.cols / 2.0 - centres[i].cx,  //
                            0.0, 1.0, image.rows / 2.0 - centres[i].cy);
        cv::Mat aligned;
        cv::warpAffine(image, aligned, m, image.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                       cv::Scalar(0, 0, 0));
        const std::string ext = files[i].extension().string();
        std::vector<unsigned char> encoded;
        // The extension chooses the encoder, so each output keeps the format of its input.
        if (!cv::imencode(ext, aligned, encoded, encode_params(ext))) {
            throw std::runtime_error("cannot encode " + files[i].string());
        }
        write_bytes(output_dir / files[i].filename(), encoded.data(), encoded.size());
    });
    const ProcessTimes end = process_times_now();
    // Both stages share the reading `detected`, so here they add up to the total.
    return StageTimes{detected - start, end - detected, end - start};
}

}  // namespace bench
