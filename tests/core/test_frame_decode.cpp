// Decoding frames: the same pixels as OpenCV for every JPEG it reads, bounded work for hostile files,
// cancel while a frame decodes, truncated data refused, and the reduction factors the core accepts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "error_message.hpp"
#include "frame_fixtures.hpp"
#include "pipeline_harness.hpp"
#include "sun_align_core.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using namespace frame_fixtures;
using Clock = std::chrono::steady_clock;

namespace {

cv::Mat photo_like(int width, int height) {
    cv::Mat img(height, width, CV_8UC3);
    cv::randu(img, 0, 60);
    cv::circle(img, {width / 2, height / 2}, std::min(width, height) / 3, cv::Scalar(90, 200, 250), -1,
               cv::LINE_AA);
    cv::GaussianBlur(img, img, {3, 3}, 0);
    return img;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The bytes of every scan (from its SOS marker up to the next marker that is not a restart) of a JPEG.
std::vector<std::pair<std::size_t, std::size_t>> scans_of(const Bytes& b) {
    std::vector<std::pair<std::size_t, std::size_t>> scans;
    for (std::size_t i = 2; i + 1 < b.size(); ++i) {
        if (b[i] != 0xFF || b[i + 1] != 0xDA) continue;
        std::size_t end = i + 2;
        while (end + 1 < b.size() &&
               !(b[end] == 0xFF && b[end + 1] != 0x00 && !(b[end + 1] >= 0xD0 && b[end + 1] <= 0xD7)))
            ++end;
        scans.emplace_back(i, end);
        i = end - 1;
    }
    return scans;
}

// A progressive JPEG whose last scan is repeated: each copy costs a pass over the whole frame.
Bytes with_last_scan_repeated(const Bytes& progressive, int copies) {
    const auto scans = scans_of(progressive);
    EXPECT_GE(scans.size(), 5u);
    const auto [begin, end] = scans.back();
    Bytes out(progressive.begin(), progressive.begin() + static_cast<std::ptrdiff_t>(end));
    for (int i = 0; i < copies; ++i)
        out.insert(out.end(), progressive.begin() + static_cast<std::ptrdiff_t>(begin),
                   progressive.begin() + static_cast<std::ptrdiff_t>(end));
    out.insert(out.end(), progressive.begin() + static_cast<std::ptrdiff_t>(end), progressive.end());
    return out;
}

}  // namespace

// Every JPEG goes through the core's own libjpeg decoder; OpenCV is the reference, to the last bit.
TEST(JpegDecode, PixelsEqualOpenCvAtEveryFactor) {
    const cv::Mat odd = photo_like(203, 151);
    cv::Mat grey;
    cv::cvtColor(odd, grey, cv::COLOR_BGR2GRAY);
    const Bytes plain = encode(".jpg", odd, {cv::IMWRITE_JPEG_QUALITY, 90});
    struct Case {
        const char* label;
        Bytes bytes;
    };
    const Case cases[] = {
        {"4:2:0, odd size", plain},
        {"4:4:4", libjpeg_encode(odd, false, 1, 1)},
        {"4:2:2", libjpeg_encode(odd, false, 2, 1)},
        {"grey", encode(".jpg", grey)},
        {"progressive", encode(".jpg", odd, {cv::IMWRITE_JPEG_PROGRESSIVE, 1})},
        {"optimised, restart markers",
         encode(".jpg", odd, {cv::IMWRITE_JPEG_OPTIMIZE, 1, cv::IMWRITE_JPEG_RST_INTERVAL, 3})},
        {"CMYK (Adobe)", libjpeg_encode(odd, true)},
        {"Exif orientation 6, Intel", with_exif_orientation(plain, 6, true)},
        {"Exif orientation 3, Motorola", with_exif_orientation(plain, 3, false)},
        {"Exif orientation 8, Intel", with_exif_orientation(plain, 8, true)},
        {"Exif orientation 99 (invalid)", with_exif_orientation(plain, 99, true)},
    };
    TempDir tmp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        write_bytes(tmp / "f.jpg", c.bytes);
        for (const auto& entry : sun_align::REDUCE_FLAGS) {
            SCOPED_TRACE(entry.factor);
            const cv::Mat reference = cv::imdecode(c.bytes, entry.imread_flag);
            ASSERT_FALSE(reference.empty());
            const auto ours = sun_align::imread_unicode(tmp / "f.jpg", entry.imread_flag);
            ASSERT_TRUE(ours.has_value());
            ASSERT_EQ(ours->type(), reference.type());
            ASSERT_EQ(ours->size(), reference.size());
            EXPECT_EQ(cv::norm(*ours, reference, cv::NORM_INF), 0.0);
        }
    }
}

