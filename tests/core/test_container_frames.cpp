// Files of many frames as a series (a SER recording, a FITS cube): listed frame by frame under
// "<file>#<number>", each frame read on its own with its time, and whole runs that align them as they align
// the same frames as single files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>
#include <vector>

#include "error_message.hpp"
#include "files/other_kinds.hpp"
#include "files/time_sources.hpp"
#include "fits_fixtures.hpp"
#include "formats/astro_decode.hpp"
#include "formats/fits_file.hpp"
#include "formats/ser_file.hpp"
#include "formats/ser_pixels.hpp"
#include "formats/ser_writer.hpp"
#include "frame_fixtures.hpp"
#include "ser_recording.hpp"
#include "sun_align_core.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using frame_fixtures::Bytes;
using frame_fixtures::write_bytes;

namespace sun_align {
namespace {

using detail::SerColor;
using detail::SerHeader;

// Time of frame 0 in the recordings made here. Later frames are placed relative to it, so frame 2
// of write_recording lies at plus 0.08 seconds, and the tests compute the expected times from the
// same base.
constexpr double kStartSeconds = 1'700'000'000.0;

// A bright disc with a soft limb on a dark sky, its samples within `bits` bits, in stored layout.
cv::Mat disc(int width, int height, cv::Point2d centre, double radius, int bits, int planes) {
    // The largest sample for the bit depth: 255 for 8 bits, 4095 for 12. The peak level is 0.74 of
    // it, so the disc stays below the limit and no plateau of clipped samples forms.
    const double full = (1 << bits) - 1;
    cv::Mat f(height, width, CV_32FC(planes));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Signed distance to the limb in pixels, negative inside the disc.
            const double d = std::hypot(x - centre.x, y - centre.y) - radius;
            // A logistic edge: far inside the level nears 0.74, far outside 0.04, and exactly on
            // the limb it is 0.39. The scale of 0.8 pixels spreads the edge over several samples,
            // so a centre that is a fraction of a pixel off still changes the picture.
            const double level = 0.04 + 0.7 / (1.0 + std::exp(d / 0.8));
            // The planes are interleaved and get the same level, so a colour disc is grey and
            // swapping red and blue would not show in these frames.
            for (int c = 0; c < planes; ++c)
                f.ptr<float>(y)[x * planes + c] = static_cast<float>(full * level);
        }
    cv::Mat out;
    // Samples deeper than 8 bits go into 16-bit words without being scaled: a 12-bit disc stays
    // within 0 to 4095. Tests that compare with a full-range picture have to multiply first.
    f.convertTo(out, bits > 8 ? CV_16U : CV_8U);
    return out;
}

SerHeader header_for(SerColor color, int bits, int width, int height) {
    SerHeader h;
    h.color = color;
    h.depth = bits;
    h.width = width;
    h.height = height;
    // Both header times get the same value, so no time zone offset is described. A run's output
    // recording is later checked against this start time.
    h.date_time_utc = detail::seconds_to_ser_ticks(kStartSeconds);
    h.date_time = h.date_time_utc;
    return h;
}

// What varies between the recordings of these tests. The defaults give three 8-bit grey frames
// with times.
struct Recording {
    SerColor color = SerColor::mono;
    int bits = 8;
    int frames = 3;
    bool times = true;
    // The byte order the samples are really written in. It is independent of `flag`, so a test can
    // build recordings by either habit of reading the header's byte-order field.
    std::endian order = std::endian::little;
    // Goes into the header's byte-order field as it is, even where it disagrees with `order`.
    std::int32_t flag = 1;
};

// A drifting disc, 40 ms apart when times are kept.
std::vector<cv::Mat> write_recording(const fs::path& path, const Recording& r, int width = 120,
                                     int height = 90) {
    // Writes the recording and returns the frames as stored, still within their own bit depth, so
    // that callers can compare or convert them.
    SerHeader h = header_for(r.color, r.bits, width, height);
    h.little_endian = r.flag;
    // Only RGB and BGR hold three samples per pixel. A Bayer mosaic is a single plane like grey.
    const int planes = r.color == SerColor::rgb || r.color == SerColor::bgr ? 3 : 1;
    detail::SerWriter writer(path, h, r.order);
    std::vector<cv::Mat> stored;
    for (int k = 0; k < r.frames; ++k) {
        // The centre moves by (1.7, -0.6) pixels per frame: (50, 44), then (51.7, 43.4), then
        // (53.4, 42.8). The steps are no whole pixels, so aligning needs subpixel centres.
        stored.push_back(disc(width, height, {50.0 + 1.7 * k, 44.0 - 0.6 * k}, 22.0, r.bits, planes));
        // Stays empty when the recording is to have no times; the writer is then given none for
        // any frame.
        std::optional<std::int64_t> ticks;
        if (r.times) ticks = detail::seconds_to_ser_ticks(kStartSeconds + 0.04 * k);
        writer.add_frame(stored.back(), ticks);
    }
    // Comes after the last frame and before the return, because callers open the file at once.
    writer.finish();
    return stored;
}

// Keeps the order of `names`. The listings are compared element by element, so the expected names
// must be written in listing order.
std::vector<fs::path> paths(const fs::path& dir, const std::vector<std::string>& names) {
    std::vector<fs::path> out;
    for (const auto& n : names) out.push_back(dir / n);
    return out;
}

// Each case builds a folder of real recordings and filler files, then compares the complete
// listing, order included. An empty pattern list asks for the default choice, where recordings
// give way to ordinary pictures; a pattern that names them brings them back.
TEST(SerListing, RecordingIsListedFrameByFrame) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, int>> recordings;  // name, frames
        std::vector<std::string> other_files;
        std::vector<std::string> patterns;
        std::vector<std::string> listed;
    };
    const std::vector<Case> cases = {
        {"one recording", {{"film.ser", 3}}, {}, {}, {"film.ser#1", "film.ser#2", "film.ser#3"}},
        {"padded to its count",
         {{"a.SER", 10}},
         {},
         {},
         {"a.SER#01", "a.SER#02", "a.SER#03", "a.SER#04", "a.SER#05", "a.SER#06", "a.SER#07", "a.SER#08",
          "a.SER#09", "a.SER#10"}},
        {"two recordings in name order",
         {{"b.ser", 2}, {"a.ser", 1}},
         {},
         {},
         {"a.ser#1", "b.ser#1", "b.ser#2"}},
        {"ordinary frames win", {{"film.ser", 2}}, {"sun.jpg"}, {}, {"sun.jpg"}},
        {"asked for beside frames", {{"film.ser", 2}}, {"sun.jpg"}, {"*.ser"}, {"film.ser#1", "film.ser#2"}},
        {"no SER is listed as itself", {}, {"junk.ser"}, {}, {"junk.ser"}},
        {"a file named like a frame is left out", {{"film.ser", 1}}, {"film.ser#2"}, {"*"}, {"film.ser#1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        for (const auto& [name, frames] : c.recordings) {
            Recording r;
            r.frames = frames;
            // Tiny frames are enough, since only the names and the frame count matter here.
            write_recording(tmp / name, r, 16, 12);
        }
        // The filler is no valid picture or recording. "sun.jpg" is thus listed by its name alone,
        // while "junk.ser" cannot be opened as a recording and stays one entry without a frame
        // number.
        for (const auto& f : c.other_files) write_bytes(tmp / f, Bytes(200, 7));
        EXPECT_EQ(find_input_files(tmp.path(), c.patterns), paths(tmp.path(), c.listed));
    }
}

