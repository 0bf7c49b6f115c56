// A SER recording aligned into one SER: frames put at their places from several threads, the gaps of frames
// that never came closed, the recording's depth, colour layout, byte-order habit and times kept; and a run
// that writes it, is cancelled halfway, and is followed by runs in the other output formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "formats/ser_file.hpp"
#include "formats/ser_header.hpp"
#include "formats/ser_writer.hpp"
#include "frame_fixtures.hpp"
#include "outputs/aligned_recording.hpp"
#include "pipeline_harness.hpp"
#include "sun_align_core.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace sun_align {
namespace {

using detail::AlignedRecording;
using detail::SerColor;
using detail::SerHeader;

// Checks how separately aligned frames become one SER recording, first on the writer alone and
// then through complete pipeline runs. The writer tests hand synthetic pictures to put under a
// slot number, call finish, and read the file back to compare pixels, header, times and size. A
// slot is a frame's place in the source, and the half-second times derived from it show which
// frame landed where. The run test writes a drifting disc, aligns it, and measures the disc's
// centre in what comes out.
constexpr double kStartSeconds = 1'712'599'200.0;  // 2024-04-08 18:00 UTC

// Fills in paths without creating anything, so the tests that count the folder's entries see
// neither a log nor a record.
RunOutputs run_into(const fs::path& folder) {
    RunOutputs run;
    run.output_dir = folder;
    run.log = folder / ALIGNMENT_LOG_NAME;
    run.record = folder / OUTPUT_RECORD_NAME;
    return run;
}

// SER counts time in steps of 100 nanoseconds, so neighbouring slots lie 5,000,000 ticks apart;
// slot 2 is one second after the start.
std::int64_t ticks_of(int k) { return detail::seconds_to_ser_ticks(kStartSeconds + 0.5 * k); }

// A picture as the recording's decode gives it: grey or BGR, samples in the full range of their 8 or 16
// bits; distinct per slot and per pixel, so that a frame in the wrong place or a swapped plane shows.
cv::Mat picture_for(int slot, int channels, int depth_bits) {
    // Depths above 8 bits sit in 16-bit samples, stretched to the full range by a power of two. At
    // 12 bits the step is 16 and the top value 4095, so slot 4's first sample is 149 * 16 = 2384.
    const int sample_bits = depth_bits > 8 ? 16 : 8;
    const int step = 1 << (sample_bits - depth_bits);
    const int top = (1 << depth_bits) - 1;
    cv::Mat p(5, 6, CV_MAKETYPE(sample_bits == 16 ? CV_16U : CV_8U, channels));
    for (int y = 0; y < p.rows; ++y)
        for (int x = 0; x < p.cols; ++x)
            for (int c = 0; c < channels; ++c) {
                // The cap comes before the stretch, so a sample stays a whole multiple of the step
                // and can be divided back without loss. The largest 8-bit value used, in slot 5,
                // is 1 + 185 + 44 + 15 + 10 = 255, which just fits uncapped.
                const int value = std::min(top, 1 + slot * 37 + y * 11 + x * 3 + c * 5) * step;
                if (sample_bits == 16) {
                    p.ptr<std::uint16_t>(y)[x * channels + c] = static_cast<std::uint16_t>(value);
                } else {
                    p.ptr<std::uint8_t>(y)[x * channels + c] = static_cast<std::uint8_t>(value);
                }
            }
    return p;
}

TEST(AlignedRecording, FramesPutOutOfOrderOnThreadsCloseTheGapsAndKeepTheRecordingsLayout) {
    struct Case {
        const char* what;
        SerColor source_color;
        int depth;
        std::int32_t flag;
        std::endian order;
        int channels;
        SerColor written_color;
    };
    // The two 16-bit cases with flag 0 differ in nothing but the byte order of their samples, so
    // the flag alone cannot tell them apart on reading. The mosaic case hands over three-channel
    // pictures, so its header has to say rgb.
    const std::vector<Case> cases = {
        {"12-bit mono, flag as described", SerColor::mono, 12, 1, std::endian::little, 1, SerColor::mono},
        {"16-bit mono, flag 0 over little-endian samples", SerColor::mono, 16, 0, std::endian::little, 1,
         SerColor::mono},
        {"16-bit mono, big-endian samples", SerColor::mono, 16, 0, std::endian::big, 1, SerColor::mono},
        {"8-bit RGB", SerColor::rgb, 8, 1, std::endian::little, 3, SerColor::rgb},
        {"14-bit BGR", SerColor::bgr, 14, 1, std::endian::little, 3, SerColor::bgr},
        {"a demosaiced 10-bit mosaic", SerColor::bayer_rggb, 10, 1, std::endian::little, 3, SerColor::rgb},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        SerHeader source;
        source.color = c.source_color;
        source.depth = c.depth;
        source.little_endian = c.flag;
        source.width = 640;  // the recording's own size; the aligned frames' size wins
        source.height = 480;
        source.frame_count = 99;
        source.observer = "Beobachterin";
        source.telescope = "Refraktor 80/480";
        source.date_time_utc = ticks_of(0);
        // 36,000,000,000 ticks are 3600 seconds: this time stands one hour ahead of the UTC field,
        // so mixing up the two would fail the comparison below.
        source.date_time = ticks_of(0) + 36'000'000'000;
        const fs::path file = tmp / "sun.ser";
        {
            AlignedRecording recording(run_into(tmp.path()), file, source, 6);
            // Slot 1 never comes (its frame failed); slot 5 comes last. Two threads put the rest.
            std::thread other([&] {
                for (const int slot : {4, 2})
                    recording.put(slot, picture_for(slot, c.channels, c.depth), c.order, ticks_of(slot));
            });
            for (const int slot : {3, 0})
                recording.put(slot, picture_for(slot, c.channels, c.depth), c.order, ticks_of(slot));
            // Joining first makes slot 5 the last to arrive whatever the timing of the two
            // threads.
            other.join();
            recording.put(5, picture_for(5, c.channels, c.depth), c.order, ticks_of(5));
            EXPECT_FALSE(fs::exists(file)) << "the name shows the file only when it is complete";
            // finish returns the slots that hold a frame, in ascending order. With slot 1 empty,
            // slots 2 to 5 move up to positions 1 to 4 in the file.
            EXPECT_EQ(recording.finish(), (std::vector<int>{0, 2, 3, 4, 5}));
        }
        const auto written = detail::SerFile::open(file);
        const SerHeader& h = written.header();
        EXPECT_EQ(h.frame_count, 5);
        EXPECT_EQ(h.width, 6);
        EXPECT_EQ(h.height, 5);
        EXPECT_EQ(h.depth, c.depth);
        EXPECT_EQ(h.color, c.written_color);
        EXPECT_EQ(h.little_endian, c.flag);
        EXPECT_EQ(written.sample_order(), c.order);
        EXPECT_EQ(h.observer, source.observer);
        EXPECT_EQ(h.telescope, source.telescope);
        EXPECT_EQ(h.date_time, source.date_time);
        EXPECT_EQ(h.date_time_utc, source.date_time_utc);
        const int slots[] = {0, 2, 3, 4, 5};
        for (int k = 0; k < 5; ++k) {
            SCOPED_TRACE(k);
            // Grey or BGR again, with the recorded samples: the full range's steps undone.
            cv::Mat expected;
            const int sample_bits = c.depth > 8 ? 16 : 8;
            // The samples were exact multiples of the step, so the division needs no rounding:
            // 2384 / 16 gives 149 again at 12 bits. At 8 and 16 bits the factor is 1.
            picture_for(slots[k], c.channels, c.depth)
                .convertTo(expected, c.depth > 8 ? CV_16U : CV_8U,
                           1.0 / double(1 << (sample_bits - c.depth)));
            const cv::Mat read = written.read_frame(k);
            ASSERT_EQ(read.type(), expected.type());
            EXPECT_EQ(cv::norm(read, expected, cv::NORM_INF), 0.0);
            const auto time = written.frame_time(k);
            ASSERT_TRUE(time.has_value());
            EXPECT_NEAR(time->seconds, kStartSeconds + 0.5 * slots[k], 1e-6);
        }
        const std::uintmax_t frame_bytes = 6u * 5u * static_cast<unsigned>(c.channels) *
                                           static_cast<unsigned>(detail::ser_sample_bytes(c.depth));
        // The size shows that the gap was closed and not filled with an empty frame. At 12 bits
        // mono a frame takes 6 * 5 * 2 = 60 bytes, so 300 bytes of samples stand between header
        // and times.
        EXPECT_EQ(fs::file_size(file),
                  detail::SER_HEADER_BYTES + 5 * frame_bytes + 5 * detail::SER_TIME_BYTES);
        EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
    }
}

TEST(AlignedRecording, TimesAreWrittenOnlyWhenEveryFrameHasOne) {
    TempDir tmp;
    SerHeader source;
    source.depth = 8;
    AlignedRecording recording(run_into(tmp.path()), tmp / "a.ser", source, 3);
    recording.put(0, picture_for(0, 1, 8), std::endian::little, ticks_of(0));
    recording.put(1, picture_for(1, 1, 8), std::endian::little, std::nullopt);
    recording.put(2, picture_for(2, 1, 8), std::endian::little, ticks_of(2));
    recording.finish();
    // One missing time drops the times of all three frames: the file ends after three frames of 6
    // * 5 one-byte samples, and a list of times would make it longer.
    EXPECT_EQ(fs::file_size(tmp / "a.ser"), detail::SER_HEADER_BYTES + 3u * 30u);
    EXPECT_FALSE(detail::SerFile::open(tmp / "a.ser").frame_time(0).has_value());
}

TEST(AlignedRecording, NothingIsPutInPlaceUnlessFinishedWithAFrame) {
    struct Case {
        const char* what;
        bool put_one;
        bool finish;
    };
    for (const Case c :
         {Case{"dropped after a frame", true, false}, Case{"finished without a frame", false, true},
          Case{"dropped at once", false, false}}) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        // An older file of the same name plays an earlier result. Its three bytes must survive a
        // writer destroyed without finish as well as a finish with nothing to write.
        frame_fixtures::write_bytes(tmp / "sun.ser", {'o', 'l', 'd'});
        {
            AlignedRecording recording(run_into(tmp.path()), tmp / "sun.ser", SerHeader{}, 2);
            if (c.put_one) recording.put(1, picture_for(1, 1, 8), std::endian::little, {});
            if (c.finish) {
                EXPECT_TRUE(recording.finish().empty());
            }
        }
        EXPECT_EQ(frame_fixtures::read_bytes(tmp / "sun.ser"), (frame_fixtures::Bytes{'o', 'l', 'd'}));
        EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1)
            << "no temporary file is left";
    }
}

