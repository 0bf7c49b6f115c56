// The live panel: square crop and what is shown of it, the throttled live preview, the manual preview.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QtTest>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <vector>

#include "gui_test_main.hpp"
#include "live_preview.hpp"
#include "main_window.hpp"
#include "main_window_access.hpp"
#include "preview_dialog.hpp"
#include "preview_image.hpp"
#include "sun_align_core.hpp"
#include "temp_dir.hpp"

using namespace lumetra;

namespace {

// Every pixel differs from its neighbours, so a window copied from the wrong place cannot pass for the right
// one.
cv::Mat pattern_frame(int width, int height) {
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

void write_png(const std::filesystem::path& path, const cv::Mat& img) {
    QVERIFY(cv::imwrite(path.string(), img));
}

bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

// A clock that returns the given instants one per call.
SecondsClock scripted_clock(std::vector<double> instants) {
    auto next = std::make_shared<std::size_t>(0);
    return [instants = std::move(instants), next]() { return instants.at((*next)++); };
}

}  // namespace

class TestLivePanel : public QObject {
    Q_OBJECT

  private slots:
    void crop_on_circle_data();
    void crop_on_circle();
    void huge_radius_crop_is_scaled();
    void shrink_to_fit_sizes_data();
    void shrink_to_fit_sizes();
    void shrink_is_bilinear();
    void detail_text();
    void live_preview_throttle_data();
    void live_preview_throttle();
    void live_preview_message();
    void live_preview_failures_are_silent();
    void manual_preview_data();
    void manual_preview();

    void panel_layout();
    void preview_message_keeps_image_and_follows();
    void selection_starts_manual_preview();
    void flagged_colours_on_refilled_list();
    void start_resets_panel_and_honours_live_box();
    void open_preview_needs_a_folder();
    void double_click_opens_dialog_on_row();
    void quick_selections_decode_only_the_latest();
    void overlay_visible_at_any_frame_size();
    void marks_on_the_drawn_circles_data();
    void marks_on_the_drawn_circles();
    void frame_preview_draws_the_moon();
    void selection_shows_that_a_frame_is_loading();
    void closing_window_during_previews();
    void preview_of_a_folder_left_is_not_shown();

  private:
    // The window's input folder set to `folder` and its list filled.
    static void choose_input(SunCenterGUI& gui, const std::filesystem::path& folder);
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
    QTest::addColumn<int>("shown");     // side of what the panel shows at max_dim 640: never enlarged
    QTest::addColumn<int>("enlarged");  // the same in the detail view, enlarged at most MAX_ZOOM times

    QTest::newRow("radius 100") << 400 << 300 << 200.3 << 150.6 << 100.0 << 280 << 60 << 11 << 280 << 640;
    QTest::newRow("radius 500") << 1200 << 1100 << 600.0 << 550.0 << 500.0 << 1400 << -100 << -150 << 640
                                << 640;
    QTest::newRow("radius 3") << 100 << 80 << 50.0 << 40.0 << 3.0 << 16 << 42 << 32 << 16 << 128;
    QTest::newRow("radius 5.7") << 100 << 80 << 50.0 << 40.0 << 5.7 << 16 << 42 << 32 << 16 << 128;
    QTest::newRow("radius 7.5 half to even")
        << 100 << 80 << 50.0 << 40.0 << 7.5 << 20 << 40 << 30 << 20 << 160;
    QTest::newRow("cx 100.5 rounds down")
        << 300 << 200 << 100.5 << 100.0 << 20.0 << 56 << 72 << 72 << 56 << 448;
    QTest::newRow("cx 101.5 rounds up")
        << 300 << 200 << 101.5 << 100.0 << 20.0 << 56 << 74 << 72 << 56 << 448;
    QTest::newRow("disc in a corner") << 200 << 150 << 4.2 << 146.7 << 30.0 << 84 << -38 << 105 << 84 << 640;
    QTest::newRow("centre far outside")
        << 200 << 150 << -500.0 << 900.4 << 20.0 << 56 << -528 << 872 << 56 << 448;
    QTest::newRow("largest window at full scale")
        << 100 << 100 << 50.0 << 50.0 << 1462.9 << 4096 << -1998 << -1998 << 640 << 640;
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
    QFETCH(int, enlarged);

    const cv::Mat frame = pattern_frame(width, height);
    const cv::Mat before = frame.clone();
    const cv::Mat crop = _crop_on_circle(frame, cx, cy, r);

    QCOMPARE(crop.cols, side);
    QCOMPARE(crop.rows, side);
    QVERIFY(same_pixels(frame, before));

    // The window cut independently: the frame on an ample black border, then the expected rectangle.
    const int top = std::max(0, -y0);
    const int left = std::max(0, -x0);
    cv::Mat padded;
    cv::copyMakeBorder(frame, padded, top, std::max(0, y0 + side - height), left,
                       std::max(0, x0 + side - width), cv::BORDER_CONSTANT, cv::Scalar::all(0));
    const cv::Mat window = padded(cv::Rect(x0 + left, y0 + top, side, side)).clone();
    const cv::Mat expected = sun_align::draw_overlay(window, cx - x0, cy - y0, r);
    QVERIFY(same_pixels(crop, expected));
    QVERIFY(!same_pixels(crop, window));  // the overlay is drawn, even on an all-black window