TEST(SerListing, CutShortRecordingNamesItsFirstMissingFrameOnce) {
    TempDir tmp;
    Recording r;
    r.frames = 4;
    write_recording(tmp / "film.ser", r, 16, 12);
    // The header now claims a billion frames; the file holds four.
    auto bytes = frame_fixtures::read_bytes(tmp / "film.ser");
    const std::int32_t claimed = 1'000'000'000;
    // Byte 38 of a SER header is where the 32-bit frame count starts. The bytes are copied in the
    // host's order, which matches the file's on a little-endian machine.
    std::memcpy(bytes.data() + 38, &claimed, sizeof claimed);
    write_bytes(tmp / "film.ser", bytes);
    const auto listed = find_input_files(tmp.path());
    // Four frames are held and one entry stands for all that is missing, so the list's length
    // follows the file and not the claimed count. The numbers are still padded to the ten digits
    // of the claim. The 32 bytes of times behind the frames are fewer than the 192 of a frame, so
    // they do not pass for a fifth one.
    ASSERT_EQ(listed.size(), 5u);
    EXPECT_EQ(listed.front(), tmp / "film.ser#0000000001");
    EXPECT_EQ(listed.back(), tmp / "film.ser#0000000005");
    // Index 3 is the last frame held completely; the entry after it is the one that must fail,
    // with a message giving both the claimed and the real count.
    EXPECT_NO_THROW(read_frame_bytes(listed[3]));
    EXPECT_EQ(message_of([&] { read_frame_bytes(listed[4]); }),
              "SER-Datei unvollständig: Bild 5 von 1000000000 fehlt, die Datei endet nach 4 vollständigen "
              "Bildern: " +
                  path_text(tmp / "film.ser"));
}

