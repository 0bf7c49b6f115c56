// The live panel: square crop and PNG encoding, the throttled live preview, the manual preview.
#include <QtTest>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "live_preview.hpp"
#include "sun_align_core.hpp"
#include "temp_dir.hpp"

using namespace lumetra;

namespace {

// Every pixel differs from its neighbours, so a window copied from the wrong place cannot pass for the right one.
cv::Mat pattern_frame(int width, int height) {
    // cv::Mat takes rows before columns, hence height first. The third channel runs from 1 to 200
    // and is never 0, so no pixel of the frame can be mistaken for the black border around it.
    cv::Mat frame(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            frame.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x % 251), static_cast<uchar>(y % 241),
                                                  static_cast<uchar>(1 + (x + y) % 200));
        }
    }
    return frame;
}

// A bright disc on black sky, as detection sees it.
cv::Mat disc_frame(int width, int height, double cx, double cy, double r) {
    cv::Mat frame(height, width, CV_8UC3, cv::Scalar(5, 5, 5));
    cv::circle(frame, cv::Point(cvRound(cx), cvRound(cy)), cvRound(r), cv::Scalar(60, 160, 250), cv::FILLED,
               cv::LINE_AA);
    return frame;
}

// Void because QVERIFY returns from the function it stands in. A failed write marks the test as
// failed, but the calling test still runs on.
void write_png(const std::filesystem::path& path, const cv::Mat& img) { QVERIFY(cv::imwrite(path.string(), img)); }

// IMREAD_COLOR gives three 8-bit channels, the type of the frames made above, so the results can
// be compared directly. Undecodable bytes give an empty image, whose size of 0 fails the size
// checks.
cv::Mat decode(const PngBytes& png) { return cv::imdecode(png, cv::IMREAD_COLOR); }

// Size and type come first because cv::norm throws when they differ. The largest single difference
// has to be 0, so one deviating pixel is enough for false.
bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

// A clock that returns the given instants one per call.
SecondsClock scripted_clock(std::vector<double> instants) {
    // The position is held in a shared pointer, so copies of the clock go on counting together.
    // at() throws when the clock is asked more often than instants were given.
    auto next = std::make_shared<std::size_t>(0);
    return [instants = std::move(instants), next]() { return instants.at((*next)++); };
}

}  // namespace

// Each function with a _data partner runs once for each of its rows. The tests build on one
// another: first cropping and PNG encoding by themselves, then the live callback, which adds
// throttling and the swallowing of errors, and finally the manual preview with a detection
// function supplied by the test.
class TestLivePanel : public QObject {
    Q_OBJECT

private slots:
    void crop_on_circle_data();
    void crop_on_circle();
    void encode_preview_png_data();
    void encode_preview_png();
    void encode_shrinks_bilinear();
    void detail_text();
    void live_preview_throttle_data();
    void live_preview_throttle();
    void live_preview_message();
    void live_preview_failures_are_silent();
    void manual_preview_data();
    void manual_preview();
};

void TestLivePanel::crop_on_circle_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<double>("cx");
    QTest::addColumn<double>("cy");
    QTest::addColumn<double>("r");
    QTest::addColumn<int>("side");
    QTest::addColumn<int>("x0");  // the window's origin in the frame
    QTest::addColumn<int>("y0");
    QTest::addColumn<int>("shown");  // side of the encoded preview at max_dim 640

    // Half the side is 1.4 times the radius, rounded, and the origin is the rounded centre minus
    // that half: 1.4 * 100 = 140 gives side 280, x0 = 200 - 140 = 60 and y0 = 151 - 140 = 11.
    QTest::newRow("radius 100") << 400 << 300 << 200.3 << 150.6 << 100.0 << 280 << 60 << 11 << 280;
    QTest::newRow("radius 500") << 1200 << 1100 << 600.0 << 550.0 << 500.0 << 1400 << -100 << -150 << 640;
    // 1.4 * 3 = 4.2 would give a tiny window, so half the side does not go below 8, which makes
    // 16.
    QTest::newRow("radius 3") << 100 << 80 << 50.0 << 40.0 << 3.0 << 16 << 42 << 32 << 16;
    QTest::newRow("radius 5.7") << 100 << 80 << 50.0 << 40.0 << 5.7 << 16 << 42 << 32 << 16;
    // 1.4 * 7.5 = 10.5 goes to the even 10 and not to 11, hence side 20. The next two rows show
    // the same rule for the centre: 100.5 becomes 100 and 101.5 becomes 102.
    QTest::newRow("radius 7.5 half to even") << 100 << 80 << 50.0 << 40.0 << 7.5 << 20 << 40 << 30 << 20;
    QTest::newRow("cx 100.5 rounds down") << 300 << 200 << 100.5 << 100.0 << 20.0 << 56 << 72 << 72 << 56;
    QTest::newRow("cx 101.5 rounds up") << 300 << 200 << 101.5 << 100.0 << 20.0 << 56 << 74 << 72 << 56;
    QTest::newRow("disc in a corner") << 200 << 150 << 4.2 << 146.7 << 30.0 << 84 << -38 << 105 << 84;
    // The window does not touch the frame at all. It still keeps its full size and consists of
    // black with the overlay.
    QTest::newRow("centre far outside") << 200 << 150 << -500.0 << 900.4 << 20.0 << 56 << -528 << 872 << 56;
}