    const cv::Mat displayed = display_crop(frame, cx, cy, r, 640);
    QCOMPARE(displayed.cols, shown);
    QCOMPARE(displayed.rows, shown);
    PreviewMarks detail;
    detail.detail_view = true;
    const cv::Mat zoomed = display_crop(frame, cx, cy, r, 640, detail);
    QCOMPARE(zoomed.cols, enlarged);
    QCOMPARE(zoomed.rows, enlarged);
    QVERIFY(same_pixels(frame, before));
}

void TestLivePanel::huge_radius_crop_is_scaled() {
    // A gentle arc fits r = 20000: at full scale the window would be 56000 px wide, over 9 GB.
    const cv::Mat frame = pattern_frame(1280, 960);
    const cv::Mat crop = _crop_on_circle(frame, 640.0, 480.0, 20000.0);
    QCOMPARE(crop.cols, CROP_SIDE_LIMIT);
    QCOMPARE(crop.rows, CROP_SIDE_LIMIT);

    const double scale = CROP_SIDE_LIMIT / 56000.0;
    const int middle = CROP_SIDE_LIMIT / 2;
    // The frame, shrunk by the same scale, sits in the middle; black all around it.
    QVERIFY(crop.at<cv::Vec3b>(middle - 20, middle - 30) != cv::Vec3b(0, 0, 0));
    QCOMPARE(crop.at<cv::Vec3b>(middle, middle + static_cast<int>(1280 * scale / 2) + 5), cv::Vec3b(0, 0, 0));
    QCOMPARE(crop.at<cv::Vec3b>(10, 10), cv::Vec3b(0, 0, 0));
    // The circle around the middle at the scaled radius.
    const int radius = static_cast<int>(sun_align::round_half_even(20000.0 * scale));
    QCOMPARE(crop.at<cv::Vec3b>(middle, middle + radius), cv::Vec3b(0, 255, 0));
    QCOMPARE(crop.at<cv::Vec3b>(middle - radius, middle), cv::Vec3b(0, 255, 0));

    QCOMPARE(display_crop(frame, 640.0, 480.0, 20000.0, 640).size(), cv::Size(640, 640));
}

void TestLivePanel::shrink_to_fit_sizes_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("max_dim");
    QTest::addColumn<int>("out_width");
    QTest::addColumn<int>("out_height");

    QTest::newRow("small image is not enlarged") << 280 << 280 << 640 << 280 << 280;
    QTest::newRow("exactly the limit") << 640 << 400 << 640 << 640 << 400;
    QTest::newRow("square shrunk") << 1400 << 1400 << 640 << 640 << 640;
    QTest::newRow("wide") << 2000 << 100 << 640 << 640 << 32;
    QTest::newRow("tall, width truncated") << 10 << 3000 << 640 << 2 << 640;
    QTest::newRow("sliver keeps one pixel") << 5000 << 1 << 640 << 640 << 1;
    // 640 / 1077 * 1077 lies just below 640 in double precision and is truncated.
    QTest::newRow("truncation below the limit") << 1077 << 1077 << 640 << 639 << 639;
    QTest::newRow("larger panel") << 1400 << 700 << 800 << 800 << 400;
}

void TestLivePanel::shrink_to_fit_sizes() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, max_dim);
    QFETCH(int, out_width);
    QFETCH(int, out_height);

    // As the panel receives it: shrunk on the worker, then handed over as a QImage.
    const QImage shown = qimage_from_bgr(shrink_to_fit(pattern_frame(width, height), max_dim));
    QCOMPARE(shown.width(), out_width);
    QCOMPARE(shown.height(), out_height);
}

void TestLivePanel::shrink_is_bilinear() {
    const cv::Mat image = pattern_frame(1400, 1400);
    cv::Mat bilinear;
    cv::Mat area;
    cv::resize(image, bilinear, cv::Size(640, 640), 0, 0, cv::INTER_LINEAR);
    cv::resize(image, area, cv::Size(640, 640), 0, 0, cv::INTER_AREA);
    QVERIFY(!same_pixels(bilinear, area));  // the pattern tells the two apart

    QVERIFY(same_pixels(shrink_to_fit(image, 640), bilinear));
    QVERIFY(same_pixels(shrink_to_fit(image, 1400), image));
}

void TestLivePanel::detail_text() {
    QCOMPARE(live_detail_text(412.345, 7.05, 151.96),
             std::string("Mittelpunkt: (412.3, 7.0)  Radius: 152.0px"));
    QCOMPARE(live_detail_text(-3.0, 0.0, 8.0), std::string("Mittelpunkt: (-3.0, 0.0)  Radius: 8.0px"));
}

void TestLivePanel::live_preview_throttle_data() {
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QList<double>>("instants");
    QTest::addColumn<QList<int>>("shown");  // which calls reach the panel

    QTest::newRow("second detection 0.1 s later is dropped")
        << true << QList<double>{1000.0, 1000.1} << QList<int>{0};
    QTest::newRow("first call of a run passes even at clock zero")
        << true << QList<double>{0.0, 0.1} << QList<int>{0};
    QTest::newRow("interval counts from the last shown, not the last call")
        << true << QList<double>{10.0, 10.2, 10.3, 10.5, 10.54, 10.6} << QList<int>{0, 2, 5};
    QTest::newRow("exactly 0.25 s passes")
        << true << QList<double>{2.0, 2.25, 2.4375, 2.5} << QList<int>{0, 1, 3};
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
    const auto cb = make_live_preview_cb(
        enabled, 1, 640, [&](PanelPreview) { seen.push_back(call); },
        scripted_clock({instants.begin(), instants.end()}));
    for (call = 0; call < instants.size(); ++call) cb(frame_path, 60.0, 45.0, 30.0);
    QCOMPARE(QList<int>(seen.begin(), seen.end()), shown);
}