// Each frame of a recording reads as the recording's reader gives it, brought to the full range of its
// samples, whichever byte-order habit wrote it, with its own time to the millisecond.
TEST(SerFrameFile, FrameReadsAsTheRecordingHoldsIt) {
    // The second and third case contradict each other on purpose: flag 1 over big-endian samples
    // and flag 0 over little-endian ones. The reader cannot get both right by taking the flag at
    // one fixed meaning.
    const std::vector<std::pair<const char*, Recording>> cases = {
        {"grey 8 bit", {SerColor::mono, 8, 3, true, std::endian::little, 0}},
        {"grey 12 bit big-endian flagged 1", {SerColor::mono, 12, 3, true, std::endian::big, 1}},
        {"grey 16 bit little-endian flagged 0", {SerColor::mono, 16, 3, true, std::endian::little, 0}},
        {"RGB 10 bit", {SerColor::rgb, 10, 2, true, std::endian::little, 1}},
        {"RGGB mosaic 14 bit, no times", {SerColor::bayer_rggb, 14, 2, false, std::endian::little, 0}},
    };
    for (const auto& [name, r] : cases) {
        SCOPED_TRACE(name);
        TempDir tmp;
        write_recording(tmp / "film.ser", r);
        // Opened directly as the reference. The listed names go through the general picture
        // functions, and both ways must give the same samples.
        const auto ser = detail::SerFile::open(tmp / "film.ser");
        const auto listed = find_input_files(tmp.path());
        ASSERT_EQ(static_cast<int>(listed.size()), r.frames);
        for (int k = 0; k < r.frames; ++k) {
            SCOPED_TRACE(k);
            cv::Mat stored = ser.read_stored(k);
            // The width of the stored word, not the depth: 10, 12 and 14 bits all sit in 16-bit
            // words.
            const int sample_bits = r.bits > 8 ? 16 : 8;
            // Shifts the samples up to the word's full range. For 12 bits the factor is 1 << 4 =
            // 16, so 4095 becomes 65520; for 10 bits it is 64, and for 8 or 16 bits it is 1 and
            // nothing changes.
            stored.convertTo(stored, stored.depth(), double(1 << (sample_bits - r.bits)));
            const cv::Mat expected = detail::ser_picture(stored, r.color);
            const auto full = imread_full_depth(listed[static_cast<std::size_t>(k)]);
            ASSERT_TRUE(full.has_value());
            // The largest difference of a single sample must be zero, so the comparison is exact
            // and not within a tolerance.
            EXPECT_EQ(cv::norm(*full, expected, cv::NORM_INF), 0.0);
            // The reduced reading halves 120 x 90 to 60 x 45 and gives 8-bit colour with three
            // channels, even for a grey recording of 16 bits.
            const auto reduced =
                imread_unicode(listed[static_cast<std::size_t>(k)], cv::IMREAD_REDUCED_COLOR_2);
            ASSERT_TRUE(reduced.has_value());
            EXPECT_EQ(reduced->type(), CV_8UC3);
            EXPECT_EQ(reduced->size(), cv::Size(60, 45));
            const auto time = read_capture_time(listed[static_cast<std::size_t>(k)]);
            if (r.times) {
                ASSERT_TRUE(time.has_value());
                // Frames are 40 ms apart and the tolerance is 1 ms, so the time of a neighbouring
                // frame would fail.
                EXPECT_NEAR(*time, kStartSeconds + 0.04 * k, 1e-3);
            } else {
                EXPECT_FALSE(time.has_value());
            }
        }
    }
}

// A recording written by another writer than the program's own (byte by byte from the format's
// description, flag 0 over little-endian samples) reads frame for frame, with its times.
TEST(SerFrameFile, RecordingOfAnotherWriterReadsAsWritten) {
    TempDir tmp;
    std::vector<cv::Mat> frames;
    std::vector<double> times;
    for (int k = 0; k < 3; ++k) {
        // The centre moves a whole pixel per frame, so frames taken in the wrong order would not
        // compare equal.
        frames.push_back(disc(40, 30, {18.0 + k, 15.0}, 9.0, 12, 1));
        times.push_back(kStartSeconds + 1.5 * k);
    }
    // The frames are handed over with 12-bit samples and the depth 12, so the reader has to scale
    // them up itself.
    synth::write_ser_recording(tmp / "other.ser", frames, 12, times);
    const auto listed = find_input_files(tmp.path());
    ASSERT_EQ(listed.size(), 3u);
    for (std::size_t k = 0; k < listed.size(); ++k) {
        SCOPED_TRACE(k);
        const auto full = imread_full_depth(listed[k]);
        ASSERT_TRUE(full.has_value());
        cv::Mat expected;
        // 16 is 2 to the power of 16 - 12, the factor that takes 12-bit samples to the full 16-bit
        // range.
        frames[k].convertTo(expected, CV_16U, 16.0);
        EXPECT_EQ(cv::norm(*full, expected, cv::NORM_INF), 0.0);
        const auto time = read_capture_time(listed[k]);
        ASSERT_TRUE(time.has_value());
        EXPECT_NEAR(*time, times[k], 1e-3);
    }
}