TEST(AlignedRecording, FramesThatDoNotFitAreRefusedNamingTheFile) {
    TempDir tmp;
    AlignedRecording recording(run_into(tmp.path()), tmp / "sun.ser", SerHeader{}, 4);
    recording.put(0, picture_for(0, 1, 8), std::endian::little, {});
    // Gives the refusal's message, or an empty text when the frame was accepted, in which the
    // searches below find nothing and fail.
    const auto refusal = [&](const cv::Mat& picture, int slot) -> std::string {
        try {
            recording.put(slot, picture, std::endian::little, {});
        } catch (const Error& e) {
            return e.what();
        }
        return "";
    };
    // The frame already put is 6 wide, 5 high, one channel, 8 bits. The next three each break one
    // of these: 4 rows, three channels, 16-bit samples. Four slots make 0 to 3 valid, so 4 and -1
    // are both outside.
    EXPECT_NE(refusal(cv::Mat(4, 6, CV_8U, cv::Scalar(1)), 1).find("passt nicht zur SER-Datei"),
              std::string::npos);
    EXPECT_NE(refusal(picture_for(1, 3, 8), 1).find("passt nicht zur SER-Datei"), std::string::npos);
    EXPECT_NE(refusal(picture_for(1, 1, 16), 1).find("passt nicht zur SER-Datei"), std::string::npos);
    EXPECT_NE(refusal(picture_for(1, 1, 8), 4).find("nicht geplant"), std::string::npos);
    EXPECT_NE(refusal(picture_for(1, 1, 8), -1).find(path_text(tmp / "sun.ser")), std::string::npos);
    EXPECT_EQ(recording.finish(), std::vector<int>{0});
}