// Headers a hand parser misses but the decoders follow: each claims a frame of 3.6 gigapixels.
TEST(FrameHeader, EveryFormOfOversizedHeaderIsRefusedAtOnce) {
    const cv::Mat small = photo_like(64, 48);
    // A junk byte before the frame marker: libjpeg skips it (with a warning) and reads the size after it.
    Bytes junk_before_sof = encode(".jpg", small);
    for (std::size_t i = 2; i + 9 < junk_before_sof.size(); ++i) {
        if (junk_before_sof[i] == 0xFF && junk_before_sof[i + 1] == 0xC0) {
            junk_before_sof[i + 5] = 0xEA;  // height 60000
            junk_before_sof[i + 6] = 0x60;
            junk_before_sof[i + 7] = 0xEA;  // width 60000
            junk_before_sof[i + 8] = 0x60;
            junk_before_sof.insert(junk_before_sof.begin() + static_cast<std::ptrdiff_t>(i), 0x00);
            break;
        }
    }
    const std::uint32_t huge = 60000;
    struct Case {
        const char* label;
        Bytes bytes;
    };
    const Case cases[] = {
        {"JPEG, junk byte before the frame marker", junk_before_sof},
        {"TIFF, sizes as signed longs", tiff_with_entries({{256, 9, huge}, {257, 9, huge}}, 100, false)},
        {"TIFF, a second small ImageWidth after the real one",
         tiff_with_entries({{256, 4, huge}, {256, 4, 10}, {257, 4, huge}, {257, 4, 10}}, 100, false)},
        {"BigTIFF", tiff_with_entries({{256, 4, huge}, {257, 4, huge}}, 100, true)},
    };
    TempDir tmp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        write_bytes(tmp / "f.img", c.bytes);
        for (const int flag : {cv::IMREAD_COLOR, cv::IMREAD_REDUCED_COLOR_8}) {
            const auto start = Clock::now();
            const std::string message =
                message_of([&] { (void)sun_align::imread_unicode(tmp / "f.img", flag); });
            EXPECT_NE(message.find("zu groß (60000 × 60000 Pixel)"), std::string::npos) << message;
            EXPECT_LT(seconds_since(start), 1.0);
        }
        const std::string message = message_of([&] { (void)sun_align::imread_full_depth(tmp / "f.img"); });
        EXPECT_NE(message.find("zu groß"), std::string::npos) << message;
    }
    // The same hand-built headers with an honest size decode: the refusals above are for the size alone.
    for (const bool big : {false, true}) {
        write_bytes(tmp / "ok.tif", tiff_with_entries({{256, 9, 10}, {257, 9, 10}}, 100, big));
        const auto image = sun_align::imread_unicode(tmp / "ok.tif");
        ASSERT_TRUE(image.has_value()) << big;
        EXPECT_EQ(image->size(), cv::Size(10, 10));
    }
}

TEST(FrameHeader, FileLargerThanTheReadLimitIsRefusedBeforeReading) {
    TempDir tmp;
    const fs::path sparse = tmp / "huge.jpg";
    write_bytes(sparse, encode(".jpg", photo_like(32, 32)));
    fs::resize_file(sparse, (std::uintmax_t{1} << 30) + 1);  // sparse: no disc space, no time
    const auto start = Clock::now();
    const std::string message = message_of([&] { (void)sun_align::imread_unicode(sparse); });
    EXPECT_NE(message.find("Datei zu groß (1024 MiB"), std::string::npos) << message;
    EXPECT_NE(message.find(sun_align::path_text(sparse)), std::string::npos) << message;
    EXPECT_LT(seconds_since(start), 1.0);
}

TEST(JpegDecode, EmptyFileGivesAGermanErrorNamingTheFile) {
    TempDir tmp;
    write_bytes(tmp / "empty.jpg", {});
    for (const auto& entry : sun_align::REDUCE_FLAGS) {
        const std::string message =
            message_of([&] { (void)sun_align::imread_unicode(tmp / "empty.jpg", entry.imread_flag); });
        EXPECT_EQ(message, "Datei ist leer: " + sun_align::path_text(tmp / "empty.jpg"));
    }
}