// The number after "#" counts only if it is a positive number and the file before it is a
// recording. Otherwise the whole name is taken as a file's name, and that file does not exist.
TEST(SerFrameFile, NamesThatAreNoFrameOfARecordingReadAsFiles) {
    TempDir tmp;
    Recording r;
    write_recording(tmp / "film.ser", r, 16, 12);
    struct Case {
        const char* name;
        std::string expected_start;
    };
    // Frame 4 of three gets its own message because the recording is there. For number 0, for "x"
    // and for a recording that is absent, the plain message about a missing file is expected.
    const std::vector<Case> cases = {
        {"film.ser#4", "SER-Datei hat kein Bild 4 (sie enthält 3 Bilder)"},
        {"other.ser#1", "Datei oder Ordner nicht vorhanden"},
        {"film.ser#0", "Datei oder Ordner nicht vorhanden"},
        {"film.ser#x", "Datei oder Ordner nicht vorhanden"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = message_of([&] { read_frame_bytes(tmp / c.name); });
        // Only the start is compared, as the message may go on after it; the full text is printed
        // on failure.
        EXPECT_EQ(message.substr(0, c.expected_start.size()), c.expected_start) << message;
    }
    // A whole recording is no single frame: reading it as one says how its frames are named.
    EXPECT_NE(message_of([&] { imread_unicode(tmp / "film.ser"); }).find("„Name#1“ bis „Name#3“"),
              std::string::npos);
}

// Runs the whole pipeline over a folder and returns the rows of its log, which the caller compares
// frame by frame.
std::vector<AlignmentLogRow> run_series(const fs::path& in, const fs::path& out, bool precise,
                                        OutputFormat format = OutputFormat::same) {
    PipelineOptions o;
    o.input_dir = in;
    o.output_dir = out;
    o.workers = 2;
    o.precise_limb = precise;
    o.target = "auto";
    o.output_format = format;
    const PipelineSummary s = run_pipeline(o);
    // EXPECT and not ASSERT, because an ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(s.n_ok, s.n_files);
    return read_alignment_log(s.csv_log);
}

// The same frames as a recording and as 16-bit TIFFs are found at the same centres. The recording's frames
// go out as one recording of its depth with their times, or as 16-bit TIFFs named after its frames when a
// format is chosen; either way each output keeps its frame's time.
TEST(SerRun, RecordingAlignsAsTheSameFramesAsTiffs) {
    struct Case {
        bool precise;
        OutputFormat format;
    };
    for (const Case c :
         {Case{false, OutputFormat::same}, Case{true, OutputFormat::same}, Case{false, OutputFormat::tiff}}) {
        SCOPED_TRACE(std::string(c.precise ? "precise limb, " : "default, ") +
                     std::string(output_format_text(c.format)));
        TempDir tmp;
        fs::create_directories(tmp / "ser");
        fs::create_directories(tmp / "tif");
        Recording r;
        // With 12 bits the depth of the output recording can be told from the 16-bit range the
        // frames are aligned in.
        r.bits = 12;
        r.frames = 6;
        const auto stored = write_recording(tmp / "ser" / "sun.ser", r, 160, 120);
        for (std::size_t k = 0; k < stored.size(); ++k) {
            cv::Mat sixteen;
            // The same factor of 16 that reading the recording applies, so both runs start from
            // equal samples and differences in the centres come from the container alone.
            stored[k].convertTo(sixteen, CV_16U, 16.0);
            // With six frames the numbers have one digit, so name order is frame order and row k
            // of both logs means the same picture.
            ASSERT_TRUE(cv::imwrite((tmp / "tif" / ("f" + std::to_string(k) + ".tif")).string(), sixteen));
        }
        const auto from_ser = run_series(tmp / "ser", tmp / "ser_out", c.precise, c.format);
        // The format chosen for the case is not passed on: the TIFF run is only the reference for
        // the centres.
        const auto from_tif = run_series(tmp / "tif", tmp / "tif_out", c.precise);
        ASSERT_EQ(from_ser.size(), stored.size());
        ASSERT_EQ(from_tif.size(), stored.size());
        for (std::size_t k = 0; k < stored.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(from_ser[k].source_file, "sun.ser#" + std::to_string(k + 1));
            // The bound of 0.02 pixels is far below the drift of 1.7 and 0.6 pixels per frame, so
            // rows paired wrongly would fail.
            EXPECT_NEAR(from_ser[k].used_cx_full, from_tif[k].used_cx_full, 0.02);
            EXPECT_NEAR(from_ser[k].used_cy_full, from_tif[k].used_cy_full, 0.02);
            const fs::path out = tmp / "ser_out" / from_ser[k].output_file;
            if (c.format == OutputFormat::same) {
                // The output recording holds the frames under the source's own name, so the log
                // names frame 1 as "sun.ser#1" and no file of that name exists.
                EXPECT_EQ(from_ser[k].output_file, "sun.ser#" + std::to_string(k + 1));
            } else {
                // As single files the outputs get the position in the series in front and the new
                // extension behind: frame 1 becomes "1_sun.ser#1.tif".
                EXPECT_EQ(from_ser[k].output_file,
                          std::to_string(k + 1) + "_sun.ser#" + std::to_string(k + 1) + ".tif");
                const cv::Mat written = cv::imread(out.string(), cv::IMREAD_UNCHANGED);
                EXPECT_EQ(written.type(), CV_16UC1);
            }
            // The frame's time goes with it, as a single picture's EXIF would.
            const auto time = read_capture_time(out);
            ASSERT_TRUE(time.has_value());
            EXPECT_NEAR(*time, kStartSeconds + 0.04 * static_cast<double>(k), 1e-3);
        }
        if (c.format == OutputFormat::same) {
            const auto written = detail::SerFile::open(tmp / "ser_out" / "sun.ser");
            EXPECT_EQ(written.frame_count(), r.frames);
            // The depth must be 12 again although the frames were read in the full 16-bit range.
            EXPECT_EQ(written.header().depth, 12);
            EXPECT_EQ(written.header().color, SerColor::mono);
            EXPECT_EQ(written.header().date_time_utc, detail::seconds_to_ser_ticks(kStartSeconds));
            // Counts the folder's entries. A single frame left beside the recording would raise
            // the number.
            EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "ser_out"), fs::directory_iterator()), 3)
                << "the recording, the log and the record";
        }
    }
}