// A drifting disc, recorded with a time per frame.
void write_drifting_recording(const fs::path& path, int frames) {
    SerHeader h;
    h.depth = 12;
    h.little_endian = 0;  // the habit of capture programs that write 0 over little-endian samples
    h.width = 160;
    h.height = 120;
    h.date_time_utc = ticks_of(0);
    h.date_time = h.date_time_utc;
    detail::SerWriter writer(path, h, std::endian::little);
    for (int k = 0; k < frames; ++k) {
        cv::Mat f(h.height, h.width, CV_32F);
        for (int y = 0; y < f.rows; ++y)
            for (int x = 0; x < f.cols; ++x) {
                // Signed distance from the edge of a disc of radius 30, whose centre moves 1.3
                // right and 0.7 down per frame. In the last of 24 frames the centre is at (89.9,
                // 68.1), so the whole disc still lies inside 160 by 120.
                const double d = std::hypot(x - (60.0 + 1.3 * k), y - (52.0 + 0.7 * k)) - 30.0;
                // The soft edge lets the centre be found to fractions of a pixel. The level is
                // 1950 on the edge and stays between 150 and 3750, below the 4095 that 12 bits can
                // hold.
                f.at<float>(y, x) = static_cast<float>(150.0 + 3600.0 / (1.0 + std::exp(d / 0.9)));
            }
        cv::Mat stored;
        f.convertTo(stored, CV_16U);
        writer.add_frame(stored, ticks_of(k));
    }
    writer.finish();
}