void TestLivePanel::live_preview_message() {
    TempDir dir;
    const auto frame_path = dir / "frame_ü 01.png";
    write_png(frame_path, disc_frame(400, 300, 200, 150, 100));

    std::vector<PanelPreview> seen;
    const auto cb = make_live_preview_cb(true, 2, 640, [&](PanelPreview p) { seen.push_back(std::move(p)); });
    cb(frame_path, 100.25, 75.0, 50.0);  // reduced coordinates at 1/2

    QCOMPARE(seen.size(), std::size_t{1});
    QCOMPARE(QString::fromStdString(seen[0].name), QStringLiteral("frame_ü 01.png"));
    QCOMPARE(seen[0].detail, std::string("Mittelpunkt: (100.2, 75.0)  Radius: 50.0px"));
    QVERIFY(seen[0].image.has_value());
    const cv::Mat decoded = *seen[0].image;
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
    const auto cb = make_live_preview_cb(
        true, 1, 640, [&](PanelPreview) { ++shown; }, scripted_clock({0.0, 0.1, 0.3, 0.6, 0.9}));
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

    QTest::newRow("detection is cropped")
        << "good" << true << "Mittelpunkt: (150.0, 100.0)  Radius: 40.0px" << 112 << 112;
    QTest::newRow("no detection shows the whole frame, shrunk")
        << "good" << false << "Keine Erkennung möglich." << 640 << 426;
    QTest::newRow("undecodable file") << "garbage" << true << "Bild konnte nicht gelesen werden." << 0 << 0;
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
    if (file == "good") write_png(path, disc_frame(1500, 1000, 300, 200, 80));
    if (file == "garbage") std::ofstream(path, std::ios::binary) << "no pixels here";

    int factor_seen = 0;
    cv::Size decoded_size;
    const DetectFn detect = [&](const cv::Mat& small, const std::filesystem::path&,
                                int factor) -> std::optional<sun_align::DiscDetection> {
        factor_seen = factor;
        decoded_size = small.size();  // detection works on the one decode of the preview
        if (!detected) return std::nullopt;
        return sun_align::DiscDetection{150.0, 100.0, 40.0, 750, 500};
    };
    const PanelPreview p = render_manual_preview(path, 2, 640, detect);

    QCOMPARE(QString::fromStdString(p.name), file + ".png");
    QVERIFY2(QString::fromStdString(p.detail).startsWith(detail), p.detail.c_str());
    if (png_width == 0) {
        QVERIFY(!p.image.has_value());
        return;
    }
    QCOMPARE(factor_seen, 2);
    QCOMPARE(decoded_size, cv::Size(750, 500));
    const cv::Mat decoded = p.image.value();
    QCOMPARE(decoded.cols, png_width);
    QCOMPARE(decoded.rows, png_height);
}

namespace {

// Long enough for a preview thread on a loaded machine, short enough for a failing test.
constexpr int WAIT_MS = 10000;

// frame_00.png ... frame_<n-1>.png, each with a disc that detection finds.
void write_frames(const std::filesystem::path& dir, int n) {
    for (int i = 0; i < n; ++i) {
        write_png(dir / ("frame_0" + std::to_string(i) + ".png"), disc_frame(160, 120, 60 + 4 * i, 60, 30));
    }
}

std::optional<QImage> image_of_size(int width, int height) {
    return qimage_from_bgr(pattern_frame(width, height));
}

MainWindowAccess ui(SunCenterGUI& gui) { return MainWindowAccess(gui); }

QString qpath(const std::filesystem::path& path) {
    return QString::fromStdString(sun_align::path_text(path));
}

// A main window whose error boxes are recorded instead of shown.
struct Window {
    explicit Window(const std::filesystem::path& folder) : gui(qpath(folder / "no_resources")) {
        gui.show_error = [this](const QString& text) { errors << text; };
        gui.show_info = [](const QString&) {};
    }
    SunCenterGUI gui;
    QStringList errors;
};

int selected_row(const QListWidget* list) {
    const auto items = list->selectedItems();
    return items.isEmpty() ? -1 : list->row(items.front());
}

}  // namespace

void TestLivePanel::choose_input(SunCenterGUI& gui, const std::filesystem::path& folder) {
    ui(gui).var_input->setText(qpath(folder));
    gui._refresh_file_list();
}

void TestLivePanel::panel_layout() {
    TempDir dir;
    Window w(dir.path());
    auto& gui = w.gui;
    choose_input(gui, dir.path());
    QCOMPARE(ui(gui).var_live_detail->text(), QStringLiteral("(noch keine Daten)"));
    QVERIFY(ui(gui).lbl_live_image->pixmap().isNull());

    gui.resize(1300, 900);
    gui.show();
    QVERIFY(QTest::qWaitForWindowExposed(&gui));
    // The panel starts at its width, against the right edge.
    QCOMPARE(ui(gui).frm_live->width(), ui(gui).live_max_dim() + 40);
    const auto right_edge = [&] {
        return ui(gui).frm_live->mapTo(gui.centralWidget(), QPoint(ui(gui).frm_live->width(), 0)).x() + 8;
    };
    QCOMPARE(right_edge(), gui.centralWidget()->width());
    gui.msg_queue->push(ui_msg::preview("big.png",
                                        image_of_size(ui(gui).live_max_dim(), ui(gui).live_max_dim()),
                                        std::string(400, 'x') + " " + std::string(300, 'y')));
    gui._poll_queue();

    // At the smallest size the left column keeps what its texts need; the panel gives way and shows its
    // picture shrunk to fit rather than cut.
    gui.resize(gui.minimumWidth(), gui.minimumHeight());
    QTRY_COMPARE(gui.width(), gui.minimumWidth());
    QTest::qWait(50);
    QCOMPARE(right_edge(), gui.centralWidget()->width());
    QVERIFY(ui(gui).frm_live->width() < ui(gui).live_max_dim() + 40);
    const QSize shown = ui(gui).lbl_live_image->pixmap().size();
    QVERIFY2(shown.width() <= ui(gui).lbl_live_image->contentsRect().width(),
             qPrintable(QString::number(shown.width())));
    QCOMPARE(ui(gui).live_photo().size(), QSize(ui(gui).live_max_dim(), ui(gui).live_max_dim()));
}