TEST(JpegDecode, ProgressiveFileWithRepeatedScansIsRefusedNotDecodedForMinutes) {
    TempDir tmp;
    // A smooth frame: repeating its last refinement scan changes nothing, so the copies are valid data.
    const cv::Mat smooth(240, 320, CV_8UC3, cv::Scalar(40, 90, 160));
    const Bytes progressive = encode(".jpg", smooth, {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
    write_bytes(tmp / "fine.jpg", with_last_scan_repeated(progressive, 20));
    EXPECT_TRUE(sun_align::imread_unicode(tmp / "fine.jpg").has_value());  // 30-odd scans: decoded
    write_bytes(tmp / "hostile.jpg", with_last_scan_repeated(progressive, 200));
    for (const auto& entry : sun_align::REDUCE_FLAGS) {
        const std::string message =
            message_of([&] { (void)sun_align::imread_unicode(tmp / "hostile.jpg", entry.imread_flag); });
        EXPECT_NE(message.find("JPEG mit zu vielen Durchgängen (mehr als 100)"), std::string::npos)
            << message;
    }
}

// A frame that takes long to decode (a progressive file of 90 scans, still within the scan limit) ends
// within a moment of the cancel request.
TEST(JpegDecode, CancelStopsADecodeUnderWay) {
    TempDir tmp;
    // As large as a real frame: on a quiet machine a smaller file decodes whole in about the time the
    // cancel request takes to arrive, and the comparison below would prove nothing.
    const cv::Mat big(4800, 4800, CV_8UC3, cv::Scalar(40, 90, 160));
    write_bytes(tmp / "slow.jpg",
                with_last_scan_repeated(encode(".jpg", big, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}), 85));
    const auto cancel = std::make_shared<std::atomic<bool>>(false);
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        cancel->store(true);
    });
    const auto start = Clock::now();
    const std::string message =
        message_of([&] { (void)sun_align::imread_unicode(tmp / "slow.jpg", cv::IMREAD_COLOR, cancel); });
    const double seconds = seconds_since(start);
    canceller.join();
    EXPECT_EQ(message, "<Cancelled>");
    EXPECT_LT(seconds, 1.0);
    // The same decode without a cancel request runs for longer than the cancel took, so the test shows it.
    const auto uncancelled = Clock::now();
    EXPECT_TRUE(sun_align::imread_unicode(tmp / "slow.jpg").has_value());
    EXPECT_GT(seconds_since(uncancelled), 2.0 * seconds);
}

