// Camera RAW through LibRaw: a tiny DNG made here with libtiff (a colour filter mosaic holding a bright
// disc whose centre is known to a fraction of a pixel) decodes with the disc where it was shot, at full
// size and at every reduction; what LibRaw cannot read is refused in German.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "dng_fixture.hpp"
#include "error_message.hpp"
#include "formats/raw_file.hpp"
#include "frame_fixtures.hpp"
#include "sun_align/errors.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using namespace sun_align::detail;
using frame_fixtures::Bytes;

namespace {

constexpr int kWidth = 96, kHeight = 64;
const cv::Point2d kCentre(50.3, 30.6);
constexpr double kRadius = 16.0;

Bytes make_dng(const fs::path& path) {
    return dng_fixture::write_dng(path, kWidth, kHeight, kCentre, kRadius);
}

// The centre of the pixels brighter than halfway between sky and disc, weighted alike: a symmetric disc's
// centre to well under a pixel, whatever the decode did to the brightness.
cv::Point2d bright_centre(const cv::Mat& bgr) {
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    grey.convertTo(grey, CV_64F);
    double low = 0, high = 0;
    cv::minMaxLoc(grey, &low, &high);
    cv::Mat inside = grey > (low + high) / 2;
    const cv::Moments m = cv::moments(inside, true);
    return {m.m10 / m.m00, m.m01 / m.m00};
}

TEST(RawFile, FullDecodeKeepsTheDiscWhereItWasShot) {
    TempDir tmp;
    const Bytes dng = make_dng(tmp / "sun.dng");
    const cv::Mat picture = decode_raw_full(dng, tmp / "sun.dng");
    ASSERT_EQ(picture.type(), CV_16UC3);
    ASSERT_EQ(picture.size(), cv::Size(kWidth, kHeight));
    // Thresholding the anti-aliased edge moves the centre by well under half a pixel.
    constexpr double kCentreTolPx = 0.3;
    const cv::Point2d centre = bright_centre(picture);
    EXPECT_NEAR(centre.x, kCentre.x, kCentreTolPx);
    EXPECT_NEAR(centre.y, kCentre.y, kCentreTolPx);
    // No automatic brightening: the sky stays dark, the disc bright but below white, in every channel.
    const cv::Vec3w sky = picture.at<cv::Vec3w>(4, 4);
    const cv::Vec3w disc = picture.at<cv::Vec3w>(30, 50);
    for (int ch = 0; ch < 3; ++ch) {
        EXPECT_LT(sky[ch], 20000) << ch;
        EXPECT_GT(disc[ch], 3 * sky[ch]) << ch;
        EXPECT_LT(disc[ch], 65535) << ch;
    }
}

TEST(RawFile, DetectionPictureAtEveryReductionScalesTheCentre) {
    TempDir tmp;
    const Bytes dng = make_dng(tmp / "sun.dng");
    for (const int reduction : {1, 2, 4, 8}) {
        SCOPED_TRACE(reduction);
        const cv::Mat picture = decode_raw_for_detection(dng, reduction, tmp / "sun.dng");
        ASSERT_EQ(picture.type(), CV_8UC3);
        ASSERT_EQ(picture.size(), cv::Size(kWidth / reduction, kHeight / reduction));
        // A reduced pixel covers `reduction` full pixels: centres map as (x + 0.5) / f - 0.5. Half a
        // reduced pixel is the grid of the coarsest pictures, whose disc is 4 pixels across.
        const double tol = reduction >= 4 ? 0.5 : 0.3;
        const cv::Point2d centre = bright_centre(picture);
        EXPECT_NEAR(centre.x, (kCentre.x + 0.5) / reduction - 0.5, tol);
        EXPECT_NEAR(centre.y, (kCentre.y + 0.5) / reduction - 0.5, tol);
    }
}

TEST(RawFile, WhatLibRawCannotReadIsRefusedInGerman) {
    TempDir tmp;
    const Bytes dng = make_dng(tmp / "sun.dng");
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"no RAW at all", Bytes(1000, 'x')},
        {"cut before its directory", Bytes(dng.begin(), dng.begin() + 3000)},
        {"a JPEG", frame_fixtures::encode(".jpg", cv::Mat(16, 16, CV_8UC3, cv::Scalar(1, 2, 3)))},
    };
    const std::string where = (tmp / "x.cr2").string();
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(is_decodable_raw(bytes));
        EXPECT_FALSE(raw_image_header(bytes).has_value());
        for (const auto& decode :
             std::vector<std::function<void()>>{[&] { decode_raw_full(bytes, tmp / "x.cr2"); },
                                                [&] { decode_raw_for_detection(bytes, 4, tmp / "x.cr2"); }}) {
            const std::string message = message_of(decode);
            EXPECT_TRUE(message.starts_with("RAW-Datei nicht lesbar: Format oder Kamera unbekannt (LibRaw "))
                << message;
            EXPECT_TRUE(
                message.ends_with("darunter CR2, NEF, ARW, RAF, ORF, RW2, PEF und DNG, aber keine "
                                  "verlustbehaftet komprimierten CR3): " +
                                  where))
                << message;
        }
    }
    EXPECT_TRUE(is_decodable_raw(dng));
    EXPECT_FALSE(is_decodable_raw({}));
}

// The memory budget is told what the decode of the whole RAW holds, not what its small first image (the
// preview a DNG or CR2 opens with as a TIFF) would.
TEST(RawFile, HeaderTellsTheBudgetTheWholeDecode) {
    TempDir tmp;
    const Bytes dng = make_dng(tmp / "sun.dng");
    const auto header = raw_image_header(dng);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->width, static_cast<std::uint32_t>(kWidth));
    EXPECT_EQ(header->height, static_cast<std::uint32_t>(kHeight));
    const cv::Mat full = decode_raw_full(dng, tmp / "sun.dng");
    EXPECT_GE(decode_memory(*header, 1), 2 * full.total() * full.elemSize());
}

TEST(RawFile, CancelStopsTheDecode) {
    TempDir tmp;
    const Bytes dng = make_dng(tmp / "sun.dng");
    const auto cancel = std::make_shared<std::atomic<bool>>(true);
    EXPECT_EQ(message_of([&] { decode_raw_full(dng, "sun.dng", cancel); }), "<Cancelled>");
    EXPECT_EQ(message_of([&] { decode_raw_for_detection(dng, 2, "sun.dng", cancel); }), "<Cancelled>");
}

}  // namespace