TEST(SerRun, MissingFramesOfACutRecordingAreReportedTheRestAligned) {
    TempDir tmp;
    fs::create_directories(tmp / "in");
    Recording r;
    r.frames = 6;
    write_recording(tmp / "in" / "sun.ser", r, 160, 120);
    const auto size = fs::file_size(tmp / "in" / "sun.ser");
    // Counted from the end: 6 x 8 bytes of times, two frames of 19200 bytes, and 10 bytes more
    // that break the fourth frame. The header still claims six, so three frames are whole, the
    // fourth is named as missing, and the fifth and sixth are not listed.
    fs::resize_file(tmp / "in" / "sun.ser", size - 6 * 8 - 2 * 160 * 120 - 10);  // times and 2.x frames gone
    PipelineOptions o;
    o.input_dir = tmp / "in";
    o.output_dir = tmp / "out";
    o.workers = 2;
    const PipelineSummary s = run_pipeline(o);
    EXPECT_EQ(s.n_files, 4);  // three held, the first missing one named
    EXPECT_EQ(s.n_ok, 3);
    // The missing frame is reported as unreadable and does not stop the run.
    ASSERT_EQ(s.unreadable.size(), 1u);
    EXPECT_NE(s.unreadable[0].reason.find("Bild 4 von 6 fehlt"), std::string::npos) << s.unreadable[0].reason;
}

// A cube of `planes` 16-bit pictures of a drifting disc (BZERO 32768), shown as viewers show FITS.
Bytes disc_cube(int width, int height, int planes, int declared = 0) {
    using namespace fits_fixtures;
    // Samples in file order: plane after plane, row after row. `declared` lets the header claim
    // more planes than are held; 0 means the true number.
    std::vector<double> stored;
    for (int k = 0; k < planes; ++k)
        for (int row = 0; row < height; ++row) {
            // FITS stores the bottom row first. With height 120, row 0 of the file is y = 119 of
            // the picture, so the centre below is given in coordinates as displayed, from the top.
            const int y = height - 1 - row;
            for (int x = 0; x < width; ++x) {
                const double d = std::hypot(x - (50.0 + 1.7 * k), y - (44.0 - 0.6 * k)) - 22.0;
                // The picture's values run from about 2000 to 40000, beyond signed 16 bits. Minus
                // 32768 they become about -30768 to 7232 and fit; the BZERO card tells readers to
                // add the offset back.
                stored.push_back(std::round(2000 + 38000 / (1.0 + std::exp(d / 0.8))) - 32768);
            }
        }
    auto cards = image_cards(16, {width, height, declared > 0 ? declared : planes});
    cards.push_back(card("BZERO", "32768"));
    cards.push_back(text_card("DATE-OBS", "2024-04-08T18:01:02"));
    // Carried along so that the run's test can see whether the cards of the cube reach its single
    // pictures.
    cards.push_back(text_card("OBJECT", "Sonne"));
    return fits_bytes(cards, samples(16, stored));
}

