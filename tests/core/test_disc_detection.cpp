// Disc detection: the bright region's hull, the free detection, the overlay and the debug image.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "sun_align_core.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int subpixel_shift = 8;  // drawing coordinates in 1/256 pixel

void fill_circle(cv::Mat& img, double cx, double cy, double r, const cv::Scalar& colour) {
    const double scale = 1 << subpixel_shift;
    cv::circle(
        img, cv::Point(static_cast<int>(std::lround(cx * scale)), static_cast<int>(std::lround(cy * scale))),
        static_cast<int>(std::lround(r * scale)), colour, cv::FILLED, cv::LINE_AA, subpixel_shift);
}

cv::Mat black(int width, int height) { return cv::Mat(height, width, CV_8UC3, cv::Scalar::all(0)); }

cv::Mat disc_frame(int width, int height, double cx, double cy, double r) {
    cv::Mat img = black(width, height);
    fill_circle(img, cx, cy, r, cv::Scalar(180, 220, 240));
    return img;
}

// The body at (cx, cy) with the part covered by a dark disc offset by (dx, dy) removed.
cv::Mat crescent_frame(int width, int height, double cx, double cy, double r, double dx, double dy) {
    cv::Mat img = disc_frame(width, height, cx, cy, r);
    fill_circle(img, cx + dx, cy + dy, r, cv::Scalar::all(0));
    return img;
}

void write_png(const fs::path& path, const cv::Mat& img) { sun_align::imwrite_unicode(path, img); }

// An octagon with 45 degree corners: its hull has exactly as many points as it has corners.
cv::Mat cut_square_frame(int cut_corners) {
    const int x0 = 40, y0 = 30, x1 = 59, y1 = 49, c = 3;
    std::vector<cv::Point> poly;
    const cv::Point corners[4][3] = {{{x0, y0}, {x0, y0 + c}, {x0 + c, y0}},
                                     {{x1, y0}, {x1 - c, y0}, {x1, y0 + c}},
                                     {{x1, y1}, {x1, y1 - c}, {x1 - c, y1}},
                                     {{x0, y1}, {x0 + c, y1}, {x0, y1 - c}}};
    for (int i = 0; i < 4; ++i) {
        if (i < cut_corners) {
            poly.push_back(corners[i][1]);
            poly.push_back(corners[i][2]);
        } else {
            poly.push_back(corners[i][0]);
        }
    }
    cv::Mat img = black(120, 100);
    cv::fillConvexPoly(img, poly, cv::Scalar::all(255));
    return img;
}

TEST(ExtractHullPoints, NoUsableBrightRegionGivesAbsent) {
    EXPECT_FALSE(sun_align::extract_hull_points_from_image(black(160, 120)).has_value());

    // Stars and hot pixels: specks of up to 8 x 8 pixels, none of which holds a 9 x 9 square.
    cv::Mat specks = black(300, 200);
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> x(20, 270), y(20, 170), size(1, 8);
    for (int i = 0; i < 40; ++i) {
        const int s = size(rng);
        cv::rectangle(specks, cv::Rect(x(rng), y(rng), s, s), cv::Scalar::all(255), cv::FILLED);
    }
    EXPECT_FALSE(sun_align::extract_hull_points_from_image(specks).has_value());
}

TEST(ExtractHullPoints, HullOfEightPointsPassesAndOfSevenIsAbsent) {
    const auto eight = sun_align::extract_hull_points_from_image(cut_square_frame(4));
    ASSERT_TRUE(eight.has_value());
    EXPECT_EQ(eight->points.size(), 8u);
    EXPECT_FALSE(sun_align::extract_hull_points_from_image(cut_square_frame(3)).has_value());
}