void TestLivePanel::preview_message_keeps_image_and_follows() {
    TempDir dir;
    write_frames(dir.path(), 5);
    Window w(dir.path());
    auto& gui = w.gui;
    choose_input(gui, dir.path());

    gui.msg_queue->push(ui_msg::preview("frame_03.png", image_of_size(280, 200), "erste"));
    gui._poll_queue();
    QCOMPARE(ui(gui).var_live_detail->text(), QStringLiteral("frame_03.png\nerste"));
    QCOMPARE(ui(gui).lbl_live_image->pixmap().size(), QSize(280, 200));
    QCOMPARE(selected_row(ui(gui).lst_all), 3);

    // No image: the one shown stays. An empty one counts as none.
    gui.msg_queue->push(ui_msg::preview("frame_01.png", std::nullopt, "zweite"));
    gui.msg_queue->push(ui_msg::preview("frame_01.png", QImage(), "dritte"));
    gui._poll_queue();
    QCOMPARE(ui(gui).var_live_detail->text(), QStringLiteral("frame_01.png\ndritte"));
    QCOMPARE(ui(gui).lbl_live_image->pixmap().size(), QSize(280, 200));
    QCOMPARE(ui(gui).lst_all->selectedItems().size(), 1);
    QCOMPARE(selected_row(ui(gui).lst_all), 1);

    // A name outside the list changes image and text only.
    gui.msg_queue->push(ui_msg::preview("elsewhere.png", image_of_size(100, 100), "vierte"));
    gui._poll_queue();
    QCOMPARE(ui(gui).var_live_detail->text(), QStringLiteral("elsewhere.png\nvierte"));
    QCOMPARE(ui(gui).lbl_live_image->pixmap().size(), QSize(100, 100));
    QCOMPARE(selected_row(ui(gui).lst_all), 1);

    // Selecting from the program starts no manual preview of its own.
    QVERIFY(!gui.background_work_running());
    QTest::qWait(300);
    QVERIFY(gui.msg_queue->empty());
}

void TestLivePanel::selection_starts_manual_preview() {
    TempDir dir;
    write_frames(dir.path(), 3);
    std::ofstream(dir / "frame_09.png", std::ios::binary) << "kein Bild";
    Window w(dir.path());
    auto& gui = w.gui;
    choose_input(gui, dir.path());
    ui(gui).var_reduce->setCurrentText("2");

    ui(gui).lst_all->setCurrentRow(1);  // as a click would
    QTRY_VERIFY_WITH_TIMEOUT(!ui(gui).lbl_live_image->pixmap().isNull(), WAIT_MS);
    QVERIFY2(ui(gui).var_live_detail->text().startsWith("frame_01.png\nMittelpunkt: ("),
             qPrintable(ui(gui).var_live_detail->text()));
    const QSize shown = ui(gui).lbl_live_image->pixmap().size();
    QVERIFY(shown.width() < 60);  // cut from the frame at 1/2: r about 15

    // The detail view draws the frame again, enlarged MAX_ZOOM times.
    ui(gui).frm_live->chk_detail_view->setChecked(true);
    QTRY_VERIFY_WITH_TIMEOUT(ui(gui).lbl_live_image->pixmap().width() > 300, WAIT_MS);
    QVERIFY(ui(gui).lbl_live_image->pixmap().width() < 360);
    ui(gui).frm_live->chk_detail_view->setChecked(false);
    QTRY_COMPARE_WITH_TIMEOUT(ui(gui).lbl_live_image->pixmap().size(), shown, WAIT_MS);

    ui(gui).lst_all->setCurrentRow(3);
    QTRY_COMPARE_WITH_TIMEOUT(ui(gui).var_live_detail->text(),
                              QStringLiteral("frame_09.png\nBild konnte nicht gelesen werden."), WAIT_MS);
    QCOMPARE(ui(gui).lbl_live_image->pixmap().size(), shown);  // the previous image stays
    QTRY_VERIFY_WITH_TIMEOUT(!gui.background_work_running(), WAIT_MS);
}

namespace {

/// A run that hands its options to the test and ends when the test says so.
struct HeldRun {
    std::promise<sun_align::PipelineOptions> started;
    std::promise<void> finish;
    std::shared_future<void> finished = finish.get_future().share();

    static lumetra::RunController::RunFn make(const std::shared_ptr<HeldRun>& self) {
        return [self](const sun_align::PipelineOptions& options) {
            self->started.set_value(options);
            self->finished.wait_for(std::chrono::seconds(20));
            return sun_align::PipelineSummary{};
        };
    }
};

}  // namespace