void TestLivePanel::crop_on_circle() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(double, cx);
    QFETCH(double, cy);
    QFETCH(double, r);
    QFETCH(int, side);
    QFETCH(int, x0);
    QFETCH(int, y0);
    QFETCH(int, shown);

    const cv::Mat frame = pattern_frame(width, height);
    // A deep copy, so that an overlay drawn into the caller's frame by way of a shared view would
    // be noticed below.
    const cv::Mat before = frame.clone();
    const cv::Mat crop = _crop_on_circle(frame, cx, cy, r);

    QCOMPARE(crop.cols, side);
    QCOMPARE(crop.rows, side);
    QVERIFY(same_pixels(frame, before));

    // The window cut independently: the frame on an ample black border, then the expected rectangle.
    const int top = std::max(0, -y0);
    const int left = std::max(0, -x0);
    cv::Mat padded;
    // The border is as wide as the window sticks out on each side, which keeps the rectangle below
    // within the padded image. For the disc in a corner that is 38 on the left and 105 + 84 - 150
    // = 39 at the bottom.
    cv::copyMakeBorder(frame, padded, top, std::max(0, y0 + side - height), left, std::max(0, x0 + side - width),
                       cv::BORDER_CONSTANT, cv::Scalar::all(0));
    const cv::Mat window = padded(cv::Rect(x0 + left, y0 + top, side, side)).clone();
    // The overlay is drawn in the window's coordinates, so the origin is subtracted: a centre at
    // 4.2 with x0 = -38 lies at 42.2.
    const cv::Mat expected = sun_align::draw_overlay(window, cx - x0, cy - y0, r);
    QVERIFY(same_pixels(crop, expected));
    QVERIFY(!same_pixels(crop, window));  // the overlay is drawn, even on an all-black window

    const auto png = _crop_and_encode_preview(frame, cx, cy, r, 640);
    QVERIFY(png.has_value());
    const cv::Mat decoded = decode(*png);
    QCOMPARE(decoded.cols, shown);
    QCOMPARE(decoded.rows, shown);
}

void TestLivePanel::encode_preview_png_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("max_dim");
    QTest::addColumn<int>("out_width");
    QTest::addColumn<int>("out_height");

    QTest::newRow("small image is not enlarged") << 280 << 280 << 640 << 280 << 280;
    QTest::newRow("exactly the limit") << 640 << 400 << 640 << 640 << 400;
    QTest::newRow("square shrunk") << 1400 << 1400 << 640 << 640 << 640;
    // The longer side sets the scale for both: 640 / 2000 = 0.32, and 100 * 0.32 = 32.
    QTest::newRow("wide") << 2000 << 100 << 640 << 640 << 32;
    // 10 * 640 / 3000 is about 2.13 and becomes 2. In the next row 640 / 5000 = 0.128 would become
    // 0, which is no valid image height, and is raised to 1.
    QTest::newRow("tall, width truncated") << 10 << 3000 << 640 << 2 << 640;
    QTest::newRow("sliver keeps one pixel") << 5000 << 1 << 640 << 640 << 1;
    // 640 / 1077 * 1077 lies just below 640 in double precision and is truncated.
    QTest::newRow("truncation below the limit") << 1077 << 1077 << 640 << 639 << 639;
    QTest::newRow("larger panel") << 1400 << 700 << 800 << 800 << 400;
}

void TestLivePanel::encode_preview_png() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, max_dim);
    QFETCH(int, out_width);
    QFETCH(int, out_height);

    const auto png = _encode_preview_png(pattern_frame(width, height), max_dim);
    QVERIFY(png.has_value());
    const cv::Mat decoded = decode(*png);
    QCOMPARE(decoded.cols, out_width);
    QCOMPARE(decoded.rows, out_height);
}