TEST(ExtractHullPoints, SmallerPatchAndDarkSpotsDoNotChangeTheDiscsHull) {
    const cv::Mat plain = disc_frame(400, 300, 150.3, 140.6, 80.0);
    cv::Mat patched = plain.clone();
    cv::rectangle(patched, cv::Rect(320, 30, 40, 40), cv::Scalar(180, 220, 240), cv::FILLED);
    cv::Mat spotted = plain.clone();
    fill_circle(spotted, 130.0, 120.0, 12.0, cv::Scalar::all(30));  // sunspots, well inside the limb
    fill_circle(spotted, 175.0, 160.0, 6.0, cv::Scalar::all(30));

    const auto reference = sun_align::extract_hull_points_from_image(plain);
    ASSERT_TRUE(reference.has_value());
    for (const cv::Mat* variant : {&patched, &spotted}) {
        const auto hull = sun_align::extract_hull_points_from_image(*variant);
        ASSERT_TRUE(hull.has_value());
        EXPECT_EQ(hull->points, reference->points);
    }
    EXPECT_EQ(reference->sw, 400);
    EXPECT_EQ(reference->sh, 300);
}

// The one chain every caller shares: the hull of the bright region and the circle fitted to exactly it.
TEST(DetectDisc, CircleOfTheRegionsHullOrAbsent) {
    const cv::Mat frame = crescent_frame(400, 300, 190.3, 140.6, 90.0, 60.0, 20.0);
    const auto disc = sun_align::detect_disc(frame);
    ASSERT_TRUE(disc.has_value());
    const auto hull = sun_align::extract_hull_points_from_image(frame);
    ASSERT_TRUE(hull.has_value());
    EXPECT_EQ(disc->hull.points, hull->points);
    EXPECT_EQ(disc->hull.sw, 400);
    EXPECT_EQ(disc->hull.sh, 300);
    const auto fit = sun_align::robust_circle_fit(hull->points);
    ASSERT_TRUE(fit.has_value());
    EXPECT_EQ(disc->circle.cx, fit->cx);
    EXPECT_EQ(disc->circle.cy, fit->cy);
    EXPECT_EQ(disc->circle.r, fit->r);
    EXPECT_NEAR(disc->circle.cx, 190.3, 1.0);
    EXPECT_NEAR(disc->circle.cy, 140.6, 1.0);
    EXPECT_NEAR(disc->circle.r, 90.0, 1.0);
    EXPECT_FALSE(sun_align::detect_disc(black(160, 120)).has_value());
}

TEST(DetectSun, DiscAtFactorFourInReducedCoordinates) {
    TempDir tmp;
    const fs::path file = tmp / sun_align::path_from_text("Sonne, Ä 1.jpg");
    sun_align::imwrite_unicode(file, disc_frame(800, 600, 400.0, 300.0, 100.0));
    const auto det = sun_align::detect_sun(file, 4);
    ASSERT_TRUE(det.has_value());
    EXPECT_EQ(det->sw, 200);
    EXPECT_EQ(det->sh, 150);
    // A reduced pixel averages full pixels 4i..4i+3, so its centre lies 1.5 full pixels (0.375 reduced)
    // from 4i, and reduced coordinates carry no half-pixel correction.
    constexpr double reduced_tol = 0.5;
    EXPECT_NEAR(det->cx, 100.0, reduced_tol);
    EXPECT_NEAR(det->cy, 75.0, reduced_tol);
    EXPECT_NEAR(det->r, 25.0, reduced_tol);
}

TEST(DetectSun, CrescentCentreIsTheBodysNotTheCentroid) {
    TempDir tmp;
    // About a quarter of the body lit; its centroid lies some 50 full pixels off the centre.
    const double cx = 412.4, cy = 287.8, r = 150.0;
    write_png(tmp / "crescent.png", crescent_frame(800, 600, cx, cy, r, -110.0, 40.0));
    const auto det = sun_align::detect_sun(tmp / "crescent.png", 2);
    ASSERT_TRUE(det.has_value());
    // The trimmed fit rests on a third of the limb; a reduced pixel is the resolution of its points.
    constexpr double reduced_tol = 1.0;
    EXPECT_NEAR(det->cx, cx / 2.0, reduced_tol);
    EXPECT_NEAR(det->cy, cy / 2.0, reduced_tol);
    EXPECT_NEAR(det->r, r / 2.0, reduced_tol);
}