TEST(FitsCubeListing, CubeIsListedPictureByPictureOtherFitsAsThemselves) {
    using namespace fits_fixtures;
    TempDir tmp;
    write_bytes(tmp / "cube.fits", disc_cube(16, 12, 4));
    // A third axis of 3 means the colour planes of one picture, so this file is listed once under
    // its own name, as is the file with a third axis of 1.
    write_bytes(tmp / "colour.fits", fits_bytes(image_cards(8, {2, 2, 3}), Bytes(12, 9)));
    write_bytes(tmp / "mono.fit", fits_bytes(image_cards(8, {2, 2}), Bytes(4, 9)));
    write_bytes(tmp / "one.fts", fits_bytes(image_cards(8, {2, 2, 1}), Bytes(4, 9)));
    Bytes cut = disc_cube(16, 12, 2, 12);  // declares 12 planes, holds 2
    // Keeps the header block of 2880 bytes and two planes of 16 x 12 samples at 2 bytes, 768 bytes
    // in all. Nothing that could count as part of a third plane remains, and the numbers are
    // padded to the two digits of 12.
    cut.resize(2880 + 2 * 16 * 12 * 2);
    write_bytes(tmp / "short.fits", cut);
    write_bytes(tmp / "no_end.fits", fits_bytes(image_cards(8, {2, 2, 5}), Bytes(20, 9), false));
    // A file that cannot be split into pictures is not dropped from the list: "no_end.fits" keeps
    // its own name, and the failure shows only when it is read.
    EXPECT_EQ(find_input_files(tmp.path()),
              paths(tmp.path(),
                    {"colour.fits", "cube.fits#1", "cube.fits#2", "cube.fits#3", "cube.fits#4", "mono.fit",
                     "no_end.fits", "one.fts", "short.fits#01", "short.fits#02", "short.fits#03"}));
    EXPECT_EQ(
        message_of([&] { read_frame_bytes(tmp / "short.fits#03"); }),
        "FITS-Datei unvollständig: Bild 3 von 12 fehlt, die Datei endet nach 2 vollständigen Bildern: " +
            path_text(tmp / "short.fits"));
    EXPECT_NE(message_of([&] { imread_unicode(tmp / "no_end.fits"); }), "");
}

// Each picture read alone is the picture the whole cube gives, for every sample type, without the cube's
// start time (which is not this picture's).
TEST(FitsCubeFrame, PictureReadsAsTheWholeCubeGivesIt) {
    using namespace fits_fixtures;
    // Positive values are integer samples, negative ones floating point.
    for (const int bitpix : {8, 16, 32, -32, -64}) {
        SCOPED_TRACE(bitpix);
        TempDir tmp;
        std::vector<double> values;
        // Plane k holds 10k to 10k + 5, so plane 2 has 20 to 25 and no two planes share a value; a
        // wrong offset into the cube would show. The largest, 45, fits 8 bits, and 0.25 is exact
        // in binary, so floating-point samples can be compared for equality.
        for (int k = 0; k < 5; ++k)
            for (int i = 0; i < 6; ++i) values.push_back(10.0 * k + i + (bitpix < 0 ? 0.25 : 0.0));
        auto cards = image_cards(bitpix, {3, 2, 5});
        cards.push_back(text_card("DATE-OBS", "2024-04-08T18:01:02"));
        const Bytes bytes = fits_bytes(cards, samples(bitpix, values));
        write_bytes(tmp / "c.fits", bytes);
        const auto whole = detail::FitsFile::from_bytes(bytes, "c.fits");
        for (int k = 0; k < 5; ++k) {
            SCOPED_TRACE(k);
            const fs::path frame = tmp / ("c.fits#" + std::to_string(k + 1));
            // The bytes of one frame must be a complete FITS file by themselves, with a header
            // that declares one picture.
            const auto alone = detail::FitsFile::from_bytes(read_frame_bytes(frame), frame);
            ASSERT_EQ(alone.frame_count(), 1);
            const cv::Mat a = alone.read_frame(0);
            const cv::Mat b = whole.read_frame(k);
            // Must hold before the next step, since cv::norm cannot compare matrices of different
            // types.
            ASSERT_EQ(a.type(), b.type());
            EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
            EXPECT_FALSE(read_capture_time(frame).has_value());
        }
    }
}