void TestLivePanel::encode_shrinks_bilinear() {
    const cv::Mat image = pattern_frame(1400, 1400);
    cv::Mat bilinear;
    cv::Mat area;
    cv::resize(image, bilinear, cv::Size(640, 640), 0, 0, cv::INTER_LINEAR);
    cv::resize(image, area, cv::Size(640, 640), 0, 0, cv::INTER_AREA);
    QVERIFY(!same_pixels(bilinear, area));  // the pattern tells the two apart

    const cv::Mat decoded = decode(_encode_preview_png(image, 640).value());
    // PNG loses nothing, so the decoded picture can be compared pixel by pixel with the one scaled
    // here.
    QVERIFY(same_pixels(decoded, bilinear));
    const cv::Mat unchanged = decode(_encode_preview_png(image, 1400).value());
    QVERIFY(same_pixels(unchanged, image));
}

void TestLivePanel::detail_text() {
    // The double nearest to 7.05 lies slightly below it and is therefore printed as 7.0, while
    // 151.96 rounds up to 152.0.
    QCOMPARE(live_detail_text(412.345, 7.05, 151.96), std::string("Mittelpunkt: (412.3, 7.0)  Radius: 152.0px"));
    QCOMPARE(live_detail_text(-3.0, 0.0, 8.0), std::string("Mittelpunkt: (-3.0, 0.0)  Radius: 8.0px"));
}

void TestLivePanel::live_preview_throttle_data() {
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QList<double>>("instants");
    QTest::addColumn<QList<int>>("shown");  // which calls reach the panel

    QTest::newRow("second detection 0.1 s later is dropped") << true << QList<double>{1000.0, 1000.1}
                                                              << QList<int>{0};
    // A start value of 0 for the last preview would wrongly drop this first call, as no time would
    // seem to have passed.
    QTest::newRow("first call of a run passes even at clock zero") << true << QList<double>{0.0, 0.1}
                                                                    << QList<int>{0};
    // 10.3 is shown and starts the interval anew; 10.5 and 10.54 are 0.2 and 0.24 s later and
    // dropped, 10.6 is 0.3 s later and passes.
    QTest::newRow("interval counts from the last shown, not the last call")
        << true << QList<double>{10.0, 10.2, 10.3, 10.5, 10.54, 10.6} << QList<int>{0, 2, 5};
    // These instants are exact in binary, so the difference is exactly 0.25 and the limit itself
    // is tested. 2.4375 comes 0.1875 s after the last one shown and is dropped.
    QTest::newRow("exactly 0.25 s passes") << true << QList<double>{2.0, 2.25, 2.4375, 2.5} << QList<int>{0, 1, 3};
    QTest::newRow("disabled shows nothing") << false << QList<double>{1.0, 2.0, 3.0} << QList<int>{};
}

void TestLivePanel::live_preview_throttle() {
    QFETCH(bool, enabled);
    QFETCH(QList<double>, instants);
    QFETCH(QList<int>, shown);

    TempDir dir;
    const auto frame_path = dir / "sun.png";
    write_png(frame_path, disc_frame(120, 90, 60, 45, 30));

    std::vector<int> seen;
    int call = 0;
    const auto cb = make_live_preview_cb(enabled, 1, 640, [&](PanelPreview) { seen.push_back(call); },
                                         scripted_clock({instants.begin(), instants.end()}));
    // The loop counter is the variable the receiver captured by reference, so each preview that
    // arrives records the index of the call that caused it.
    for (call = 0; call < instants.size(); ++call) cb(frame_path, 60.0, 45.0, 30.0);
    QCOMPARE(QList<int>(seen.begin(), seen.end()), shown);
}

void TestLivePanel::live_preview_message() {
    TempDir dir;
    const auto frame_path = dir / "frame_ü 01.png";
    write_png(frame_path, disc_frame(400, 300, 200, 150, 100));

    std::vector<PanelPreview> seen;
    // Without a scripted clock the default one is used; a single call is enough here, since the
    // first of a run passes.
    const auto cb = make_live_preview_cb(true, 2, 640, [&](PanelPreview p) { seen.push_back(std::move(p)); });
    cb(frame_path, 100.25, 75.0, 50.0);  // reduced coordinates at 1/2

    QCOMPARE(seen.size(), std::size_t{1});
    QCOMPARE(QString::fromStdString(seen[0].name), QStringLiteral("frame_ü 01.png"));
    // 100.25 is exact in binary and lies halfway, so it is printed with the even digit as 100.2.
    QCOMPARE(seen[0].detail, std::string("Mittelpunkt: (100.2, 75.0)  Radius: 50.0px"));
    QVERIFY(seen[0].png_bytes.has_value());
    const cv::Mat decoded = decode(*seen[0].png_bytes);
    QCOMPARE(decoded.cols, 140);  // cut from the frame at 1/2: half = 70
    QCOMPARE(decoded.rows, 140);
}