// libjpeg fills a frame whose data ends early with invented rows and only warns: such a frame is
// refused, at every factor, and so at both stages of a run.
TEST(JpegDecode, FrameWhoseDataEndsEarlyIsRefusedAsIncomplete) {
    TempDir tmp;
    const cv::Mat frame = photo_like(400, 300);
    const Bytes whole = encode(".jpg", frame);
    const Bytes progressive = encode(".jpg", frame, {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
    struct Case {
        const char* label;
        Bytes bytes;
    };
    const Case cases[] = {
        {"baseline cut at 60 %",
         Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * 6 / 10))},
        {"baseline without its last 10 bytes", Bytes(whole.begin(), whole.end() - 10)},
        {"progressive cut at 70 %",
         Bytes(progressive.begin(),
               progressive.begin() + static_cast<std::ptrdiff_t>(progressive.size() * 7 / 10))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        write_bytes(tmp / "cut.jpg", c.bytes);
        for (const auto& entry : sun_align::REDUCE_FLAGS) {
            const std::string message =
                message_of([&] { (void)sun_align::imread_unicode(tmp / "cut.jpg", entry.imread_flag); });
            EXPECT_NE(message.find("unvollständig"), std::string::npos) << entry.factor << ": " << message;
        }
        const std::string message = message_of([&] {
            sun_align::align_one(tmp / "cut.jpg", tmp / "out.jpg", 200, 150, 1.0, std::nullopt, std::nullopt,
                                 95);
        });
        EXPECT_NE(message.find("unvollständig"), std::string::npos) << message;
        EXPECT_FALSE(fs::exists(tmp / "out.jpg"));
    }
    // Only the end-of-image marker missing: every pixel is there, the frame is whole.
    write_bytes(tmp / "no_eoi.jpg", Bytes(whole.begin(), whole.end() - 2));
    EXPECT_TRUE(sun_align::imread_unicode(tmp / "no_eoi.jpg").has_value());
}

// Every cut of a frame, baseline and progressive: refused, or not decodable at all, or (with only the
// tail after the last needed bit missing) exactly the whole frame. Never a frame with invented rows.
TEST(JpegDecode, NoCutOfAFrameGivesAnImageThatDiffersFromTheWholeOne) {
    TempDir tmp;
    const cv::Mat frame = photo_like(96, 64);
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive);
        const Bytes whole = encode(".jpg", frame, {cv::IMWRITE_JPEG_PROGRESSIVE, progressive ? 1 : 0});
        const cv::Mat reference = cv::imdecode(whole, cv::IMREAD_COLOR);
        int refused = 0;
        for (std::size_t length = 4; length < whole.size(); length += 7) {
            write_bytes(tmp / "cut.jpg",
                        Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
            std::optional<cv::Mat> image;
            try {
                image = sun_align::imread_unicode(tmp / "cut.jpg");
            } catch (const sun_align::Error& e) {
                EXPECT_NE(std::string(e.what()).find("unvollständig"), std::string::npos)
                    << length << ": " << e.what();
                ++refused;
                continue;
            }
            if (image) {
                EXPECT_EQ(cv::norm(*image, reference, cv::NORM_INF), 0.0) << length;
            }
        }
        EXPECT_GT(refused, 0);
    }
}

