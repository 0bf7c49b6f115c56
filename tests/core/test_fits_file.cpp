// FITS images: every sample type with its BZERO/BSCALE, grey, colour planes, cubes and mosaics shown as a
// viewer shows them (first stored row at the bottom), DATE-OBS, the writer keeping type and header, and
// hostile files refused in German. The files are built here card by card, independent of CFITSIO.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "error_message.hpp"
#include "fits_fixtures.hpp"
#include "formats/fits_date.hpp"
#include "formats/fits_file.hpp"
#include "formats/fits_writer.hpp"
#include "frame_fixtures.hpp"
#include "sun_align/capture_time.hpp"
#include "sun_align/errors.hpp"
#include "sun_align/text_format.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using namespace sun_align::detail;
using frame_fixtures::Bytes;
using frame_fixtures::read_bytes;
using frame_fixtures::write_bytes;
using namespace fits_fixtures;

namespace {

// Reads one sample of a picture of any depth. The 1 × 1 cut is reshaped to a single row with one
// column per channel, so the channel becomes the column index, and the conversion to double lets
// one comparison serve all depths. Double holds every 8-, 16- and 32-bit integer and every float
// exactly, so callers may compare with EXPECT_EQ.
double value_at(const cv::Mat& m, int y, int x, int channel = 0) {
    cv::Mat one;
    m.row(y).col(x).reshape(1, 1).convertTo(one, CV_64F);
    return one.at<double>(0, channel);
}

// One row of the sample type table: the raw numbers put into the data unit, and the depth and
// numbers the reader has to return for them.
struct TypeCase {
    const char* name;
    int bitpix;
    // Extra header cards; left empty, the stored numbers are the values themselves.
    std::vector<std::string> scaling;
    std::vector<double> stored;  // 3 × 2, first stored row first
    int cv_depth;
    std::vector<double> values;  // after BZERO and BSCALE
};

// Runs each sample type through from_bytes and read_frame and checks depth, size and all six
// values, so neither a wrong scaling nor a missing row flip can pass.
TEST(FitsFile, EverySampleTypeReadsItsValuesBottomRowFirst) {
    // A value is BZERO + BSCALE × stored. With BZERO 32768, a stored -32768 becomes 0 and 32767
    // becomes 65535, which fits unsigned 16 bit without loss. With 100 and 0.5, a stored 11
    // becomes 105.5, which no integer depth can hold, so that case expects float.
    const std::vector<TypeCase> cases = {
        {"8 bit", 8, {}, {0, 1, 2, 253, 254, 255}, CV_8U, {0, 1, 2, 253, 254, 255}},
        {"unsigned 16 bit",
         16,
         {card("BZERO", "32768"), card("BSCALE", "1")},
         {-32768, -1, 0, 1, 1000, 32767},
         CV_16U,
         {0, 32767, 32768, 32769, 33768, 65535}},
        {"signed 16 bit", 16, {}, {-32768, -1, 0, 1, 1000, 32767}, CV_16S, {-32768, -1, 0, 1, 1000, 32767}},
        {"32 bit", 32, {}, {-70000, 0, 1, 2, 3, 2000000000}, CV_32S, {-70000, 0, 1, 2, 3, 2000000000}},
        {"float", -32, {}, {0.5, -1.25, 0, 1, 1e6, 3.75}, CV_32F, {0.5, -1.25, 0, 1, 1e6, 3.75}},
        {"double", -64, {}, {0.1, -1e300, 0, 1, 2, 3}, CV_64F, {0.1, -1e300, 0, 1, 2, 3}},
        {"scaled 16 bit",
         16,
         {card("BZERO", "100.0"), card("BSCALE", "0.5")},
         {0, 2, -2, 10, 11, -200},
         CV_32F,
         {100, 101, 99, 105, 105.5, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cards = image_cards(c.bitpix, {3, 2});
        cards.insert(cards.end(), c.scaling.begin(), c.scaling.end());
        const FitsFile fits = FitsFile::from_bytes(fits_bytes(cards, samples(c.bitpix, c.stored)), "t.fits");
        EXPECT_EQ(fits.info().layout, FitsLayout::mono);
        EXPECT_EQ(fits.frame_count(), 1);
        const cv::Mat picture = fits.read_frame(0);
        // Type and size are asserted, not just expected, because the loop below indexes the
        // picture by them.
        ASSERT_EQ(picture.type(), CV_MAKETYPE(c.cv_depth, 1));
        ASSERT_EQ(picture.size(), cv::Size(3, 2));
        // Picture row y is stored row 1 - y: the top left pixel (0, 0) is compared with values[3],
        // the first sample of the second stored row.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(value_at(picture, y, x), c.values[static_cast<std::size_t>((1 - y) * 3 + x)])
                    << "at " << x << "," << y;
    }
}

// The length of the third axis decides the layout here: 3 planes make one BGR picture, 4 planes
// make a cube of four grey frames.
TEST(FitsFile, ColourPlanesBecomeBgrAndACubeGivesOnePictureEach) {
    // Planes red, green, blue of a 2 × 2 image; the first stored row differs from the second.
    const Bytes colour = samples(8, {10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33});
    const FitsFile rgb = FitsFile::from_bytes(fits_bytes(image_cards(8, {2, 2, 3}), colour), "c.fits");
    EXPECT_EQ(rgb.info().layout, FitsLayout::colour);
    const cv::Mat picture = rgb.read_frame(0);
    ASSERT_EQ(picture.type(), CV_8UC3);
    EXPECT_EQ(picture.at<cv::Vec3b>(0, 1), cv::Vec3b(33, 23, 13));  // the last stored pixel, top right
    // The first stored pixel is shown bottom left. Its samples 10, 20 and 30 lie in three planes
    // and come back in the order blue, green, red.
    EXPECT_EQ(picture.at<cv::Vec3b>(1, 0), cv::Vec3b(30, 20, 10));

    // Raw samples chosen so that adding BZERO gives 1000 × (plane + 1) + i. Plane 0 starts with
    // -31768, read as 1000, and plane 3 with -28768, read as 4000, so a wrong plane offset shows
    // at once.
    std::vector<double> planes;
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 4; ++i) planes.push_back(1000.0 * (k + 1) + i - 32768);
    auto cards = image_cards(16, {2, 2, 4});
    cards.push_back(card("BZERO", "32768"));
    const FitsFile cube = FitsFile::from_bytes(fits_bytes(cards, samples(16, planes)), "cube.fits");
    EXPECT_EQ(cube.info().layout, FitsLayout::cube);
    ASSERT_EQ(cube.frame_count(), 4);
    for (int k = 0; k < 4; ++k) {
        // Pixel (1, 0) is the first sample of its plane (i = 0), because the flip puts the first
        // stored row at the bottom.
        const cv::Mat frame = cube.read_frame(k);
        ASSERT_EQ(frame.type(), CV_16UC1);
        EXPECT_EQ(frame.at<std::uint16_t>(1, 0), 1000 * (k + 1)) << "plane " << k;
    }
    // Frames are indexed from 0 but counted from 1 in messages, so index 4, one past the end, is
    // reported as picture 5.
    EXPECT_EQ(message_of([&] { cube.read_frame(4); }),
              "FITS-Datei hat kein Bild 5 (sie enthält 4): cube.fits");
}

// The sensor's samples of a BGR picture in stored order: each pixel keeps the channel its filter passes.
Bytes mosaic_of(const cv::Mat& stored_bgr, const char* square) {
    // The filter square repeats every two rows and columns, with its four letters in row order.
    // For GRBG, stored row 1 and column 0 give square[2], a B, so the blue sample (channel 0) is
    // kept. Letters other than B and G count as red.
    std::vector<double> values;
    for (int y = 0; y < stored_bgr.rows; ++y)
        for (int x = 0; x < stored_bgr.cols; ++x) {
            const char filter = square[2 * (y % 2) + (x % 2)];
            values.push_back(stored_bgr.at<cv::Vec3b>(y, x)[filter == 'B' ? 0 : filter == 'G' ? 1 : 2]);
        }
    return samples(8, values);
}

struct MosaicCase {
    const char* shot_with;  // the filters over the first stored pixels
    std::vector<std::string> keywords;
};

// Filters a known scene down to one sample per pixel and expects the demosaiced picture to show
// its colours again. A pattern taken with the wrong phase would swap red with blue or mix in
// green.
TEST(FitsFile, MosaicIsDemosaicedToTheColoursShot) {
    // Three upright stripes, each 20 columns wide: red, green, blue. All rows are alike, so the
    // flip on reading leaves the expected colours in place. The height is even, so the flip does
    // change which filter row a picture row falls on.
    cv::Mat scene(24, 60, CV_8UC3, cv::Scalar(0, 0, 0));  // in stored order
    scene(cv::Rect(0, 0, 20, 24)).setTo(cv::Scalar(0, 0, 200));
    scene(cv::Rect(20, 0, 20, 24)).setTo(cv::Scalar(0, 200, 0));
    scene(cv::Rect(40, 0, 20, 24)).setTo(cv::Scalar(200, 0, 0));
    // Each case pairs the filters really used with the keywords that describe them. RGGB moved on
    // by one column begins with GR over BG, hence GRBG; moved on by one row it begins with GB over
    // RG, hence GBRG. The lower-case entry checks that the letters' case does not matter.
    const std::vector<MosaicCase> cases = {
        {"RGGB", {text_card("BAYERPAT", "RGGB")}},
        {"GRBG", {text_card("BAYERPAT", "GRBG")}},
        {"GBRG", {text_card("BAYERPAT", "gbrg")}},
        {"BGGR", {text_card("BAYERPAT", "BGGR")}},
        // The pattern named from a pixel one column to the left of the stored data.
        {"GRBG", {text_card("BAYERPAT", "RGGB"), card("XBAYROFF", "1")}},
        {"GBRG", {text_card("BAYERPAT", "RGGB"), card("YBAYROFF", "1")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keywords.front() + (c.keywords.size() > 1 ? c.keywords.back() : ""));
        auto cards = image_cards(8, {60, 24});
        cards.insert(cards.end(), c.keywords.begin(), c.keywords.end());
        const FitsFile fits =
            FitsFile::from_bytes(fits_bytes(cards, mosaic_of(scene, c.shot_with)), "m.fits");
        EXPECT_EQ(fits.info().layout, FitsLayout::mosaic);
        const cv::Mat picture = fits.read_frame(0);
        ASSERT_EQ(picture.type(), CV_8UC3);
        // The middle column of each stripe, far from the edges where interpolation mixes
        // neighbouring colours.
        for (const int x : {10, 30, 50}) {
            const auto got = picture.at<cv::Vec3b>(12, x);
            const auto want = scene.at<cv::Vec3b>(12, x);
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(got[ch], want[ch], 2) << "x " << x << " channel " << ch;
        }
    }
}

// Covers the three outcomes of frame_time: a time taken straight from the header, a time worked
// out from start and frame rate, and none at all.
TEST(FitsFile, DateObsIsTheCaptureTime) {
    // Three planes form a single colour picture, so DATE-OBS applies to frame 0 directly and
    // counts as stored.
    auto cards = image_cards(8, {2, 2, 3});
    cards.push_back(text_card("DATE-OBS", "2024-04-08T18:17:16.5"));
    const FitsFile fits = FitsFile::from_bytes(fits_bytes(cards, Bytes(12, 1)), "d.fits");
    const auto t = fits.frame_time(0);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->source, FrameTimeSource::stored);
    EXPECT_DOUBLE_EQ(t->seconds, 1712600236.5);

    auto cube_cards = image_cards(8, {2, 2, 5});
    cube_cards.push_back(text_card("DATE-OBS", "2024-04-08"));
    const FitsFile cube = FitsFile::from_bytes(fits_bytes(cube_cards, Bytes(20, 1)), "c.fits");
    // DATE-OBS dates the start of the cube. Frame 4 at 2 frames per second comes 4 / 2.0 = 2 s
    // later, counted from midnight because the date has no time of day.
    const auto t4 = cube.frame_time(4, 2.0);
    ASSERT_TRUE(t4);
    EXPECT_EQ(t4->source, FrameTimeSource::start_and_rate);
    EXPECT_DOUBLE_EQ(t4->seconds, 1712534400.0 + 2.0);
    // Without a rate, the offset of a later frame cannot be known, so there is no time rather than
    // the start time.
    EXPECT_FALSE(cube.frame_time(4));

    const FitsFile undated = FitsFile::from_bytes(fits_bytes(image_cards(8, {2, 2}), Bytes(4, 1)), "u.fits");
    EXPECT_FALSE(undated.frame_time(0));
    auto garbled = image_cards(8, {2, 2});
    // An unreadable date costs the time only: the file still opens and no error is raised.
    garbled.push_back(text_card("DATE-OBS", "gestern"));
    EXPECT_FALSE(FitsFile::from_bytes(fits_bytes(garbled, Bytes(4, 1)), "g.fits").frame_time(0));
}

struct DateCase {
    const char* text;
    // Empty where the text has to be refused.
    std::optional<double> seconds;  // since 1970, UTC
};

TEST(FitsDate, OnlyTheIsoFormsParse) {
    const std::vector<DateCase> cases = {
        {"2024-04-08", 1712534400.0},
        {"'2024-04-08T18:17:16'", 1712600236.0},
        {" 2024-04-08T18:17:16.25 ", 1712600236.25},
        {"2024-04-08T18:17:16.1234567", 1712600236.123456},  // beyond microseconds nothing is added
        {"2024-02-30", std::nullopt},
        {"08/04/24", std::nullopt},
        {"2024-04-08T25:00:00", std::nullopt},
        {"2024-04-08T18:17", std::nullopt},
        {"2024-04-08T18:17:16.", std::nullopt},
        {"2024-04-08 18:17:16", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_fits_date(c.text);
        // Has to stop the test on a mismatch, since the expected value is dereferenced below
        // whenever parsing succeeded.
        ASSERT_EQ(parsed.has_value(), c.seconds.has_value());
        if (parsed) {
            // At this size neighbouring doubles lie about 0.24 µs apart, so the comparison allows
            // a microsecond.
            EXPECT_NEAR(std::chrono::duration<double>(parsed->time_since_epoch()).count(), *c.seconds, 1e-6);
        }
    }
}

// Goes through the public read_capture_time with files on disc, where the tests above ask FitsFile
// or the date parser directly.
TEST(FitsDate, CaptureTimeOfAFitsIsItsDateObs) {
    TempDir tmp;
    auto cards = image_cards(8, {2, 2});
    cards.push_back(text_card("DATE-OBS", "2024-04-08T18:17:16.5"));
    write_bytes(tmp / "t.fits", fits_bytes(cards, Bytes(4, 1)));
    const auto seconds = sun_align::read_capture_time(tmp / "t.fits");
    ASSERT_TRUE(seconds);
    EXPECT_DOUBLE_EQ(*seconds, 1712600236.5);
    // A DATE-OBS after END belongs to no header.
    auto after_end = image_cards(8, {2, 2});
    Bytes late = fits_bytes(after_end, Bytes(4, 1));
    const std::string stray = text_card("DATE-OBS", "2024-04-08");
    // Cards are 80 bytes long, so this overwrites the seventh card in place and the file keeps its
    // length. The offset relies on END being the sixth card: a card added to image_cards would
    // move END, and the offset must move with it.
    std::copy(stray.begin(), stray.end(), late.begin() + 80 * 6);
    write_bytes(tmp / "late.fits", late);
    EXPECT_FALSE(sun_align::read_capture_time(tmp / "late.fits"));
}

struct HostileCase {
    const char* name;
    Bytes bytes;
    std::string message;  // followed by ": h.fits"
};

// Each file is broken in one way and the whole message is compared, including the numbers it
// quotes and the file name at its end.
TEST(FitsFile, HostileFilesAreRefusedInGerman) {
    auto float_mosaic = image_cards(-32, {2, 2});
    float_mosaic.push_back(text_card("BAYERPAT", "RGGB"));
    auto odd_mosaic = image_cards(8, {2, 2});
    odd_mosaic.push_back(text_card("BAYERPAT", "CYGM"));
    // The sizes in the messages follow from the headers: 4 × 4 samples of 16 bits need 32 bytes,
    // and 10 are given. The absurd axes come with only 8 bytes of data, so the expected message
    // shows that the size is judged before the length of the data.
    const std::vector<HostileCase> cases = {
        {"no FITS", Bytes(3000, 'x'), "Keine FITS-Datei (die erste Kopfzeile ist nicht SIMPLE)"},
        {"header without END", fits_bytes(image_cards(8, {2, 2}), Bytes(4, 1), false),
         "FITS-Datei ohne END-Zeile im Kopf (abgeschnitten oder keine FITS-Datei)"},
        {"absurd NAXISn", fits_bytes(image_cards(16, {100000000, 100000000}), Bytes(8, 1)),
         "FITS-Bild zu groß (100000000 × 100000000 Pixel)"},
        {"truncated data unit", fits_bytes(image_cards(16, {4, 4}), Bytes(10, 1), true, false),
         "FITS-Datei unvollständig: die Bilddaten brauchen 32 Bytes, vorhanden sind 10"},
        {"one axis", fits_bytes(image_cards(8, {16}), Bytes(16, 1)),
         "FITS-Bild mit NAXIS = 1 wird nicht unterstützt (lesbar sind 2 oder 3 Achsen)"},
        {"four axes", fits_bytes(image_cards(8, {2, 2, 2, 2}), Bytes(16, 1)),
         "FITS-Bild mit NAXIS = 4 wird nicht unterstützt (lesbar sind 2 oder 3 Achsen)"},
        {"no pixels", fits_bytes(image_cards(8, {3, 0}), {}), "FITS-Bild mit ungültiger Größe NAXIS2 = 0"},
        {"no image", fits_bytes(image_cards(8, {}), {}), "FITS-Datei ohne Bild"},
        {"float mosaic", fits_bytes(float_mosaic, Bytes(16, 0)),
         "FITS-Farbmosaik aus anderen als 8- oder 16-Bit-Ganzzahlen wird nicht unterstützt"},
        {"unknown mosaic", fits_bytes(odd_mosaic, Bytes(4, 0)),
         "FITS-Bild mit unbekanntem Farbmosaik BAYERPAT = 'CYGM'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(message_of([&] { FitsFile::from_bytes(c.bytes, "h.fits"); }), c.message + ": h.fits");
    }
    // What CFITSIO alone refuses comes with its own reason after a German lead.
    EXPECT_TRUE(message_of([&] {
                    // 12 is not a BITPIX value of the FITS standard. Only the start of the message
                    // is compared, because the number and text after it come from the library.
                    FitsFile::from_bytes(fits_bytes(image_cards(12, {2, 2}), Bytes(8, 1)), "b.fits");
                }).starts_with("FITS-Datei nicht lesbar (CFITSIO "));
}

TEST(FitsFile, OpensOnlyRegularFiles) {
    TempDir tmp;
    const fs::path fifo = tmp / "pipe.fits";
    // A plain blocking open of a pipe without a writer would wait forever, so a missing check
    // would show as a hanging test rather than a wrong message.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_EQ(message_of([&] { FitsFile::open(fifo); }),
              "keine gewöhnliche Datei: " + sun_align::path_text(fifo));
    write_bytes(tmp / "ok.fits", fits_bytes(image_cards(8, {2, 2}), Bytes{1, 2, 3, 4}));
    // The top left pixel is the first of the second stored row, hence 3 and not 1.
    EXPECT_EQ(FitsFile::open(tmp / "ok.fits").read_frame(0).at<std::uint8_t>(0, 0), 3);
}

struct WriteCase {
    const char* name;
    std::vector<std::string> cards;
    Bytes data;
    // 3 means the written file has to read back as colour, 1 as mono.
    int written_channels;
};

// Reads a source, writes its picture with an alignment, and reads the result back: pixels, sample
// type and the source's own keywords have to survive, and the alignment has to appear in the
// header.
TEST(FitsWriter, KeepsTypeAndHeaderAndRecordsTheAlignment) {
    auto u16 = image_cards(16, {3, 2});
    u16.insert(u16.end(), {card("BZERO", "32768"), text_card("OBJECT", "Sonne"),
                           text_card("DATE-OBS", "2024-04-08T18:17:16")});
    auto colour = image_cards(8, {2, 2, 3});
    colour.push_back(text_card("OBJECT", "Sonne"));
    auto mosaic = image_cards(8, {4, 4});
    mosaic.insert(mosaic.end(), {text_card("BAYERPAT", "RGGB"), text_card("OBJECT", "Sonne")});
    const std::vector<WriteCase> cases = {
        {"unsigned 16 bit", u16, samples(16, {-32768, -1, 0, 1, 1000, 32767}), 1},
        {"colour planes", colour, samples(8, {10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33}), 3},
        {"mosaic", mosaic, Bytes(16, 90), 3},
    };
    TempDir tmp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FitsFile source = FitsFile::from_bytes(fits_bytes(c.cards, c.data), "src.fits");
        const cv::Mat picture = source.read_frame(0);
        const fs::path out = tmp / "out.fits";
        // The same path is used for each case, so from the second one on the writer has to replace
        // an existing file. The four numbers are shift x, shift y, scale and rotation; they are
        // only recorded, as the unchanged pixels below show.
        write_fits(out, picture, source, {1.5, -2.25, 1.001, 0.5});

        const FitsFile written = FitsFile::open(out);
        EXPECT_EQ(written.info().sample_type, source.info().sample_type);
        EXPECT_EQ(written.info().layout, c.written_channels == 3 ? FitsLayout::colour : FitsLayout::mono);
        // The mosaic was written as three colour planes. If BAYERPAT were carried over, the header
        // would describe a mosaic that the data no longer is.
        EXPECT_FALSE(written.keyword("BAYERPAT"));
        const cv::Mat back = written.read_frame(0);
        ASSERT_EQ(back.type(), picture.type());
        // The largest difference over all pixels and channels is 0, so row order and colour order
        // are turned on writing exactly as they are turned back on reading.
        EXPECT_EQ(cv::norm(back, picture, cv::NORM_INF), 0);
        // keyword() returns the value as it stands in the card, with its quotes and the blanks
        // that pad a short string to eight characters.
        EXPECT_EQ(written.keyword("OBJECT"), "'Sonne   '");
        // Only the first case has a DATE-OBS. In the other two both sides are empty, so this also
        // checks that the writer does not invent a date.
        EXPECT_EQ(written.keyword("DATE-OBS"), source.keyword("DATE-OBS"));
        EXPECT_DOUBLE_EQ(std::stod(*written.keyword("LUMDX")), 1.5);
        EXPECT_DOUBLE_EQ(std::stod(*written.keyword("LUMDY")), -2.25);
        EXPECT_DOUBLE_EQ(std::stod(*written.keyword("LUMSCALE")), 1.001);
        EXPECT_DOUBLE_EQ(std::stod(*written.keyword("LUMROT")), 0.5);
        const Bytes bytes = read_bytes(out);
        // A FITS file consists of whole blocks of 2880 bytes, so header and data both have to be
        // padded.
        EXPECT_EQ(bytes.size() % 2880, 0u);
        const std::string text(bytes.begin(), bytes.end());
        EXPECT_NE(text.find("HISTORY Lumetra: ausgerichtet"), std::string::npos);

        // A second generation records its own alignment once and gathers no repeated lines.
        write_fits(tmp / "again.fits", back, written, {0.25, 0, 1, 0});
        const FitsFile again = FitsFile::open(tmp / "again.fits");
        // The source of this second write already carries LUMDX 1.5, so 0.25 shows that the old
        // value was replaced and not kept.
        EXPECT_DOUBLE_EQ(std::stod(*again.keyword("LUMDX")), 0.25);
        const Bytes again_bytes = read_bytes(tmp / "again.fits");
        const std::string again_text(again_bytes.begin(), again_bytes.end());
        // First and last occurrence agree only if the text does not occur twice; that the card
        // exists is shown by the value read above.
        EXPECT_EQ(again_text.find("LUMDX   ="), again_text.rfind("LUMDX   ="));
        // These words belong to the comment lines CFITSIO puts into a new header. Copying them
        // from the source as well would repeat them with every generation.
        EXPECT_EQ(again_text.find("volume 376"), again_text.rfind("volume 376"));
    }
}

}  // namespace