TEST(FitsCubeRun, CubeIsAlignedIntoFitsOfItsPictures) {
    TempDir tmp;
    fs::create_directories(tmp / "in");
    constexpr int kPlanes = 5;
    write_bytes(tmp / "in" / "sun.fits", disc_cube(160, 120, kPlanes));
    PipelineOptions o;
    o.input_dir = tmp / "in";
    o.output_dir = tmp / "out";
    o.workers = 2;
    o.target = "auto";
    const PipelineSummary s = run_pipeline(o);
    // An ASSERT, because the loop below indexes the log by plane number.
    ASSERT_EQ(s.n_ok, kPlanes);
    const auto log = read_alignment_log(s.csv_log);
    ASSERT_EQ(log.size(), static_cast<std::size_t>(kPlanes));
    std::vector<cv::Point2d> centres;
    for (int k = 0; k < kPlanes; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(log[static_cast<std::size_t>(k)].source_file, "sun.fits#" + std::to_string(k + 1));
        const std::string name = std::to_string(k + 1) + "_sun.fits#" + std::to_string(k + 1) + ".fits";
        EXPECT_EQ(log[static_cast<std::size_t>(k)].output_file, name);
        const auto out = detail::FitsFile::open(tmp / "out" / name);
        // keyword() gives the value as it stands on the card: in quotes, and filled with blanks to
        // eight characters.
        EXPECT_EQ(out.keyword("OBJECT"), "'Sonne   '");
        EXPECT_TRUE(out.keyword("LUMDX").has_value());
        const cv::Mat picture = out.read_frame(0);
        ASSERT_EQ(picture.type(), CV_16UC1);
        cv::Mat mask;
        // The output has its physical values again, about 2000 for the sky and 40000 for the disc.
        // 20000 lies close to the middle, so the mask ends near the limb.
        cv::threshold(picture, mask, 20000, 1, cv::THRESH_BINARY);
        const cv::Moments m = cv::moments(mask, true);
        // The mask's centre of area serves as a measurement of the disc that does not rely on the
        // pipeline's own log.
        centres.emplace_back(m.m10 / m.m00, m.m01 / m.m00);
    }
    for (const auto& c : centres) {
        // All discs must lie where the first one does. Unaligned, the fifth would be 4 x 1.7 = 6.8
        // pixels away in x and 2.4 in y.
        EXPECT_NEAR(c.x, centres[0].x, 0.2);
        EXPECT_NEAR(c.y, centres[0].y, 0.2);
    }
}

TEST(OtherKinds, LineNamesWhatTheDefaultListingPassedOver) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        // Empty when nothing worth mentioning was passed over. A text file does not count as such.
        std::optional<std::string> line;
    };
    const std::vector<Case> cases = {
        {"only ordinary frames", {"a.jpg", "b.jpg", "notes.txt"}, std::nullopt},
        {"beside ordinary frames",
         {"a.jpg", "b.CR2", "c.nef", "d.ser", "timelapse.mp4"},
         "  Hinweis: In diesem Ordner bleiben unberücksichtigt: 2 Kamera-RAW-Dateien, 1 SER-Datei, 1 Video. "
         "Wählen lassen sie sich mit eigenen Dateimustern (z.B. --patterns '*.cr2') oder in einem eigenen "
         "Ordner."},
        {"a recording alone is listed, its film is not",
         {"film.ser", "film.mov"},
         "  Hinweis: In diesem Ordner bleiben unberücksichtigt: 1 Video. Wählen lassen sie sich mit eigenen "
         "Dateimustern (z.B. --patterns '*.mp4') oder in einem eigenen Ordner."},
        {"RAW and FITS alone are all listed", {"a.cr2", "b.fits"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        for (const auto& f : c.files) {
            // This name needs a real recording, because it is to be listed by its frames. The
            // other files are recognised by their extension, in upper or lower case, so filler
            // bytes will do.
            if (f == "film.ser") {
                write_recording(tmp / f, Recording{}, 16, 12);
            } else {
                write_bytes(tmp / f, Bytes(100, 1));
            }
        }
        // The line depends on both the folder and what was listed from it, so the real listing is
        // passed in and not a made-up one.
        EXPECT_EQ(detail::other_kinds_line(tmp.path(), find_input_files(tmp.path())), c.line);
    }
}

TEST(TimeSources, LineNamesEachSourceThatOccurred) {
    using detail::TimeSource;
    // An empty source stands for a picture without a time. The mixed case counts the SER stamp
    // first and EXIF last, yet the line begins with EXIF: its order is fixed and does not follow
    // the order of counting.
    const std::vector<std::pair<std::vector<std::optional<TimeSource>>, std::optional<std::string>>> cases = {
        {{}, std::nullopt},
        {{TimeSource::exif, TimeSource::exif}, "  Aufnahmezeiten: 2 aus EXIF"},
        {{TimeSource::ser_stamp, std::nullopt, TimeSource::fits_date_obs, TimeSource::exif},
         "  Aufnahmezeiten: 1 aus EXIF, 1 aus FITS DATE-OBS, 1 aus SER-Zeitstempeln, 1 Bild ohne "
         "Aufnahmezeit"},
        {{std::nullopt, std::nullopt}, "  Aufnahmezeiten: 2 Bilder ohne Aufnahmezeit"},
    };
    for (const auto& [sources, line] : cases) {
        detail::TimeSourceTally tally;
        for (const auto& source : sources) tally.count(source);
        // An empty tally gives no line at all, and a single picture takes the singular "Bild".
        EXPECT_EQ(detail::time_sources_line(tally), line);
    }
}

// A recording's own times turn its frames: the run says once where the times came from.
TEST(SerRun, RecordingTimesServeTheTurnAndAreNamedOnce) {
    TempDir tmp;
    fs::create_directories(tmp / "in");
    Recording r;
    r.frames = 4;
    write_recording(tmp / "in" / "sun.ser", r, 160, 120);
    PipelineOptions o;
    o.input_dir = tmp / "in";
    o.output_dir = tmp / "out";
    o.workers = 2;
    // Turning the frames needs their times and a place on Earth, so this run has to use the
    // recording's stamps.
    o.derotate = rotation::Derotate::sky;
    o.location = rotation::Observer{20.0, -155.0};  // the sun is up there at the recording's time
    std::vector<std::string> lines;
    o.log_cb = [&](const std::string& line) { lines.push_back(line); };
    const PipelineSummary s = run_pipeline(o);
    EXPECT_EQ(s.n_ok, 4);
    // Whole lines are compared, so a second mention or a different count of times would both fail.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "  Aufnahmezeiten: 4 aus SER-Zeitstempeln"), 1);
}

// A recording swapped for a pipe (or a link to one) once its frames are listed: every frame is refused as
// no regular file, none is waited for, and the run ends by itself.
TEST(SerRun, RecordingSwappedForAPipeNeverHoldsTheRun) {
    for (const bool as_link : {false, true}) {
        SCOPED_TRACE(as_link ? "link to a pipe" : "pipe");
        TempDir tmp;
        fs::create_directories(tmp / "in");
        Recording r;
        r.frames = 4;
        write_recording(tmp / "in" / "sun.ser", r, 160, 120);
        PipelineOptions o;
        o.input_dir = tmp / "in";
        o.output_dir = tmp / "out";
        o.workers = 2;
        std::vector<std::string> lines;
        // The swap happens inside the log callback, at the line that reports what was found. By
        // then the four names are listed, but the run goes on to open a path that has become
        // something else.
        o.log_cb = [&](const std::string& line) {
            lines.push_back(line);
            // True for lines that do not begin with this word; rfind with position 0 looks only at
            // the start.
            if (line.rfind("Gefunden:", 0) != 0) return;
            fs::remove(tmp / "in" / "sun.ser");
            // For the link the pipe lies outside the input folder and the link takes the
            // recording's name; otherwise the pipe takes that name itself. Nobody writes to the
            // pipe, so an ordinary blocking open for reading would wait without end.
            const fs::path pipe = as_link ? tmp / "pipe" : tmp / "in" / "sun.ser";
            ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
            if (as_link) fs::create_symlink(pipe, tmp / "in" / "sun.ser");
        };
        EXPECT_EQ(
            message_of([&] { run_pipeline(o); }),
            "Keines der 4 Bilder konnte gelesen werden (beschädigt oder kein unterstütztes Bildformat).");
        const auto refused = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("keine gewöhnliche Datei") != std::string::npos;
        });
        // One refusal for each listed frame: the first failure does not stand for the others.
        EXPECT_EQ(refused, 4);
    }
}