void TestLivePanel::flagged_colours_on_refilled_list() {
    TempDir five;
    TempDir three;
    write_frames(five.path(), 5);
    write_frames(three.path(), 3);
    Window w(five.path());
    auto& gui = w.gui;
    choose_input(gui, five.path());
    ui(gui).var_output->setText(qpath(five / "out"));
    auto held = std::make_shared<HeldRun>();
    auto started = held->started.get_future();
    gui.run_pipeline_fn = HeldRun::make(held);
    gui._on_start();
    QVERIFY(started.wait_for(std::chrono::seconds(10)) == std::future_status::ready);
    const sun_align::PipelineOptions options = started.get();
    const std::vector<sun_align::FlaggedItem> items{{1, five / "frame_01.png", true, ""},
                                                    {2, five / "frame_02.png", false, ""},
                                                    {3, five / "frame_03.png", true, ""},
                                                    {4, five / "frame_04.png", false, ""},
                                                    {-1, five / "x.png", true, ""}};

    // The list now shows another folder: the run's colours and live previews are not about its rows.
    choose_input(gui, three.path());
    options.flagged_cb(items);
    gui.msg_queue->push(ui_msg::of_run(ui(gui).controller.current_run(),
                                       ui_msg::preview("frame_02.png", image_of_size(20, 20), "lauf")));
    gui._poll_queue();
    QCOMPARE(ui(gui).lst_all->count(), 3);
    for (int row = 0; row < 3; ++row) QCOMPARE(ui(gui).lst_all->item(row)->foreground(), QBrush());
    QVERIFY(ui(gui).lst_all->selectedItems().isEmpty());
    QCOMPARE(ui(gui).var_live_detail->text(), QStringLiteral("frame_02.png\nlauf"));

    // Back on the run's folder, they are.
    choose_input(gui, five.path());
    options.flagged_cb(items);
    gui._poll_queue();
    QCOMPARE(ui(gui).lst_all->count(), 5);
    QCOMPARE(ui(gui).lst_all->item(0)->foreground(), QBrush());
    QCOMPARE(ui(gui).lst_all->item(1)->foreground().color(), QColor("#b00000"));
    QCOMPARE(ui(gui).lst_all->item(2)->foreground().color(), QColor("#b06000"));

    // A frame left out or interpolated says so in the panel.
    gui.msg_queue->push(
        ui_msg::preview("frame_01.png", image_of_size(20, 20), "Mittelpunkt: (1.0, 2.0)  Radius: 3.0px"));
    gui._poll_queue();
    QCOMPARE(
        ui(gui).var_live_detail->text(),
        QStringLiteral("frame_01.png\nMittelpunkt: (1.0, 2.0)  Radius: 3.0px\nunplausibel (ausgelassen)"));
    gui.msg_queue->push(ui_msg::preview("frame_02.png", std::nullopt, "d"));
    gui._poll_queue();
    QCOMPARE(ui(gui).var_live_detail->text(), QStringLiteral("frame_02.png\nd\nunplausibel (interpoliert)"));
    gui.msg_queue->push(ui_msg::preview("frame_00.png", std::nullopt, "d"));
    gui._poll_queue();
    QCOMPARE(ui(gui).var_live_detail->text(), QStringLiteral("frame_00.png\nd"));

    held->finish.set_value();
    QTRY_VERIFY_WITH_TIMEOUT(!gui.background_work_running(), WAIT_MS);
}

void TestLivePanel::start_resets_panel_and_honours_live_box() {
    TempDir dir;
    write_frames(dir.path(), 3);
    for (const bool live_box : {true, false}) {
        Window w(dir.path());
        auto& gui = w.gui;
        choose_input(gui, dir.path());
        ui(gui).var_output->setText(qpath(dir / "out"));
        gui.msg_queue->push(ui_msg::preview("frame_00.png", image_of_size(50, 50), "alt"));
        gui._poll_queue();

        // Two detections in quick succession: only the first reaches the panel.
        const auto frame = dir / "frame_02.png";
        gui.run_pipeline_fn = [frame](const sun_align::PipelineOptions& options) {
            options.preview_cb(frame, 68.0, 60.0, 30.0);
            options.preview_cb(frame, 69.0, 60.0, 30.0);
            return sun_align::PipelineSummary{};
        };
        ui(gui).var_live_preview->setChecked(live_box);
        gui._on_start();
        QCOMPARE(ui(gui).var_live_detail->text(), QStringLiteral("(noch keine Daten)"));
        QVERIFY(ui(gui).lbl_live_image->pixmap().isNull());
        ui(gui).var_live_preview->setChecked(true);  // too late for the run under way

        QTRY_VERIFY_WITH_TIMEOUT(!gui.background_work_running(), WAIT_MS);
        gui._poll_queue();
        if (live_box) {
            QCOMPARE(ui(gui).var_live_detail->text(),
                     QStringLiteral("frame_02.png\nMittelpunkt: (68.0, 60.0)  Radius: 30.0px"));
            QCOMPARE(ui(gui).lbl_live_image->pixmap().size(), QSize(84, 84));
        } else {
            QCOMPARE(ui(gui).var_live_detail->text(), QStringLiteral("(noch keine Daten)"));
            QVERIFY(ui(gui).lbl_live_image->pixmap().isNull());
        }
    }
}