void TestLivePanel::live_preview_failures_are_silent() {
    TempDir dir;
    const auto garbage = dir / "broken.png";
    std::ofstream(garbage, std::ios::binary) << "not an image";
    const auto good = dir / "good.png";
    write_png(good, disc_frame(120, 90, 60, 45, 30));

    int shown = 0;
    // One instant for each of the five calls. The attempts meant to fail come 0.3 s after the last
    // one that counted, so the throttle lets them through and they really reach the reading and
    // cropping.
    const auto cb = make_live_preview_cb(true, 1, 640, [&](PanelPreview) { ++shown; },
                                         scripted_clock({0.0, 0.1, 0.3, 0.6, 0.9}));
    cb(dir / "vanished.png", 1, 1, 1);  // read error: swallowed, and it counts as the preview of its interval
    cb(good, 60, 45, 30);               // 0.1 s after the failed attempt: dropped
    QCOMPARE(shown, 0);
    cb(garbage, 60, 45, 30);  // undecodable
    cb(good, 1e300, 45, 30);  // a centre that cannot be rounded
    QCOMPARE(shown, 0);
    cb(good, 60, 45, 30);
    QCOMPARE(shown, 1);
}

void TestLivePanel::manual_preview_data() {
    QTest::addColumn<QString>("file");  // "good", "garbage" or "missing"
    QTest::addColumn<bool>("detected");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<int>("png_width");  // 0: no image
    QTest::addColumn<int>("png_height");

    // 1.4 * 40 = 56 is half the side, so the crop measures 112.
    QTest::newRow("detection is cropped") << "good" << true << "Mittelpunkt: (150.0, 100.0)  Radius: 40.0px" << 112
                                          << 112;
    // The frame has a ratio of 3 to 2; at a width of 640 its height would be 426.67 and is
    // truncated to 426.
    QTest::newRow("no detection shows the whole frame, shrunk")
        << "good" << false << "Keine Erkennung möglich." << 640 << 426;
    QTest::newRow("undecodable file") << "garbage" << true << "Bild konnte nicht gelesen werden." << 0 << 0;
    // Only the beginning of the text is given, because what follows the prefix is not fixed here;
    // the test compares with startsWith.
    QTest::newRow("vanished file") << "missing" << true << "Fehler: " << 0 << 0;
}

void TestLivePanel::manual_preview() {
    QFETCH(QString, file);
    QFETCH(bool, detected);
    QFETCH(QString, detail);
    QFETCH(int, png_width);
    QFETCH(int, png_height);

    TempDir dir;
    const auto path = dir / (file.toStdString() + ".png");
    // For "missing" neither of the two lines writes anything, so the path points to no file.
    if (file == "good") write_png(path, disc_frame(1500, 1000, 300, 200, 80));
    if (file == "garbage") std::ofstream(path, std::ios::binary) << "no pixels here";

    int factor_seen = 0;
    // Stands in for the real detection and records the factor it is given. Its result is in
    // reduced coordinates: the disc at (300, 200) with radius 80 in a 1500x1000 frame becomes
    // (150, 100) with radius 40 in 750x500.
    const DetectFn detect = [&](const std::filesystem::path&, int factor) -> std::optional<sun_align::DiscDetection> {
        factor_seen = factor;
        if (!detected) return std::nullopt;
        return sun_align::DiscDetection{150.0, 100.0, 40.0, 750, 500};
    };
    const PanelPreview p = render_manual_preview(path, 2, 640, detect);

    QCOMPARE(QString::fromStdString(p.name), file + ".png");
    QVERIFY2(QString::fromStdString(p.detail).startsWith(detail), p.detail.c_str());
    // A width of 0 in the table means that no picture is expected. The test ends here, as the
    // factor is checked only where a picture was made.
    if (png_width == 0) {
        QVERIFY(!p.png_bytes.has_value());
        return;
    }
    QCOMPARE(factor_seen, 2);
    const cv::Mat decoded = decode(p.png_bytes.value());
    QCOMPARE(decoded.cols, png_width);
    QCOMPARE(decoded.rows, png_height);
}

QTEST_MAIN(TestLivePanel)
#include "tst_live_panel.moc"