// An interrupted copy from a card: the file has its full length, but from some point on only zeros. libjpeg
// decodes the zeros as image data and only warns, so without a look at its warnings the frame would pass
// with a flat lower part. Refused at every factor, baseline and progressive, wherever the cut falls; a
// whole frame followed by padding is still whole.
TEST(JpegDecode, FrameCutAndPaddedWithZerosIsRefusedAsIncomplete) {
    TempDir tmp;
    // Like a photograph of the sun: a dark sky, a bright disc with a soft limb, a little sensor noise.
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(12));
    cv::circle(frame, {330, 230}, 150, cv::Scalar(60, 170, 235), -1, cv::LINE_AA);
    cv::GaussianBlur(frame, frame, {0, 0}, 4.0);
    cv::Mat noise(frame.size(), CV_8UC3);
    cv::randn(noise, 0, 2);
    frame += noise;
    // Camera files carry Exif and Huffman tables of their own (as optimised ones are); in such tables the
    // code of all zero bits ends a block, so the padding decodes cheaply into a flat area.
    const Bytes exif = with_exif_orientation(encode(".jpg", frame, {cv::IMWRITE_JPEG_QUALITY, 92}), 1, true);
    const Bytes optimised =
        with_exif_orientation(encode(".jpg", frame, {cv::IMWRITE_JPEG_OPTIMIZE, 1}), 1, false);
    const Bytes progressive = encode(".jpg", frame, {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
    const Bytes restarts =
        encode(".jpg", frame, {cv::IMWRITE_JPEG_RST_INTERVAL, 4, cv::IMWRITE_JPEG_OPTIMIZE, 1});
    const auto cut_and_padded = [](const Bytes& whole, int percent, std::size_t padded_to) {
        Bytes b(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(
                                                   whole.size() * static_cast<std::size_t>(percent) / 100));
        b.resize(padded_to, 0);
        return b;
    };
    const std::pair<const char*, const Bytes*> encodings[] = {{"baseline", &exif},
                                                              {"optimised", &optimised},
                                                              {"progressive", &progressive},
                                                              {"restarts", &restarts}};
    // Where the copy stopped, and the length of the padded file in multiples of the whole one (a card's
    // file system may round it up far beyond the data).
    const std::pair<int, double> cuts[] = {{30, 1.0}, {50, 1.0}, {85, 1.0}, {97, 1.0}, {50, 4.0}, {85, 4.0}};
    for (const auto& [encoding, whole] : encodings) {
        for (const auto& [percent, length] : cuts) {
            SCOPED_TRACE(testing::Message() << encoding << " cut at " << percent << " %, " << length << " x");
            write_bytes(
                tmp / "cut.jpg",
                cut_and_padded(*whole, percent,
                               static_cast<std::size_t>(static_cast<double>(whole->size()) * length)));
            for (const auto& entry : sun_align::REDUCE_FLAGS) {
                const std::string message =
                    message_of([&] { (void)sun_align::imread_unicode(tmp / "cut.jpg", entry.imread_flag); });
                EXPECT_NE(message.find("Bilddaten unvollständig"), std::string::npos)
                    << entry.factor << ": " << message;
            }
            EXPECT_NE(message_of([&] {
                          (void)sun_align::imread_full_depth(tmp / "cut.jpg");
                      }).find("Bilddaten unvollständig"),
                      std::string::npos);
        }
    }
    for (const Bytes* whole : {&exif, &optimised, &progressive, &restarts}) {
        Bytes padded = *whole;
        padded.resize(whole->size() * 2, 0);
        write_bytes(tmp / "padded.jpg", padded);
        const cv::Mat reference = cv::imdecode(*whole, cv::IMREAD_COLOR);
        const auto image = sun_align::imread_unicode(tmp / "padded.jpg");
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(cv::norm(*image, reference, cv::NORM_INF), 0.0);
    }
}

// Bytes changed inside the data: a stray byte before the end marker, or a run of ones where codes belong.
TEST(JpegDecode, DamagedDataIsRefusedNotDecodedWithGarbage) {
    TempDir tmp;
    const Bytes whole = encode(".jpg", photo_like(320, 240));
    Bytes stray(whole.begin(), whole.end() - 2);
    stray.insert(stray.end(), 64, 0x5A);  // more than the decoder reads ahead of its last code
    stray.push_back(0xFF);
    stray.push_back(0xD9);
    Bytes ones = whole;
    const auto scans = scans_of(whole);
    ASSERT_FALSE(scans.empty());
    const std::size_t middle = (scans.front().first + scans.front().second) / 2;
    for (std::size_t i = middle; i < middle + 64; i += 2) {
        ones[i] = 0xFF;  // all-ones codes do not exist in a Huffman table; 0xFF 0x00 is a stuffed 0xFF
        ones[i + 1] = 0x00;
    }
    const std::pair<const char*, const Bytes*> cases[] = {{"stray bytes before the end", &stray},
                                                          {"invalid codes", &ones}};
    for (const auto& [label, bytes] : cases) {
        SCOPED_TRACE(label);
        write_bytes(tmp / "damaged.jpg", *bytes);
        EXPECT_NE(message_of([&] {
                      (void)sun_align::imread_unicode(tmp / "damaged.jpg");
                  }).find("Bilddaten unvollständig"),
                  std::string::npos);
    }
}

// A frame cut short is a per-frame failure in either stage: detected as such, or found so when it is read
// for its output (here cut between the stages), and never written.
TEST(PipelineIncompleteFrames, AreFailuresInBothStagesAndNeverOutputs) {
    TempDir tmp;
    sun_align::synth::SeriesRecipe recipe = sun_align::testing_support::small_series(8);
    recipe.extension = ".jpg";
    const auto truths = sun_align::synth::write_series(tmp / "in", recipe);
    const auto cut = [&](const sun_align::synth::FrameTruth& t) {
        const Bytes whole = read_bytes(tmp / "in" / t.file);
        write_bytes(tmp / "in" / t.file,
                    Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * 6 / 10)));
    };
    cut(truths[2]);
    sun_align::PipelineOptions options;
    options.input_dir = tmp / "in";
    options.output_dir = tmp / "out";
    options.skip_run_threshold = 0;  // every frame gets an output, so stage 2 reads them all
    options.log_cb = [&](const std::string& line) {
        if (line.rfind("Schritt 2/2", 0) == 0) cut(truths[5]);
    };
    const auto rec = sun_align::testing_support::run_recorded(options);
    ASSERT_TRUE(rec.summary.has_value()) << rec.error.value_or("");
    const std::string name2 = truths[2].file.string();
    const std::string name5 = truths[5].file.string();
    const auto has_line = [&](const std::string& part) {
        return std::any_of(rec.log.begin(), rec.log.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(has_line(name2 + ": Fehler (Bilddaten unvollständig")) << name2;
    EXPECT_TRUE(has_line("FEHLER bei " + name5 + ": Bilddaten unvollständig")) << name5;
    EXPECT_TRUE(has_line("FEHLER bei " + name2 + ": Bilddaten unvollständig")) << name2;
    EXPECT_EQ(rec.summary->n_fail, 2);
    for (const auto& entry : fs::directory_iterator(tmp / "out")) {
        const std::string out_name = entry.path().filename().string();
        EXPECT_EQ(out_name.find(name2), std::string::npos);
        EXPECT_EQ(out_name.find(name5), std::string::npos);
    }
}

// The run's cancel flag reaches the decoder: a run busy with a frame that takes seconds to decode ends
// within a moment of the request instead of after the frame.
TEST(PipelineCancel, EndsWhileAFrameIsStillDecoding) {
    TempDir tmp;
    fs::create_directories(tmp / "in");
    // As large as a real frame: on a quiet machine a smaller file decodes whole in about the time the
    // cancel request takes to arrive, and the comparison below would prove nothing.
    const cv::Mat big(4800, 4800, CV_8UC3, cv::Scalar(40, 90, 160));
    const Bytes slow = with_last_scan_repeated(encode(".jpg", big, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}), 85);
    write_bytes(tmp / "in" / "a.jpg", slow);
    write_bytes(tmp / "in" / "b.jpg", slow);
    sun_align::PipelineOptions options;
    options.input_dir = tmp / "in";
    options.output_dir = tmp / "out";
    options.workers = 2;
    options.cancel_event = std::make_shared<std::atomic<bool>>(false);
    Clock::time_point cancelled_at;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancelled_at = Clock::now();
        options.cancel_event->store(true);
    });
    const auto rec = sun_align::testing_support::run_recorded(options);
    const auto ended_at = Clock::now();
    canceller.join();
    const double after_cancel = std::chrono::duration<double>(ended_at - cancelled_at).count();
    EXPECT_TRUE(rec.cancelled);
    EXPECT_LT(after_cancel, 0.5);  // one decode of such a frame takes about 2 s on this machine
}