void TestLivePanel::open_preview_needs_a_folder() {
    TempDir dir;
    write_frames(dir.path(), 3);
    Window w(dir.path());
    auto& gui = w.gui;
    choose_input(gui, dir.path());
    ui(gui).var_reduce->setCurrentText("4");

    for (const QString& bad :
         {QString(), QStringLiteral("   "), qpath(dir / "frame_00.png"), qpath(dir / "nix")}) {
        ui(gui).var_input->setText(bad);
        gui._open_preview();
    }
    QCOMPARE(w.errors, QStringList(4, QStringLiteral("Bitte zuerst einen gültigen Bilder-Ordner wählen.")));
    QVERIFY(gui.findChildren<PreviewDialog*>().isEmpty());

    ui(gui).var_input->setText("  " + qpath(dir.path()) + " ");
    gui._open_preview();
    gui._open_preview();  // several at once
    const auto dialogs = gui.findChildren<PreviewDialog*>();
    QCOMPARE(dialogs.size(), 2);
    QCOMPARE(dialogs[0]->files.size(), std::size_t{3});
    QCOMPARE(dialogs[0]->reduce_factor, 4);
    QCOMPARE(dialogs[0]->var_info->text(), QStringLiteral("Bild 1/3: frame_00.png"));
    QVERIFY(dialogs[0]->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(dialogs[0]->photo.has_value() && dialogs[1]->photo.has_value(), WAIT_MS);
    QCOMPARE(w.errors.size(), 4);
}

void TestLivePanel::double_click_opens_dialog_on_row() {
    TempDir dir;
    write_frames(dir.path(), 5);
    Window w(dir.path());
    auto& gui = w.gui;
    choose_input(gui, dir.path());
    gui.show();
    QVERIFY(QTest::qWaitForWindowExposed(&gui));

    gui._on_list_click();  // nothing selected: nothing opens
    QVERIFY(gui.findChildren<PreviewDialog*>().isEmpty());

    const QRect row = ui(gui).lst_all->visualItemRect(ui(gui).lst_all->item(2));
    // A real double click: the first press selects the row, the second arrives as the double click.
    QTest::mouseClick(ui(gui).lst_all->viewport(), Qt::LeftButton, {}, row.center());
    QTest::mouseDClick(ui(gui).lst_all->viewport(), Qt::LeftButton, {}, row.center());
    const auto dialogs = gui.findChildren<PreviewDialog*>();
    QCOMPARE(dialogs.size(), 1);
    QCOMPARE(dialogs[0]->index, std::size_t{2});
    QCOMPARE(dialogs[0]->var_info->text(), QStringLiteral("Bild 3/5: frame_02.png"));
    QTRY_VERIFY_WITH_TIMEOUT(dialogs[0]->photo.has_value(), WAIT_MS);
    QTRY_VERIFY_WITH_TIMEOUT(!gui.background_work_running(), WAIT_MS);
}

void TestLivePanel::quick_selections_decode_only_the_latest() {
    TempDir dir;
    write_frames(dir.path(), 8);
    Window w(dir.path());
    auto& gui = w.gui;
    choose_input(gui, dir.path());
    struct Seen {
        std::mutex mutex;
        std::vector<std::string> detected;
        int running = 0;
        int most_at_once = 0;
    };
    auto seen = std::make_shared<Seen>();
    gui.detect_fn = [seen](const cv::Mat& small, const std::filesystem::path& path, int) {
        {
            std::lock_guard lock(seen->mutex);
            seen->most_at_once = std::max(seen->most_at_once, ++seen->running);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(150));  // a large frame
        std::lock_guard lock(seen->mutex);
        --seen->running;
        seen->detected.push_back(path.filename().string());
        return detect_in_image(small);
    };

    // Arrowing down through the list faster than a frame is detected.
    for (int row = 0; row < 8; ++row) {
        ui(gui).lst_all->setCurrentRow(row);
        QTest::qWait(20);
        gui._poll_queue();
    }
    QTRY_VERIFY_WITH_TIMEOUT(!gui.background_work_running(), WAIT_MS);
    gui._poll_queue();
    // The panel and the selection end on the last frame chosen; frames passed over were never decoded.
    QVERIFY2(ui(gui).var_live_detail->text().startsWith("frame_07.png\n"),
             qPrintable(ui(gui).var_live_detail->text()));
    QCOMPARE(ui(gui).lst_all->currentRow(), 7);
    std::lock_guard lock(seen->mutex);
    QCOMPARE(seen->most_at_once, 1);
    QVERIFY(seen->detected.size() < 8);
    QCOMPARE(seen->detected.back(), std::string("frame_07.png"));
}

void TestLivePanel::overlay_visible_at_any_frame_size() {
    // A 24 MP frame at factor 1: the disc's window is about 4200 px wide and shown at 640.
    const double r = 1500.0;
    const cv::Mat frame = disc_frame(6000, 4000, 3000, 2000, r);
    const auto count = [](const cv::Mat& image, const cv::Vec3b& colour) {
        int n = 0;
        for (int y = 0; y < image.rows; ++y) {
            for (int x = 0; x < image.cols; ++x) n += image.at<cv::Vec3b>(y, x) == colour;
        }
        return n;
    };
    const cv::Mat shown = display_crop(frame, 3000.0, 2000.0, r, 640);
    QCOMPARE(shown.cols, 640);
    const double r_shown = r * 640.0 / 4200.0;
    const int green = count(shown, cv::Vec3b(0, 255, 0));
    const int red = count(shown, cv::Vec3b(0, 0, 255));
    // A ring at least 2 px wide all round, and a cross at least 2 px wide over 30 px each way.
    QVERIFY2(green >= 2 * 2 * 3.14159 * r_shown * 0.9, qPrintable(QString::number(green)));
    QVERIFY2(red >= 2 * 2 * 25, qPrintable(QString::number(red)));
    // What the crop drawn at frame scale and then shrunk shows instead: hardly a pure pixel of either.
    const cv::Mat shrunk = shrink_to_fit(_crop_on_circle(frame, 3000.0, 2000.0, r), 640);
    QVERIFY(count(shrunk, cv::Vec3b(0, 255, 0)) < green / 4);
}

namespace {

enum class Scene { full_disc, thin_crescent, totality };

// A reduced frame of 400 x 300 with the sun's circle at (200, 150), r 100, as the scenes show it: the whole
// disc; a crescent whose lit band is 1 px at its widest (the moon r 102 at (197, 150)); totality, the dark
// moon r 105 at (200, 150) ringed by a bright inner corona.
cv::Mat scene_frame(Scene scene) {
    cv::Mat frame(300, 400, CV_8UC3, cv::Scalar(5, 5, 5));
    const cv::Scalar light(180, 210, 240);
    switch (scene) {
        case Scene::full_disc:
            cv::circle(frame, cv::Point(200, 150), 100, light, cv::FILLED);
            break;
        case Scene::thin_crescent:
            cv::circle(frame, cv::Point(200, 150), 100, light, cv::FILLED);
            cv::circle(frame, cv::Point(197, 150), 102, cv::Scalar(5, 5, 5), cv::FILLED);
            break;
        case Scene::totality:
            for (int r = 140; r > 105; --r) {
                const double v = 230.0 * std::pow(105.0 / r, 3.0);
                cv::circle(frame, cv::Point(200, 150), r, cv::Scalar(v, v, v), cv::FILLED);
            }
            cv::circle(frame, cv::Point(200, 150), 105, cv::Scalar(5, 5, 5), cv::FILLED);
            break;
    }
    return frame;
}

// Whether `colour` lies within one pixel of (x, y).
bool colour_near(const cv::Mat& image, double x, double y, const cv::Vec3b& colour) {
    const int px = cvRound(x), py = cvRound(y);
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const int u = px + dx, v = py + dy;
            if (u >= 0 && v >= 0 && u < image.cols && v < image.rows && image.at<cv::Vec3b>(v, u) == colour)
                return true;
        }
    }
    return false;
}