TEST(DetectSun, UnreadableAndUndecodableFilesAsImreadUnicode) {
    TempDir tmp;
    std::ofstream(tmp / "x.jpg") << "no image";
    EXPECT_THROW(sun_align::detect_sun(tmp / "missing.jpg"), sun_align::Error);
    EXPECT_THROW(sun_align::extract_hull_points(tmp / "missing.jpg"), sun_align::Error);
    EXPECT_FALSE(sun_align::detect_sun(tmp / "x.jpg").has_value());
    EXPECT_FALSE(sun_align::extract_hull_points(tmp / "x.jpg").has_value());
    write_png(tmp / "black.png", black(200, 100));
    EXPECT_FALSE(sun_align::detect_sun(tmp / "black.png").has_value());
}

TEST(DrawOverlay, RoundsHalfToEvenAndLeavesInputUnchanged) {
    const cv::Mat base(120, 160, CV_8UC3, cv::Scalar(50, 60, 70));
    const cv::Mat before = base.clone();
    struct Case {
        double cx, cy, r;
        int x, y, radius;
    };
    const Case cases[] = {
        {10.5, 40.0, 20.5, 10, 40, 20}, {11.5, 40.5, 21.5, 12, 40, 22}, {80.2, 59.7, 30.49, 80, 60, 30}};
    for (const auto& c : cases) {
        const cv::Mat drawn = sun_align::draw_overlay(base, c.cx, c.cy, c.r);
        cv::Mat expected = base.clone();
        cv::circle(expected, {c.x, c.y}, c.radius, cv::Scalar(0, 255, 0), 3);
        cv::drawMarker(expected, {c.x, c.y}, cv::Scalar(0, 0, 255), cv::MARKER_CROSS, 30, 3);
        EXPECT_EQ(cv::norm(drawn, expected, cv::NORM_INF), 0.0) << c.cx << " " << c.cy << " " << c.r;
    }
    EXPECT_EQ(cv::norm(base, before, cv::NORM_INF), 0.0);
    // The cross lies over the circle where they meet.
    const cv::Mat drawn = sun_align::draw_overlay(base, 60.0, 60.0, 10.0);
    EXPECT_EQ(drawn.at<cv::Vec3b>(60, 70), cv::Vec3b(0, 0, 255));
}

TEST(DetectDebugImage, DetectionDrawnPlainFrameOrAbsent) {
    TempDir tmp;
    write_png(tmp / "disc.png", disc_frame(400, 300, 200.0, 150.0, 60.0));
    write_png(tmp / "black.png", black(400, 300));
    std::ofstream(tmp / "x.png") << "no image";

    const auto with = sun_align::detect_debug_image(tmp / "disc.png", 2);
    const auto det = sun_align::detect_sun(tmp / "disc.png", 2);
    const auto small = sun_align::imread_unicode(tmp / "disc.png", cv::IMREAD_REDUCED_COLOR_2);
    ASSERT_TRUE(with && det && small);
    EXPECT_EQ(cv::norm(*with, sun_align::draw_overlay(*small, det->cx, det->cy, det->r), cv::NORM_INF), 0.0);

    const auto without = sun_align::detect_debug_image(tmp / "black.png", 4);
    ASSERT_TRUE(without.has_value());
    EXPECT_EQ(without->size(), cv::Size(100, 75));
    EXPECT_EQ(cv::countNonZero(without->reshape(1)), 0);

    EXPECT_FALSE(sun_align::detect_debug_image(tmp / "x.png").has_value());
    EXPECT_THROW(sun_align::detect_debug_image(tmp / "missing.png"), sun_align::Error);
}

// The picture and the detection drawn on it come from one read of the file: two reads could show a
// detection on a different picture when the file is replaced in between.
TEST(DetectDebugImage, ReadsTheFileOnce) {
    TempDir tmp;
    write_png(tmp / "disc.png", disc_frame(400, 300, 200.0, 150.0, 60.0));
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, (tmp / "disc.png").c_str(), IN_OPEN), 0);
    ASSERT_TRUE(sun_align::detect_debug_image(tmp / "disc.png", 2).has_value());
    int opens = 0;
    alignas(inotify_event) char buffer[1024];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
        opens += static_cast<int>(static_cast<std::size_t>(n) / sizeof(inotify_event));
    }
    ::close(watch);
    EXPECT_EQ(opens, 1);
}

}  // namespace