// The disc's light above half its peak: neither the sky nor the black border the shift brings in counts.
cv::Point2d centroid_of(const cv::Mat& picture) {
    cv::Mat level;
    picture.convertTo(level, CV_64F);
    double peak = 0.0;
    cv::minMaxLoc(level, nullptr, &peak);
    // Pixels at or below half the peak become 0 and the rest count by how far they rise above it.
    // With a peak of 1000, 700 counts as 200 and 400 not at all.
    level = cv::max(level - peak / 2.0, 0.0);
    const cv::Moments m = cv::moments(level, false);
    return {m.m10 / m.m00, m.m01 / m.m00};
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The body stands still in the aligned recording; a cancel keeps the frames written so far in a recording
// that reads; the next completed run replaces it, and a run in another format replaces it by single frames
// and back.
TEST(AlignedRecordingRun, StandsStillKeepsItsFramesOnCancelAndMakesWayForOtherFormats) {
    TempDir tmp;
    constexpr int kFrames = 24;
    fs::create_directories(tmp / "in");
    write_drifting_recording(tmp / "in" / "sun.ser", kFrames);
    PipelineOptions o;
    o.input_dir = tmp / "in";
    o.output_dir = tmp / "out";
    o.workers = 2;
    o.target = "auto";

    // The cancel is asked for at the third frame written. On a busy machine the workers may have taken every
    // frame by then, and such a run ends complete; a few attempts show the cancelled one.
    std::optional<fs::path> stopped_in;
    for (int attempt = 0; attempt < 8 && !stopped_in; ++attempt) {
        const fs::path folder = tmp / ("cancelled_" + std::to_string(attempt));
        // Shared by the run's options and this test's callback, and atomic because the two may be
        // on different threads.
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        PipelineOptions cancelled = o;
        cancelled.output_dir = folder;
        cancelled.cancel_event = cancel;
        cancelled.progress_cb = [&](const std::string& stage, int done, int) {
            if (stage == "align" && done == 3) cancel->store(true);
        };
        const testing_support::RunRecord run = testing_support::run_recorded(cancelled);
        ASSERT_TRUE(run.cancelled || run.summary) << run.error.value_or("");
        if (run.cancelled) stopped_in = folder;
    }
    ASSERT_TRUE(stopped_in.has_value()) << "no attempt ended before its last frame";
    const auto kept = detail::SerFile::open(*stopped_in / "sun.ser");
    ASSERT_GE(kept.frame_count(), 3);
    ASSERT_LT(kept.frame_count(), kFrames);
    // Times are seconds near 1.7 billion, so the first frame passes against 0. Strictly rising
    // times show that no frame was doubled or put out of order.
    double last = 0.0;
    for (int k = 0; k < kept.frame_count(); ++k) {
        const auto time = kept.frame_time(k);
        ASSERT_TRUE(time.has_value());
        EXPECT_GT(time->seconds, last) << "the frames kept stand in their order";
        last = time->seconds;
    }
    EXPECT_NE(testing_support::read_bytes(*stopped_in / OUTPUT_RECORD_NAME).find("sun.ser"),
              std::string::npos);

    const PipelineSummary whole = run_pipeline(o);
    ASSERT_EQ(whole.n_ok, kFrames);
    ASSERT_EQ(whole.written_outputs.size(), static_cast<std::size_t>(kFrames));
    // Each frame of the one file is listed as a path of its own: the file name, # and a number
    // from 1, padded to two digits for 24 frames. imread_unicode below reads such a path as that
    // frame.
    EXPECT_EQ(whole.written_outputs.front(), tmp / "out" / "sun.ser#01");
    const auto aligned = detail::SerFile::open(tmp / "out" / "sun.ser");
    ASSERT_EQ(aligned.frame_count(), kFrames);
    EXPECT_EQ(aligned.header().little_endian, 0);
    std::vector<cv::Point2d> centres;
    for (const auto& written : whole.written_outputs) {
        const auto picture = imread_unicode(written, cv::IMREAD_UNCHANGED);
        ASSERT_TRUE(picture.has_value()) << written;
        centres.push_back(centroid_of(*picture));
    }
    for (const auto& p : centres) {
        // The source's centre wandered by 29.9 and 16.1 pixels, so a twentieth of a pixel leaves
        // no room for an unaligned frame.
        EXPECT_NEAR(p.x, centres.front().x, 0.05);
        EXPECT_NEAR(p.y, centres.front().y, 0.05);
    }

    PipelineOptions as_png = o;
    as_png.output_format = OutputFormat::png;
    ASSERT_EQ(run_pipeline(as_png).n_ok, kFrames);
    EXPECT_FALSE(fs::exists(tmp / "out" / "sun.ser")) << "the earlier run's recording is cleaned up";
    EXPECT_TRUE(fs::exists(tmp / "out" / "01_sun.ser#01.png"));

    ASSERT_EQ(run_pipeline(o).n_ok, kFrames);
    // An exact listing: the 24 PNG files of the run before must be gone. The expected names have
    // to stand in sorted order, as names_in returns them.
    EXPECT_EQ(names_in(tmp / "out"),
              (std::vector<std::string>{OUTPUT_RECORD_NAME, ALIGNMENT_LOG_NAME, "sun.ser"}));
}

}  // namespace
}  // namespace sun_align