TEST(ReduceFactor, EveryEntryPointRefusesFactorsOutsideTheTable) {
    TempDir tmp;
    write_bytes(tmp / "f.jpg", encode(".jpg", photo_like(160, 120)));
    const fs::path frame = tmp / "f.jpg";
    const std::vector<std::pair<const char*, std::function<void(int)>>> entry_points = {
        {"check_reduce_factor", [](int f) { sun_align::check_reduce_factor(f); }},
        {"reduce_flag_for", [](int f) { (void)sun_align::reduce_flag_for(f); }},
        {"extract_hull_points", [&](int f) { (void)sun_align::extract_hull_points(frame, f); }},
        {"extract_hull_points with cancel flag",
         [&](int f) { (void)sun_align::extract_hull_points(frame, f, {}); }},
        {"detect_sun", [&](int f) { (void)sun_align::detect_sun(frame, f); }},
        {"detect_debug_image", [&](int f) { (void)sun_align::detect_debug_image(frame, f); }},
        {"write_alignment_log",
         [&](int f) {
             sun_align::write_alignment_log(tmp / "log.csv", {frame}, {std::nullopt}, {false}, {false},
                                            {sun_align::Circle{1, 1, 1}}, {std::nullopt}, f);
         }},
        {"run_pipeline",
         [&](int f) {
             sun_align::PipelineOptions options;
             options.input_dir = tmp.path();
             options.output_dir = tmp / "out";
             options.reduce_factor = f;
             (void)sun_align::run_pipeline(options);
         }},
    };
    for (const auto& [name, call] : entry_points) {
        SCOPED_TRACE(name);
        for (const int factor : {3, 0, -2, 16}) {
            EXPECT_EQ(
                message_of([&] { call(factor); }),
                "Ungültiger Downsample-Faktor " + std::to_string(factor) + ": erlaubt sind 1, 2, 4 und 8.");
        }
        EXPECT_FALSE(fs::exists(tmp / "out"));  // refused before anything was made
        EXPECT_FALSE(fs::exists(tmp / "log.csv"));
    }
    for (const auto& [name, call] : entry_points) {
        SCOPED_TRACE(name);
        for (const auto& entry : sun_align::REDUCE_FLAGS) {
            EXPECT_EQ(message_of([&] { call(entry.factor); }).find("Downsample-Faktor"), std::string::npos);
        }
    }
}