int count_colour(const cv::Mat& image, const cv::Vec3b& colour) {
    int n = 0;
    for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x) n += image.at<cv::Vec3b>(y, x) == colour;
    }
    return n;
}

const cv::Vec3b GREEN(0, 255, 0);
const cv::Vec3b RED(0, 0, 255);
const cv::Vec3b CYAN(255, 255, 0);

}  // namespace

void TestLivePanel::marks_on_the_drawn_circles_data() {
    QTest::addColumn<int>("scene");
    QTest::addColumn<bool>("rejected");
    QTest::addColumn<bool>("moon");
    QTest::addColumn<bool>("detail");  // the detail view
    QTest::addColumn<int>("width");    // of the sun's circle across the limb at the right: 1, or at least 3

    QTest::newRow("whole disc") << int(Scene::full_disc) << false << false << false << 3;
    QTest::newRow("whole disc, detail view") << int(Scene::full_disc) << false << false << true << 3;
    QTest::newRow("whole disc, rejected") << int(Scene::full_disc) << true << false << false << 3;
    QTest::newRow("thin crescent") << int(Scene::thin_crescent) << false << false << false << 3;
    QTest::newRow("thin crescent, detail view") << int(Scene::thin_crescent) << false << false << true << 1;
    QTest::newRow("thin crescent, rejected, detail view")
        << int(Scene::thin_crescent) << true << false << true << 1;
    QTest::newRow("partial phase with the moon") << int(Scene::thin_crescent) << false << true << false << 1;
    QTest::newRow("totality with the moon") << int(Scene::totality) << false << true << false << 1;
    QTest::newRow("totality, rejected, with the moon") << int(Scene::totality) << true << true << false << 1;
}

void TestLivePanel::marks_on_the_drawn_circles() {
    QFETCH(int, scene);
    QFETCH(bool, rejected);
    QFETCH(bool, moon);
    QFETCH(int, width);
    const Scene what = static_cast<Scene>(scene);
    const cv::Mat frame = scene_frame(what);
    QFETCH(bool, detail);
    PreviewMarks marks;
    marks.rejected = rejected;
    marks.detail_view = detail;
    const sun_align::Circle moon_circle = what == Scene::totality ? sun_align::Circle{200.0, 150.0, 105.0}
                                                                  : sun_align::Circle{197.0, 150.0, 102.0};
    if (moon) marks.moon = moon_circle;

    const cv::Mat shown = display_crop(frame, 200.0, 150.0, 100.0, 640, marks);
    // The window of side 280, enlarged to the panel's 640 only in the detail view.
    const int side = detail ? 640 : 280;
    QCOMPARE(shown.size(), cv::Size(side, side));
    const double scale = side / 280.0;
    const double c = 140.0 * scale;
    const cv::Vec3b sun_colour = rejected ? RED : GREEN;
    // The sun's circle all round, away from the moon's where both are drawn.
    for (int k = 0; k < 12; ++k) {
        const double a = k * CV_PI / 6.0;
        if (moon && std::abs(std::cos(a)) < 0.9) continue;
        QVERIFY2(
            colour_near(shown, c + 100.0 * scale * std::cos(a), c + 100.0 * scale * std::sin(a), sun_colour),
            qPrintable(QString("angle %1").arg(k * 30)));
    }
    if (rejected) QCOMPARE(count_colour(shown, GREEN), 0);  // no green left anywhere

    // Across the limb at the right: the circle's width, and on a thin crescent the band beside it.
    const int row = cvRound(c);
    int run = 0;
    for (int x = cvRound(c) + 40; x < shown.cols; ++x) run += shown.at<cv::Vec3b>(row, x) == sun_colour;
    if (width == 1) {
        QCOMPARE(run, 1);
    } else {
        QVERIFY2(run >= width, qPrintable(QString::number(run)));
    }
    if (what == Scene::thin_crescent && width == 1 && detail) {
        const int limb = cvRound(c + 100.0 * scale);
        bool band_seen = false;
        for (int x = limb - 4; x < limb; ++x) {
            const cv::Vec3b p = shown.at<cv::Vec3b>(row, x);
            band_seen = band_seen || (p[2] > 100 && p != sun_colour);
        }
        QVERIFY(band_seen);
    }

    // The moon's circle in its own colour, where it stands apart from the sun's.
    if (moon) {
        for (const double a : {CV_PI / 2.0, 3.0 * CV_PI / 2.0, CV_PI}) {
            const double x = c + (moon_circle.cx - 200.0 + moon_circle.r * std::cos(a)) * scale;
            const double y = c + (moon_circle.cy - 150.0 + moon_circle.r * std::sin(a)) * scale;
            QVERIFY2(colour_near(shown, x, y, CYAN), qPrintable(QString("angle %1").arg(a)));
        }
    } else {
        QCOMPARE(count_colour(shown, CYAN), 0);
    }
}

void TestLivePanel::frame_preview_draws_the_moon() {
    TempDir dir;
    write_png(dir / "totality.png", scene_frame(Scene::totality));
    std::vector<PanelPreview> seen;
    const auto cb = make_frame_preview_cb(
        true, 1, 640, [&](PanelPreview p) { seen.push_back(std::move(p)); }, scripted_clock({0.0, 1.0}));
    cb(sun_align::FramePreview{
        dir / "totality.png", {200.0, 150.0, 100.0}, sun_align::Circle{200.0, 150.0, 105.0}});
    cb(sun_align::FramePreview{dir / "totality.png", {200.0, 150.0, 100.0}, std::nullopt});
    QCOMPARE(seen.size(), std::size_t{2});
    QCOMPARE(seen[0].detail, std::string("Mittelpunkt: (200.0, 150.0)  Radius: 100.0px"));
    QVERIFY(seen[0].image && seen[1].image);
    QVERIFY(count_colour(*seen[0].image, CYAN) > 400);  // a thin circle of radius 105 all round
    QCOMPARE(count_colour(*seen[1].image, CYAN), 0);
}

