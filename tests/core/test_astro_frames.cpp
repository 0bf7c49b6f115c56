// FITS and camera RAW as frames of a series: listed where a folder holds no other frame (and only there),
// decoded by the same two decodes as JPEG, PNG and TIFF, and whole runs that write a FITS back as a FITS of
// its own type and a RAW as a 16-bit TIFF, with the body standing still in every output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "dng_fixture.hpp"
#include "error_message.hpp"
#include "files/frame_read.hpp"
#include "fits_fixtures.hpp"
#include "formats/fits_file.hpp"
#include "frame_fixtures.hpp"
#include "sun_align_core.hpp"
#include "synthetic.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using frame_fixtures::Bytes;
using frame_fixtures::write_bytes;
using namespace fits_fixtures;

namespace sun_align {
namespace {

struct ListingCase {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> patterns;
    std::vector<std::string> listed;
};

TEST(AstroListing, RawAndFitsAreListedOnlyWhereNoOtherFrameIs) {
    const std::vector<ListingCase> cases = {
        {"ordinary frames win", {"a.jpg", "b.fits", "c.cr2", "d.tif"}, {}, {"a.jpg", "d.tif"}},
        {"one PNG is enough", {"x.png", "y.nef", "z.fit"}, {}, {"x.png"}},
        {"RAW and FITS alone",
         {"b.fits", "c.CR2", "d.txt", "e.fit", "f.dng", "g.fts", "h.raf", "i.arw"},
         {},
         {"b.fits", "c.CR2", "e.fit", "f.dng", "g.fts", "h.raf", "i.arw"}},
        {"given patterns are kept", {"b.fits", "n.txt"}, {"*.txt"}, {"n.txt"}},
        {"given patterns finding nothing", {"b.fits"}, {"*.jpg"}, {}},
        {"nothing at all", {"notes.txt"}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        for (const auto& f : c.files) write_bytes(tmp / f, Bytes{1});
        std::vector<fs::path> expected;
        for (const auto& f : c.listed) expected.push_back(tmp / f);
        EXPECT_EQ(find_input_files(tmp.path(), c.patterns), expected);
    }
}

// A 16-bit unsigned FITS of a disc at `centre` (as shown: the first stored row is the bottom one).
Bytes disc_fits(int width, int height, cv::Point2d centre, double radius,
                std::vector<std::string> extra_cards = {}) {
    std::vector<double> stored;
    for (int row = 0; row < height; ++row) {
        const int y = height - 1 - row;
        for (int x = 0; x < width; ++x) {
            const double inside = std::clamp(radius - std::hypot(x - centre.x, y - centre.y) + 0.5, 0.0, 1.0);
            stored.push_back(std::round(2000 + inside * 38000) - 32768);
        }
    }
    auto cards = image_cards(16, {width, height});
    cards.push_back(card("BZERO", "32768"));
    cards.insert(cards.end(), extra_cards.begin(), extra_cards.end());
    return fits_bytes(cards, samples(16, stored));
}

cv::Point2d bright_centre(const cv::Mat& image) {
    cv::Mat grey = image;
    if (image.channels() == 3) cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    grey.convertTo(grey, CV_64F);
    double low = 0, high = 0;
    cv::minMaxLoc(grey, &low, &high);
    const cv::Moments m = cv::moments(grey > (low + high) / 2, true);
    return {m.m10 / m.m00, m.m01 / m.m00};
}

TEST(AstroDecode, FitsIsKnownByItsFirstCardAtEveryReduction) {
    const cv::Point2d centre(50.3, 20.6);
    const Bytes fits = disc_fits(96, 64, centre, 16.0);
    const fs::path name = "frame.dat";  // the bytes decide, not the name
    for (const auto& entry : REDUCE_FLAGS) {
        SCOPED_TRACE(entry.factor);
        const auto picture = detail::decode_frame(fits, entry.imread_flag, {}, name);
        ASSERT_TRUE(picture);
        ASSERT_EQ(picture->type(), CV_8UC3);
        ASSERT_EQ(picture->size(), cv::Size(96 / entry.factor, 64 / entry.factor));
        // Half a reduced pixel: the grid of the coarsest pictures, whose disc is 4 pixels across.
        const cv::Point2d found = bright_centre(*picture);
        EXPECT_NEAR(found.x, (centre.x + 0.5) / entry.factor - 0.5, 0.5);
        EXPECT_NEAR(found.y, (centre.y + 0.5) / entry.factor - 0.5, 0.5);
    }
    const auto deep = detail::decode_full_depth(fits, {}, name);
    ASSERT_TRUE(deep);
    ASSERT_EQ(deep->type(), CV_16UC1);
    EXPECT_EQ(deep->at<std::uint16_t>(20, 50), 40000);  // inside the disc, shown upright
    EXPECT_EQ(deep->at<std::uint16_t>(60, 50), 2000);

    auto cube_cards = image_cards(8, {4, 4, 2});
    EXPECT_EQ(message_of([&] {
                  detail::decode_frame(fits_bytes(cube_cards, Bytes(32, 1)), cv::IMREAD_COLOR, {}, "c.fits");
              }),
              "FITS-Datei enthält 2 Bilder (ein Würfel): ihre Bilder werden einzeln gelesen, als „Name#1“ "
              "bis „Name#2“: c.fits");
}

TEST(AstroDecode, RawIsKnownByItsNameAlone) {
    TempDir tmp;
    const Bytes dng = dng_fixture::write_dng(tmp / "sun.dng", 96, 64, {50.3, 30.6}, 16.0);
    // Named as a RAW: developed by LibRaw at full size, in colour.
    const auto developed = detail::decode_full_depth(dng, {}, "IMG_0001.DNG");
    ASSERT_TRUE(developed);
    EXPECT_EQ(developed->type(), CV_16UC3);
    EXPECT_EQ(developed->size(), cv::Size(96, 64));
    const auto small = detail::decode_frame(dng, cv::IMREAD_REDUCED_COLOR_2, {}, "IMG_0001.DNG");
    ASSERT_TRUE(small);
    EXPECT_EQ(small->size(), cv::Size(48, 32));
    // Named as a TIFF: the same bytes stay OpenCV's, which refuses a mosaic as it always did.
    EXPECT_FALSE(detail::decode_full_depth(dng, {}, "sun.tif"));
    EXPECT_FALSE(detail::decode_frame(dng, cv::IMREAD_COLOR, {}, "sun.tif"));
    // A developed TIFF under a RAW name stays a TIFF.
    const cv::Mat developed8(8, 12, CV_16UC3, cv::Scalar(100, 20000, 40000));
    const Bytes tiff = frame_fixtures::encode(".tif", developed8);
    const auto renamed = detail::decode_full_depth(tiff, {}, "IMG_0003.DNG");
    ASSERT_TRUE(renamed);
    EXPECT_EQ(cv::norm(*renamed, developed8, cv::NORM_INF), 0);
    // A JPEG under a RAW name is still a JPEG.
    const Bytes jpeg = frame_fixtures::encode(".jpg", cv::Mat(16, 24, CV_8UC3, cv::Scalar(10, 120, 200)));
    const auto photo = detail::decode_frame(jpeg, cv::IMREAD_COLOR, {}, "IMG_0002.NEF");
    ASSERT_TRUE(photo);
    EXPECT_EQ(cv::norm(*photo, cv::imdecode(jpeg, cv::IMREAD_COLOR), cv::NORM_INF), 0);
}

struct NameCase {
    const char* source;
    bool sequential;
    bool numbers_only;
    const char* output;
};

TEST(AstroOutputNames, RawSourcesBecomeTiffsEverythingElseKeepsItsName) {
    const std::vector<NameCase> cases = {
        {"IMG_1.CR2", false, false, "IMG_1.CR2.tif"}, {"IMG_1.CR2", true, false, "1_IMG_1.CR2.tif"},
        {"IMG_1.CR2", false, true, "1.tif"},          {"sun.fits", false, false, "sun.fits"},
        {"sun.fits", false, true, "1.fits"},          {"sun.jpg", true, false, "1_sun.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const auto plan =
            plan_output_paths({fs::path("in") / c.source}, {false}, "out", c.sequential, c.numbers_only);
        EXPECT_EQ(plan.out_paths[0], fs::path("out") / c.output);
    }
}

TEST(AstroRun, FitsSeriesIsAlignedIntoFitsOfItsOwnType) {
    TempDir tmp;
    fs::create_directories(tmp / "in");
    constexpr int kFrames = 6;
    constexpr double kDriftPx = 1.5;
    for (int k = 0; k < kFrames; ++k)
        write_bytes(
            tmp / "in" / ("sun_" + std::to_string(k) + ".fits"),
            disc_fits(160, 120, {60.0 + kDriftPx * k, 55.0 + 0.5 * k}, 30.0, {text_card("OBJECT", "Sonne")}));
    PipelineOptions o;
    o.input_dir = tmp / "in";
    o.output_dir = tmp / "out";
    o.workers = 2;
    o.sequential_names = false;
    const PipelineSummary s = run_pipeline(o);
    ASSERT_EQ(s.n_ok, kFrames);

    std::vector<cv::Point2d> centres;
    std::vector<double> shifts;
    for (int k = 0; k < kFrames; ++k) {
        SCOPED_TRACE(k);
        const auto out = detail::FitsFile::open(tmp / "out" / ("sun_" + std::to_string(k) + ".fits"));
        EXPECT_EQ(out.keyword("BZERO"), "32768");
        EXPECT_EQ(out.keyword("OBJECT"), "'Sonne   '");
        const cv::Mat picture = out.read_frame(0);
        ASSERT_EQ(picture.type(), CV_16UC1);
        centres.push_back(bright_centre(picture));
        shifts.push_back(std::stod(*out.keyword("LUMDX")));
    }
    // The body stands still within the accuracy of its detection.
    constexpr double kStillPx = 0.5;
    for (const auto& c : centres) {
        EXPECT_NEAR(c.x, centres[0].x, kStillPx);
        EXPECT_NEAR(c.y, centres[0].y, kStillPx);
    }
    // Each frame records the move that undid its own drift.
    for (std::size_t k = 1; k < shifts.size(); ++k)
        EXPECT_NEAR(shifts[k] - shifts[0], -kDriftPx * static_cast<double>(k), kStillPx);
}

TEST(AstroRun, RawSeriesIsAlignedIntoSixteenBitTiffs) {
    TempDir tmp;
    fs::create_directories(tmp / "in");
    constexpr int kFrames = 4;
    for (int k = 0; k < kFrames; ++k)
        dng_fixture::write_dng(tmp / "in" / ("IMG_" + std::to_string(k) + ".dng"), 128, 96,
                               {50.0 + 2.0 * k, 45.0 - 1.0 * k}, 24.0);
    PipelineOptions o;
    o.input_dir = tmp / "in";
    o.output_dir = tmp / "out";
    o.workers = 2;
    o.sequential_names = false;
    const PipelineSummary s = run_pipeline(o);
    ASSERT_EQ(s.n_ok, kFrames);
    std::vector<cv::Point2d> centres;
    for (int k = 0; k < kFrames; ++k) {
        SCOPED_TRACE(k);
        const cv::Mat out = cv::imread((tmp / "out" / ("IMG_" + std::to_string(k) + ".dng.tif")).string(),
                                       cv::IMREAD_UNCHANGED);
        ASSERT_EQ(out.type(), CV_16UC3);
        ASSERT_EQ(out.size(), cv::Size(128, 96));
        centres.push_back(bright_centre(out));
    }
    constexpr double kStillPx = 0.5;
    for (const auto& c : centres) {
        EXPECT_NEAR(c.x, centres[0].x, kStillPx);
        EXPECT_NEAR(c.y, centres[0].y, kStillPx);
    }
}

// What a run left for the user; its hidden record of the files it wrote holds their times, which differ
// from run to run.
std::map<std::string, Bytes> files_in(const fs::path& dir) {
    std::map<std::string, Bytes> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(".")) files[name] = frame_fixtures::read_bytes(entry.path());
    }
    return files;
}

// RAW and FITS files beside a series of ordinary frames change nothing a default run writes.
TEST(AstroRun, OrdinarySeriesRunsAsBeforeWithRawAndFitsBesideIt) {
    TempDir tmp;
    synth::SeriesRecipe recipe = synth::tiny_series();
    recipe.n_frames = 5;
    recipe.extension = ".jpg";
    synth::write_series(tmp / "in", recipe);
    const auto run_into = [&](const fs::path& out) {
        PipelineOptions o;
        o.input_dir = tmp / "in";
        o.output_dir = out;
        o.workers = 2;
        return run_pipeline(o);
    };
    const PipelineSummary alone = run_into(tmp / "alone");
    write_bytes(tmp / "in" / "frame_0000.fits", disc_fits(96, 64, {40, 30}, 12.0));
    dng_fixture::write_dng(tmp / "in" / "frame_0000.dng", 96, 64, {40, 30}, 12.0);
    const PipelineSummary beside = run_into(tmp / "beside");
    EXPECT_EQ(beside.n_ok, alone.n_ok);
    EXPECT_EQ(beside.n_fail, 0);
    const auto before = files_in(tmp / "alone");
    const auto after = files_in(tmp / "beside");
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [name, bytes] : before) {
        SCOPED_TRACE(name);
        ASSERT_EQ(after.count(name), 1u);
        EXPECT_TRUE(after.at(name) == bytes);
    }
}

}  // namespace
}  // namespace sun_align