// The decode budget is told what a recording's frame or a FITS holds, as it is for the other formats.
TEST(AstroHeader, SizeOfSerFramesAndFitsImagesIsKnownBeforeTheDecode) {
    using namespace fits_fixtures;
    TempDir tmp;
    Recording grey;
    grey.bits = 12;
    write_recording(tmp / "grey.ser", grey, 120, 90);
    Recording colour;
    colour.color = SerColor::rgb;
    write_recording(tmp / "colour.ser", colour, 40, 30);
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<std::array<int, 4>> expected;  // width, height, bits, channels
    };
    // The bits are those of the word in memory, so a 12-bit recording counts 16. That is what the
    // decoded picture takes up: 120 x 90 samples at 2 bytes for the first case.
    const std::vector<Case> cases = {
        {"12-bit grey recording", read_frame_bytes(tmp / "grey.ser#1"), std::array{120, 90, 16, 1}},
        {"8-bit RGB recording", read_frame_bytes(tmp / "colour.ser#2"), std::array{40, 30, 8, 3}},
        {"16-bit colour FITS", fits_bytes(image_cards(16, {7, 5, 3}), Bytes(7 * 5 * 3 * 2, 0)),
         std::array{7, 5, 16, 3}},
        {"no such file", Bytes(3000, 'x'), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Works on the bytes alone, without decoding them, and gives an empty result for bytes
        // that are neither kind.
        const auto header = detail::astro_image_header(c.bytes);
        ASSERT_EQ(header.has_value(), c.expected.has_value());
        if (!header) continue;
        // The four values are compared as one array. The outer parentheses are needed because the
        // macro would otherwise split its arguments at the commas inside the braces.
        EXPECT_EQ((std::array{static_cast<int>(header->width), static_cast<int>(header->height),
                              header->bits_per_sample, header->channels}),
                  *c.expected);
    }
}

}  // namespace
}  // namespace sun_align
