/*
 * Times the least work a batch run needs, with either TurboJPEG or OpenCV as the codec. A first
 * parallel pass decodes each frame at reduced size and records a made-up centre under the file's
 * index. A second pass reads the file again, decodes it in full, shifts that centre to the middle
 * and writes the result as JPEG. The second pass must not start before the first has filled all
 * centres, and the moment between them also splits the detection time from the alignment time.
 */
#include "codec_floor.hpp"

#include <turbojpeg.h>

#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame_loop.hpp"
#include "sun_align_core.hpp"

namespace fs = std::filesystem;

namespace bench {
namespace {

constexpr int kQuality = 95;

// Sole owner of a TurboJPEG handle; copying is ruled out because two owners would destroy it
// twice.
struct TjHandle {
    explicit TjHandle(tjhandle h) : handle(h) {
        if (handle == nullptr) throw std::runtime_error("TurboJPEG: no handle");
    }
    TjHandle(const TjHandle&) = delete;
    TjHandle& operator=(const TjHandle&) = delete;
    ~TjHandle() { tjDestroy(handle); }
    tjhandle handle;
};

cv::Mat tj_decode(const std::vector<unsigned char>& bytes, int reduce_factor) {
    // One handle per thread: a handle must not be used by two threads at once, and keeping it
    // saves the set-up for each frame.
    thread_local TjHandle decoder(tjInitDecompress());
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    auto* data = const_cast<unsigned char*>(bytes.data());
    const auto size = static_cast<unsigned long>(bytes.size());
    if (tjDecompressHeader3(decoder.handle, data, size, &width, &height, &subsampling, &colourspace) != 0)
        throw std::runtime_error(std::string("TurboJPEG: ") + tjGetErrorStr2(decoder.handle));
    const tjscalingfactor factor{1, reduce_factor};
    // TJSCALED rounds up, so a width of 6001 at 1/4 becomes 1501; plain division would give a
    // buffer one column short.
    const int w = TJSCALED(width, factor);
    const int h = TJSCALED(height, factor);
    cv::Mat image(h, w, CV_8UC3);
    if (tjDecompress2(decoder.handle, data, size, image.data, w, static_cast<int>(image.step), h, TJPF_BGR,
                      0) != 0)
        throw std::runtime_error(std::string("TurboJPEG: ") + tjGetErrorStr2(decoder.handle));
    return image;
}

void tj_encode_and_write(const cv::Mat& image, const fs::path& out) {
    thread_local TjHandle encoder(tjInitCompress());
    // A null pointer with size 0 makes the library allocate the output buffer, which therefore has
    // to be released with tjFree.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    if (tjCompress2(encoder.handle, image.data, image.cols, static_cast<int>(image.step), image.rows,
                    TJPF_BGR, &jpeg, &size, TJSAMP_420, kQuality, 0) != 0)
        throw std::runtime_error(std::string("TurboJPEG: ") + tjGetErrorStr2(encoder.handle));
    // Takes ownership before the write, so the buffer is freed even if write_bytes throws.
    const std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(jpeg, tjFree);
    write_bytes(out, jpeg, size);
}

cv::Mat shifted_to_middle(const cv::Mat& image, const cv::Point2d& centre) {
    // Pure translation: for a 6000 x 4000 frame with centre (2820, 2080) it moves the picture by
    // +180 and -80 pixels.
    const cv::Matx23d m(1.0, 0.0, image.cols / 2.0 - centre.x,  //
                        0.0, 1.0, image.rows / 2.0 - centre.y);
    cv::Mat aligned;
    cv::warpAffine(image, aligned, m, image.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                   cv::Scalar(0, 0, 0));
    return aligned;
}

}  // namespace

StageTimes run_codec_floor_side(const fs::path& input_dir, const fs::path& output_dir, int reduce_factor,
                                int threads, Codec codec) {
    const ProcessTimes start = process_times_now();
    const std::vector<fs::path> files = sun_align::find_input_files(input_dir, {});
    // The detection's picture is decoded and dropped: the floor does no detection, the middle of the
    // reduced frame stands in for its result.
    std::vector<cv::Point2d> centres(files.size());
    // Each call writes only its own element of the presized vector, so no lock is needed.
    for_each_frame(files.size(), threads, [&](std::size_t i) {
        const auto bytes = read_bytes(files[i]);
        const cv::Mat small = codec == Codec::turbojpeg
                                  ? tj_decode(bytes, reduce_factor)
                                  : cv::imdecode(bytes, sun_align::reduce_flag_for(reduce_factor));
        if (small.empty()) throw std::runtime_error("cannot decode " + files[i].string());
        // Scaled back to full-size pixels for the second pass. The factors are off 0.5 so that the
        // warp has a real shift to do.
        centres[i] = {small.cols * 0.47 * reduce_factor, small.rows * 0.52 * reduce_factor};
    });
    const ProcessTimes decoded = process_times_now();

    for_each_frame(files.size(), threads, [&](std::size_t i) {
        const auto bytes = read_bytes(files[i]);
        const fs::path out = output_dir / files[i].filename();
        if (codec == Codec::turbojpeg) {
            tj_encode_and_write(shifted_to_middle(tj_decode(bytes, 1), centres[i]), out);
            return;
        }
        const cv::Mat image = cv::imdecode(bytes, cv::IMREAD_COLOR);
        std::vector<unsigned char> encoded;
        if (!cv::imencode(".jpg", shifted_to_middle(image, centres[i]), encoded,
                          {cv::IMWRITE_JPEG_QUALITY, kQuality}))
            throw std::runtime_error("cannot encode " + files[i].string());
        write_bytes(out, encoded.data(), encoded.size());
    });
    const ProcessTimes end = process_times_now();
    // Both stages share the middle reading, so their wall times add up to the total.
    return StageTimes{decoded - start, end - decoded, end - start};
}

}  // namespace bench
