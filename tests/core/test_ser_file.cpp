// SER videos: every colour layout and depth written and read back sample for sample, the two byte-order
// habits of capture programs told apart by the data, mosaics demosaiced to the right colours, per-frame
// times, and hostile or cut-short files refused in German without a crash or a hang.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "error_message.hpp"
#include "formats/ser_file.hpp"
#include "formats/ser_sample_order.hpp"
#include "formats/ser_writer.hpp"
#include "frame_fixtures.hpp"
#include "sun_align/errors.hpp"
#include "sun_align/text_format.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using namespace sun_align::detail;
using frame_fixtures::Bytes;
using frame_fixtures::read_bytes;
using frame_fixtures::write_bytes;

namespace {

// A bright blurred disc on a dark sky with a little seeded noise: smooth like a real frame, its samples
// within `bits` bits. `shift` moves the disc so that frames of a series differ.
cv::Mat disc_frame(int width, int height, int bits, int channels, int shift, unsigned seed) {
    // The largest sample, 4095 for 12 bits. The sky lies at 5 % of it and the disc at 60, 70 and
    // 80 % in channels 0, 1 and 2, so exchanged channels show up, and the noise of 0.2 % stays
    // clear of both ends of the range.
    const double full = (1 << bits) - 1;
    cv::Mat f(height, width, CV_32FC(channels), cv::Scalar::all(0.05 * full));
    cv::Scalar bright;
    for (int c = 0; c < channels; ++c) bright[c] = full * (0.6 + 0.1 * c);
    cv::circle(f, {width / 2 + shift, height / 2}, std::min(width, height) / 3, bright, -1, cv::LINE_AA);
    cv::GaussianBlur(f, f, {5, 5}, 1.5);
    cv::Mat noise(f.size(), f.type());
    cv::RNG rng(seed);
    rng.fill(noise, cv::RNG::NORMAL, 0, 0.002 * full);
    f += noise;
    cv::Mat out;
    // Only the container changes, the values aren't scaled: a 12-bit frame sits in 16-bit samples
    // that still end at 4095. That spare room is what the reader can use to tell the byte orders
    // apart.
    f.convertTo(out, bits > 8 ? CV_16U : CV_8U);
    return out;
}

// Leaves little_endian at its default; tests that care about the flag set it themselves.
SerHeader header_for(SerColor color, int bits, int width, int height) {
    SerHeader h;
    h.color = color;
    h.depth = bits;
    h.width = width;
    h.height = height;
    h.observer = "Beobachterin";
    h.telescope = "Refraktor 80/480";
    h.date_time_utc = seconds_to_ser_ticks(1'700'000'000.0);
    // A tick is 100 ns, so 36,000,000,000 ticks are 3600 s: the local time runs one hour ahead of
    // UTC, and a reader that mixes up the two fields is noticed.
    h.date_time = h.date_time_utc + 36'000'000'000;
    return h;
}

// The order of the samples is passed apart from the header, so a file can be written whose flag
// contradicts its data. times is either empty or holds one entry for each frame, as it is indexed
// without a check.
void write_ser(const fs::path& path, const SerHeader& header, const std::vector<cv::Mat>& frames,
               std::endian order = std::endian::little, const std::vector<std::int64_t>& times = {}) {
    SerWriter writer(path, header, order);
    for (std::size_t i = 0; i < frames.size(); ++i)
        writer.add_frame(frames[i], times.empty() ? std::nullopt : std::optional(times[i]));
    // Without this call nothing appears at the path, and the next open would find no file or an
    // older one.
    writer.finish();
}

// Size and type are compared first because cv::norm throws on pictures that don't match. A largest
// difference of 0 means every sample is identical.
bool same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

struct LayoutCase {
    const char* name;
    SerColor color;
    int bits;
    std::endian order;  // how the samples are written
    std::int32_t flag;  // what the header says about it
};

// Both habits for two-byte samples: the flag set as the format was described, and 0 over the same data.
constexpr LayoutCase kLayouts[] = {
    {"grey 8 bit", SerColor::mono, 8, std::endian::little, 0},
    {"grey 16 bit, little-endian flagged 1", SerColor::mono, 16, std::endian::little, 1},
    {"grey 16 bit, little-endian flagged 0", SerColor::mono, 16, std::endian::little, 0},
    {"grey 16 bit, big-endian flagged 0", SerColor::mono, 16, std::endian::big, 0},
    {"grey 12 bit, big-endian flagged 1", SerColor::mono, 12, std::endian::big, 1},
    {"grey 12 bit, little-endian flagged 0", SerColor::mono, 12, std::endian::little, 0},
    {"RGB 8 bit", SerColor::rgb, 8, std::endian::little, 0},
    {"RGB 16 bit, big-endian flagged 1", SerColor::rgb, 16, std::endian::big, 1},
    {"BGR 16 bit, little-endian flagged 0", SerColor::bgr, 16, std::endian::little, 0},
    {"RGGB mosaic 8 bit", SerColor::bayer_rggb, 8, std::endian::little, 0},
    {"GBRG mosaic 14 bit, little-endian flagged 0", SerColor::bayer_gbrg, 14, std::endian::little, 0},
};

// Writes three differing frames for each layout and reads them back unconverted. Because the
// frames differ, an error in the frame offset can't go unnoticed.
TEST(SerFile, EveryLayoutRoundTripsSampleForSample) {
    TempDir tmp;
    for (const auto& c : kLayouts) {
        SCOPED_TRACE(c.name);
        // A mosaic stores one sample per pixel, like grey; its colours arise only when it is
        // demosaiced.
        const int channels = c.color == SerColor::rgb || c.color == SerColor::bgr ? 3 : 1;
        SerHeader header = header_for(c.color, c.bits, 64, 48);
        // The header gets the case's flag while the samples are written in c.order. The two may
        // disagree, and the reader is still expected to report c.order.
        header.little_endian = c.flag;
        std::vector<cv::Mat> frames;
        for (int k = 0; k < 3; ++k)
            frames.push_back(disc_frame(64, 48, c.bits, channels, 3 * k, 7u + static_cast<unsigned>(k)));
        const fs::path path = tmp / "video.ser";
        write_ser(path, header, frames, c.order);
        // 178 bytes of header, then the bare frames and no list of times. For 8-bit grey that is
        // 178 + 3 × 3072 = 9394 bytes, for 16-bit RGB 178 + 3 × 18432 = 55474.
        EXPECT_EQ(fs::file_size(path), 178 + 3 * frames[0].total() * frames[0].elemSize());

        const SerFile ser = SerFile::open(path);
        EXPECT_EQ(ser.frame_count(), 3);
        EXPECT_EQ(ser.frames_present(), 3);
        EXPECT_EQ(ser.header().width, 64);
        EXPECT_EQ(ser.header().height, 48);
        EXPECT_EQ(ser.header().depth, c.bits);
        EXPECT_EQ(ser.header().color, c.color);
        EXPECT_EQ(ser.header().observer, "Beobachterin");
        EXPECT_EQ(ser.header().telescope, "Refraktor 80/480");
        EXPECT_EQ(ser.header().date_time, header.date_time);
        // Samples of one byte have no byte order, so there is nothing to compare for the 8-bit
        // layouts.
        if (c.bits > 8) {
            EXPECT_EQ(ser.sample_order(), c.order);
        }
        for (std::size_t k = 0; k < frames.size(); ++k)
            EXPECT_TRUE(same(ser.read_stored(static_cast<int>(k)), frames[k])) << "frame " << k;
    }
}

TEST(SerFile, PictureComesAsBgr) {
    TempDir tmp;
    cv::Mat rgb(2, 2, CV_16UC3, cv::Scalar(1000, 2000, 3000));  // stored order R, G, B
    // The same stored samples are written under both colour names. Only the header decides whether
    // the outer channels are exchanged: 1000, 2000, 3000 comes back reversed for rgb and as it is
    // for bgr.
    for (const SerColor color : {SerColor::rgb, SerColor::bgr}) {
        write_ser(tmp / "c.ser", header_for(color, 16, 2, 2), {rgb});
        const cv::Mat picture = SerFile::open(tmp / "c.ser").read_frame(0);
        ASSERT_EQ(picture.type(), CV_16UC3);
        const auto px = picture.at<cv::Vec3w>(1, 1);
        const bool swapped = color == SerColor::rgb;
        EXPECT_EQ(px[0], swapped ? 3000 : 1000);
        EXPECT_EQ(px[2], swapped ? 1000 : 3000);
    }
}

struct MosaicCase {
    SerColor color;
    const char* top_left_square;  // channel letters of the 2×2 square at (0,0), row by row
};

constexpr MosaicCase kMosaics[] = {
    {SerColor::bayer_rggb, "RGGB"},
    {SerColor::bayer_grbg, "GRBG"},
    {SerColor::bayer_gbrg, "GBRG"},
    {SerColor::bayer_bggr, "BGGR"},
};

// The sensor's samples of a BGR picture: each pixel keeps the one channel its filter lets through.
cv::Mat mosaic_of(const cv::Mat& bgr, const char* square) {
    cv::Mat raw(bgr.size(), CV_8UC1);
    for (int y = 0; y < bgr.rows; ++y)
        for (int x = 0; x < bgr.cols; ++x) {
            // The parity of row and column picks the letter. The pixel at x = 3, y = 2 gives 2 × 0
            // + 1 = 1, the second letter, which is G in "RGGB".
            const char filter = square[2 * (y % 2) + (x % 2)];
            // Channel numbers follow OpenCV's order: blue 0, green 1, red 2.
            const int channel = filter == 'B' ? 0 : filter == 'G' ? 1 : 2;
            raw.at<uchar>(y, x) = bgr.at<cv::Vec3b>(y, x)[channel];
        }
    return raw;
}

// The known picture is reduced to a mosaic, written under the matching colour name and read back
// through read_frame, which has to restore the three patches for each of the four patterns.
TEST(SerFile, MosaicIsDemosaicedToTheColoursShot) {
    // Three wide patches, pure red, green and blue: a wrongly named mosaic swaps red and blue.
    cv::Mat scene(24, 60, CV_8UC3, cv::Scalar(0, 0, 0));
    // The colours are given as B, G, R, so this first patch is the red one.
    scene(cv::Rect(0, 0, 20, 24)).setTo(cv::Scalar(0, 0, 200));
    scene(cv::Rect(20, 0, 20, 24)).setTo(cv::Scalar(0, 200, 0));
    scene(cv::Rect(40, 0, 20, 24)).setTo(cv::Scalar(200, 0, 0));
    TempDir tmp;
    for (const auto& c : kMosaics) {
        SCOPED_TRACE(c.top_left_square);
        write_ser(tmp / "m.ser", header_for(c.color, 8, 60, 24), {mosaic_of(scene, c.top_left_square)});
        const cv::Mat picture = SerFile::open(tmp / "m.ser").read_frame(0);
        ASSERT_EQ(picture.type(), CV_8UC3);
        // The middle column of each 20-pixel patch, on the middle row. Demosaicing mixes
        // neighbouring pixels, so near a patch border the colours would blend and miss the
        // tolerance of 2.
        for (const int x : {10, 30, 50}) {
            const auto got = picture.at<cv::Vec3b>(12, x);
            const auto want = scene.at<cv::Vec3b>(12, x);
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(got[ch], want[ch], 2) << "x " << x << " channel " << ch;
        }
    }
}

struct OrderCase {
    const char* name;
    // The samples as they are meant; the test splits them into bytes in both orders.
    std::vector<std::uint16_t> values;
    int depth;
    std::int32_t flag;
};

// Each case is written in both byte orders under the same flag, so the flag can fit only one of
// them. The answer has to follow the data both times.
TEST(SerSampleOrder, DataDecidesAndTheFlagOnlyBreaksTies) {
    // Swapped, the 12-bit sample 4000 (0x0FA0) reads as 0xA00F = 40975, far above 4095. In the
    // dark frame the swapped values still fit 16 bits, but neighbours 12 and 11 become 3072 and
    // 2816: a step of 1 turns into one of 256.
    const std::vector<OrderCase> cases = {
        // 12-bit samples read the wrong way round exceed 12 bits.
        {"12 bit", {4095, 4000, 3000, 17, 256, 1}, 12, 0},
        // A dark 16-bit frame: all samples fit either way, the right reading is the smooth one.
        {"dark 16 bit", {10, 12, 11, 13, 12, 14, 13}, 16, 0},
        {"bright 16 bit", {60000, 60010, 60005, 59990, 60020}, 16, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::endian order : {std::endian::little, std::endian::big}) {
            Bytes bytes;
            for (const std::uint16_t v : c.values) {
                // For 4000 the low byte is 0xA0 and the high byte 0x0F; little-endian puts 0xA0
                // first.
                const auto lo = static_cast<unsigned char>(v & 0xFF), hi = static_cast<unsigned char>(v >> 8);
                bytes.push_back(order == std::endian::little ? lo : hi);
                bytes.push_back(order == std::endian::little ? hi : lo);
            }
            EXPECT_EQ(ser_sample_order(bytes, c.depth, 1, c.flag), order);
        }
    }
    // One colour over the whole frame: each plane is flat, the planes of a pixel lie close.
    const Bytes one_colour = {0xE8, 0x03, 0xD0, 0x07, 0xB8, 0x0B, 0xE8, 0x03, 0xD0, 0x07, 0xB8, 0x0B};
    // Read correctly, the planes are 1000, 2000 and 3000, so 1000 apart. Swapped they are 59395,
    // 53255 and 47115, so 6140 apart. The flag 0 would mean big-endian in a tie, so this answer
    // comes from the data.
    EXPECT_EQ(ser_sample_order(one_colour, 16, 3, 0), std::endian::little);
    // A flat frame reads the same either way; the flag is taken as the format describes it.
    const Bytes flat(64, 0x11);
    // Each sample is 0x1111, which is its own byte swap, so here the flag alone decides.
    EXPECT_EQ(ser_sample_order(flat, 16, 1, 1), std::endian::little);
    EXPECT_EQ(ser_sample_order(flat, 16, 1, 0), std::endian::big);
}

TEST(SerFile, FrameTimesComeFromTheFileOrFromStartAndRate) {
    TempDir tmp;
    const SerHeader header = header_for(SerColor::mono, 8, 8, 8);
    const std::vector<cv::Mat> frames(3, cv::Mat(8, 8, CV_8UC1, cv::Scalar(40)));
    const std::int64_t start = header.date_time_utc;
    // Doubles near 1.7e9 lie about 2.4e-7 apart, so this tolerance accepts nothing but the exact
    // value. The expected times end in .0 or .5, which a double holds exactly.
    constexpr double kTickS = 1e-7;  // one tick; the seconds come from whole and partial ticks

    write_ser(tmp / "timed.ser", header, frames, std::endian::little,
              {start, start + 5'000'000, start + 20'000'000});
    const SerFile timed = SerFile::open(tmp / "timed.ser");
    // The stored times lie 0, 0.5 and 2 s after the start. At the given 30 frames per second frame
    // 2 would come after only 0.067 s, so the 2 s show that stored times win over the rate.
    const auto t2 = timed.frame_time(2, 30.0);
    ASSERT_TRUE(t2);
    EXPECT_EQ(t2->source, FrameTimeSource::stored);
    EXPECT_NEAR(t2->seconds, 1'700'000'002.0, kTickS);
    EXPECT_NEAR(timed.frame_time(1)->seconds, 1'700'000'000.5, kTickS);
    // Index 3 is one past the last of the three frames, and the answer is an empty result, not an
    // exception.
    EXPECT_FALSE(timed.frame_time(3));

    // Times that run backwards are no clock's: the start and the given rate are used instead.
    write_ser(tmp / "backwards.ser", header, frames, std::endian::little, {start, start - 1, start + 1});
    write_ser(tmp / "untimed.ser", header, frames);
    for (const char* name : {"backwards.ser", "untimed.ser"}) {
        SCOPED_TRACE(name);
        const SerFile ser = SerFile::open(tmp / name);
        // Frame 2 at 4 frames per second lies 2 / 4 = 0.5 s after the start.
        const auto t = ser.frame_time(2, 4.0);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->source, FrameTimeSource::start_and_rate);
        EXPECT_NEAR(t->seconds, 1'700'000'000.5, kTickS);
        EXPECT_FALSE(ser.frame_time(2));  // no rate given
        // A rate of 0 counts as no rate; dividing by it would put the frame at an infinite time.
        EXPECT_FALSE(ser.frame_time(2, 0.0));
    }

    // Only the UTC start is cleared, the local one stays set. The empty result shows that the
    // local time isn't used in its place, even though a rate is given.
    SerHeader no_start = header;
    no_start.date_time_utc = 0;
    write_ser(tmp / "nostart.ser", no_start, frames);
    EXPECT_FALSE(SerFile::open(tmp / "nostart.ser").frame_time(1, 25.0));
}

TEST(SerFile, CutShortFileKeepsTheFramesItHolds) {
    TempDir tmp;
    const fs::path path = tmp / "cut.ser";
    std::vector<cv::Mat> frames;
    // Each frame takes 16 × 8 pixels × 2 bytes = 256 bytes, the unit of the cut below.
    for (int k = 0; k < 4; ++k) frames.push_back(disc_frame(16, 8, 16, 1, k, 3u + static_cast<unsigned>(k)));
    write_ser(path, header_for(SerColor::mono, 16, 16, 8), frames, std::endian::little, {1, 2, 3, 4});
    Bytes bytes = read_bytes(path);
    bytes.resize(178 + 2 * 256 + 100);  // two whole frames and 100 bytes of the third; the times are gone
    write_bytes(path, bytes);

    const SerFile ser = SerFile::open(path);
    // frame_count repeats what the header declares, frames_present is what the file's length
    // really holds.
    EXPECT_EQ(ser.frame_count(), 4);
    EXPECT_EQ(ser.frames_present(), 2);
    EXPECT_TRUE(same(ser.read_stored(1), frames[1]));
    const std::string where = sun_align::path_text(path);
    // Messages count frames from 1, so index 2 is "Bild 3". An index within the declared count but
    // past the cut is reported as missing data, while 4 and -1 are outside the count and get
    // another message.
    EXPECT_EQ(message_of([&] { ser.read_frame(2); }),
              "SER-Datei unvollständig: Bild 3 von 4 fehlt, die Datei endet nach 2 vollständigen Bildern: " +
                  where);
    EXPECT_EQ(message_of([&] { ser.read_frame(4); }),
              "SER-Datei hat kein Bild 5 (sie enthält 4 Bilder): " + where);
    EXPECT_EQ(message_of([&] { ser.read_frame(-1); }),
              "SER-Datei hat kein Bild 0 (sie enthält 4 Bilder): " + where);
}

// Stores the value low byte first, whatever the machine's own order. Going through uint32_t makes
// the shift of a negative number plain: -8 becomes F8 FF FF FF. There is no range check, so at + 4
// must not exceed the buffer's size.
void put_i32(Bytes& b, std::size_t at, std::int32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] =
            static_cast<unsigned char>(static_cast<std::uint32_t>(v) >> (8 * i));
}

struct HostileCase {
    const char* name;
    // Changes a fresh copy of a valid file in place; it may also shorten it.
    std::function<void(Bytes&)> damage;
    const char* message;  // followed by ": " and the path
};

TEST(SerFile, HostileHeadersAreRefusedInGerman) {
    // Byte offsets of the header's fields, not sizes: kWidth is where the width is stored.
    constexpr std::size_t kColor = 18, kWidth = 26, kHeight = 30, kDepth = 34, kCount = 38;
    // Each case damages only what its name says, so the rest of the message shows the valid file's
    // values: 16 × 8 pixels at 16 bits. The frame above 1 GiB has 16384 × 16384 pixels with three
    // channels of 2 bytes, which is 1536 MiB.
    const std::vector<HostileCase> cases = {
        {"truncated header", [](Bytes& b) { b.resize(100); },
         "SER-Datei unvollständig: der Kopf hat 100 von 178 Bytes"},
        {"empty file", [](Bytes& b) { b.clear(); }, "SER-Datei unvollständig: der Kopf hat 0 von 178 Bytes"},
        {"other identifier", [](Bytes& b) { b[0] = 'X'; },
         "Keine SER-Datei (die Kennung LUCAM-RECORDER fehlt am Anfang)"},
        {"depth 0", [&](Bytes& b) { put_i32(b, kDepth, 0); },
         "SER-Datei mit ungültiger Bittiefe 0 (erlaubt sind 1 bis 16 Bit)"},
        {"depth 17", [&](Bytes& b) { put_i32(b, kDepth, 17); },
         "SER-Datei mit ungültiger Bittiefe 17 (erlaubt sind 1 bis 16 Bit)"},
        {"depth 32", [&](Bytes& b) { put_i32(b, kDepth, 32); },
         "SER-Datei mit ungültiger Bittiefe 32 (erlaubt sind 1 bis 16 Bit)"},
        {"zero width", [&](Bytes& b) { put_i32(b, kWidth, 0); },
         "SER-Datei mit ungültiger Bildgröße 0 × 8 Pixel"},
        {"negative height", [&](Bytes& b) { put_i32(b, kHeight, -8); },
         "SER-Datei mit ungültiger Bildgröße 16 × -8 Pixel"},
        {"absurd size",
         [&](Bytes& b) { put_i32(b, kWidth, 2'000'000'000), put_i32(b, kHeight, 2'000'000'000); },
         "SER-Bilder zu groß (2000000000 × 2000000000 Pixel)"},
        {"frame above 1 GiB",
         [&](Bytes& b) { put_i32(b, kColor, 100), put_i32(b, kWidth, 16384), put_i32(b, kHeight, 16384); },
         "SER-Bilder zu groß (1536 MiB je Bild, gelesen werden höchstens 1024 MiB)"},
        {"negative count", [&](Bytes& b) { put_i32(b, kCount, -1); },
         "SER-Datei mit ungültiger Bildanzahl -1"},
        {"CYYM mosaic", [&](Bytes& b) { put_i32(b, kColor, 16); },
         "SER-Datei mit CYYM-Farbmosaik (ColorID 16) wird nicht unterstützt, lesbar sind Grau, die Mosaike "
         "RGGB, GRBG, GBRG und BGGR sowie RGB und BGR"},
        {"unknown colour", [&](Bytes& b) { put_i32(b, kColor, 7); },
         "SER-Datei mit unbekannter Farbart (ColorID 7)"},
    };
    TempDir tmp;
    write_ser(tmp / "good.ser", header_for(SerColor::mono, 16, 16, 8), {disc_frame(16, 8, 16, 1, 0, 1)});
    const Bytes good = read_bytes(tmp / "good.ser");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Copied anew for each case, so that damage doesn't add up and the message belongs to this
        // one change.
        Bytes bytes = good;
        c.damage(bytes);
        const fs::path path = tmp / "bad.ser";
        write_bytes(path, bytes);
        EXPECT_EQ(message_of([&] { SerFile::open(path); }),
                  std::string(c.message) + ": " + sun_align::path_text(path));
    }
}

TEST(SerFile, HugeDeclaredCountOnTinyFileReadsWhatIsThere) {
    TempDir tmp;
    write_ser(tmp / "v.ser", header_for(SerColor::mono, 8, 16, 8), {disc_frame(16, 8, 8, 1, 0, 1)});
    Bytes bytes = read_bytes(tmp / "v.ser");
    // 38 is the offset of the frame count. Anything reserved per declared frame would run into
    // gigabytes, and a list of times would have to start 256 GB into a file of 306 bytes. Opening
    // has to go by the real length.
    put_i32(bytes, 38, 2'000'000'000);
    write_bytes(tmp / "v.ser", bytes);
    const SerFile ser = SerFile::open(tmp / "v.ser");
    EXPECT_EQ(ser.frame_count(), 2'000'000'000);
    EXPECT_EQ(ser.frames_present(), 1);
    EXPECT_EQ(ser.read_frame(0).size(), cv::Size(16, 8));
    EXPECT_FALSE(ser.frame_time(5));  // no stored times, no rate
}

TEST(SerFile, WhatIsNoRegularFileIsRefusedAtOnce) {
    TempDir tmp;
    const fs::path fifo = tmp / "pipe.ser";
    // Opening a pipe for reading normally blocks until someone writes to it, and nobody does here.
    // A reader that opened it without care would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    fs::create_directory(tmp / "folder.ser");
    EXPECT_EQ(message_of([&] { SerFile::open(fifo); }),
              "keine gewöhnliche Datei: " + sun_align::path_text(fifo));
    EXPECT_EQ(message_of([&] { SerFile::open(tmp / "folder.ser"); }),
              "ist ein Ordner: " + sun_align::path_text(tmp / "folder.ser"));
    EXPECT_EQ(message_of([&] { SerFile::open(tmp / "absent.ser"); }),
              "Datei oder Ordner nicht vorhanden: " + sun_align::path_text(tmp / "absent.ser"));
}

TEST(SerFile, CancelStopsOpenAndRead) {
    TempDir tmp;
    write_ser(tmp / "v.ser", header_for(SerColor::mono, 8, 16, 8), {disc_frame(16, 8, 8, 1, 0, 1)});
    // The flag is set before either call starts, so both have to notice it by themselves. The file
    // is then opened once without the flag, so that the read is tried on its own.
    const auto cancel = std::make_shared<std::atomic<bool>>(true);
    EXPECT_EQ(message_of([&] { SerFile::open(tmp / "v.ser", cancel); }), "<Cancelled>");
    const SerFile ser = SerFile::open(tmp / "v.ser");
    EXPECT_EQ(message_of([&] { ser.read_frame(0, cancel); }), "<Cancelled>");
}

TEST(SerWriter, NothingAppearsUntilFinishedAndAMisfitFrameIsRefused) {
    TempDir tmp;
    const fs::path path = tmp / "out.ser";
    // An older file at the target makes any early write visible: its three bytes have to survive
    // until a writer finishes.
    write_bytes(path, Bytes{'o', 'l', 'd'});
    {
        // The braces end the writer's life without finish(), which is the abandoned case checked
        // after them.
        SerWriter writer(path, header_for(SerColor::bgr, 8, 16, 8));
        writer.add_frame(cv::Mat(8, 16, CV_8UC3, cv::Scalar(1, 2, 3)));
        // Same size and channels, but 16 bits instead of 8. The message says frame 2 because the
        // first one was accepted.
        EXPECT_EQ(message_of([&] { writer.add_frame(cv::Mat(8, 16, CV_16UC3)); }),
                  "Datei konnte nicht geschrieben werden: '" + sun_align::path_text(path) +
                      "' (SER-Bild 2 passt nicht zur Datei: erwartet 16 × 8 Pixel, 3 Kanal/Kanäle, 8 Bit, "
                      "erhalten 16 × 8 Pixel, 3 Kanal/Kanäle, 16 Bit)");
        // Read while the writer is still alive, after one accepted and one refused frame.
        EXPECT_EQ(read_bytes(path), (Bytes{'o', 'l', 'd'}));
    }
    // Dropped unfinished: the old file stands and no temporary file is left beside it.
    EXPECT_EQ(read_bytes(path), (Bytes{'o', 'l', 'd'}));
    // One entry in the folder, out.ser itself, so the writer has removed whatever it had put
    // beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);

    // A header the reader would refuse is not written.
    EXPECT_EQ(
        message_of([&] { SerWriter(path, header_for(SerColor::mono, 17, 16, 8)); }),
        "SER-Datei mit ungültiger Bittiefe 17 (erlaubt sind 1 bis 16 Bit): " + sun_align::path_text(path));
    EXPECT_EQ(read_bytes(path), (Bytes{'o', 'l', 'd'}));
}

}  // namespace