void TestLivePanel::selection_shows_that_a_frame_is_loading() {
    TempDir dir;
    write_frames(dir.path(), 3);
    Window w(dir.path());
    auto& gui = w.gui;
    choose_input(gui, dir.path());
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> open = gate->get_future().share();
    gate->set_value();
    auto current = std::make_shared<std::shared_future<void>>(open);
    auto mutex = std::make_shared<std::mutex>();
    gui.detect_fn = [current, mutex](const cv::Mat& small, const std::filesystem::path&, int) {
        std::shared_future<void> wait_for;
        {
            std::lock_guard lock(*mutex);
            wait_for = *current;
        }
        wait_for.wait();
        return detect_in_image(small);
    };
    ui(gui).lst_all->setCurrentRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(ui(gui).var_live_detail->text().startsWith("frame_00.png\nMittelpunkt"),
                             WAIT_MS);
    QVERIFY(!ui(gui).frm_live->loading());
    const QImage before = ui(gui).lbl_live_image->pixmap().toImage();

    // The next frame is held in its detection: the panel says so and fades the picture it has.
    auto held = std::make_shared<std::promise<void>>();
    {
        std::lock_guard lock(*mutex);
        *current = held->get_future().share();
    }
    // Released at the latest when the test leaves, before the window waits for its detections.
    struct Release {
        std::shared_ptr<std::promise<void>> p;
        bool done = false;
        void now() {
            if (!done) p->set_value();
            done = true;
        }
        ~Release() { now(); }
    } release{held};
    ui(gui).lst_all->setCurrentRow(1);
    QVERIFY(ui(gui).frm_live->loading());
    QCOMPARE(ui(gui).var_live_detail->text(), QStringLiteral("frame_01.png\nLade Vorschau …"));
    const QImage faded = ui(gui).lbl_live_image->pixmap().toImage();
    QCOMPARE(faded.size(), before.size());
    QVERIFY(faded != before);

    release.now();
    QTRY_VERIFY_WITH_TIMEOUT(ui(gui).var_live_detail->text().startsWith("frame_01.png\nMittelpunkt"),
                             WAIT_MS);
    QVERIFY(!ui(gui).frm_live->loading());
    QTRY_VERIFY_WITH_TIMEOUT(!gui.background_work_running(), WAIT_MS);
}

void TestLivePanel::closing_window_during_previews() {
    TempDir dir;
    write_frames(dir.path(), 3);
    auto release = std::make_shared<std::promise<void>>();
    auto released = release->get_future().share();
    auto started = std::make_shared<std::atomic<int>>(0);
    auto finished = std::make_shared<std::atomic<int>>(0);
    {
        Window w(dir.path());
        auto& gui = w.gui;
        // The detections go on once the window has begun to go: its poll timer is a member destroyed
        // before the threads are joined. Any early return from this scope passes through here as well, so
        // no failure leaves a detection waiting for ever.
        connect(&ui(gui).poll_timer_, &QObject::destroyed, [release] { release->set_value(); });
        choose_input(gui, dir.path());
        gui.detect_fn = [released, started, finished](const cv::Mat& small, const std::filesystem::path&,
                                                      int) {
            ++*started;
            released.wait();
            ++*finished;
            return detect_in_image(small);
        };
        ui(gui).lst_all->setCurrentRow(0);
        ui(gui).lst_all->setCurrentRow(1);  // waits behind row 0, and is dropped with the window
        ui(gui).var_input->setText(qpath(dir.path()));
        gui._open_preview();
        QCOMPARE(gui.findChildren<PreviewDialog*>().size(), 1);
        QVERIFY(gui.background_work_running());
        // One detection of the list and the dialog's are under way; a job still waiting would be dropped.
        QTRY_COMPARE_WITH_TIMEOUT(started->load(), 2, 30000);
    }  // the window and its dialog go: they wait for the two detections under way and start no other
    QCOMPARE(finished->load(), 2);
    QCOMPARE(started->load(), 2);
}

// A frame still being read when the user picks another input folder belongs to the list that went: its
// picture must not appear over the new folder's empty panel.
void TestLivePanel::preview_of_a_folder_left_is_not_shown() {
    TempDir first;
    TempDir second;
    write_frames(first.path(), 3);
    write_frames(second.path(), 2);
    auto release = std::make_shared<std::promise<void>>();
    auto released = release->get_future().share();
    auto started = std::make_shared<std::atomic<int>>(0);
    auto finished = std::make_shared<std::atomic<int>>(0);
    Window w(first.path());
    auto& gui = w.gui;
    choose_input(gui, first.path());
    gui.detect_fn = [released, started, finished](const cv::Mat& small, const std::filesystem::path&, int) {
        ++*started;
        released.wait();
        ++*finished;
        return detect_in_image(small);
    };
    ui(gui).lst_all->setCurrentRow(1);
    QTRY_COMPARE_WITH_TIMEOUT(started->load(), 1, WAIT_MS);
    ui(gui).folders.set_input_folder(qpath(second.path()));  // as the folder chooser does
    QCOMPARE(ui(gui).lst_all->count(), 2);
    QCOMPARE(ui(gui).var_live_detail->text(), QStringLiteral("(noch keine Daten)"));
    release->set_value();
    QTRY_COMPARE_WITH_TIMEOUT(finished->load(), 1, WAIT_MS);
    QTRY_VERIFY_WITH_TIMEOUT(!gui.background_work_running(), WAIT_MS);
    gui._poll_queue();
    QCOMPARE(ui(gui).var_live_detail->text(), QStringLiteral("(noch keine Daten)"));
    QVERIFY(ui(gui).lbl_live_image->pixmap().isNull());
}

LUMETRA_GUI_TEST_MAIN(TestLivePanel)
#include "tst_live_panel.moc"
