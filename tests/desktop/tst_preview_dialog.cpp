// The preview dialog as the window opens it: which frame it starts on, stepping, picking a file, every
// outcome, stale results, and results that come through the window's inbox to the dialog that asked.
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>

#include "preview_dialog.hpp"
#include "preview_routes.hpp"
#include "run_controller.hpp"
#include "sun_align_core.hpp"
#include "temp_dir.hpp"

using namespace lumetra;
namespace fs = std::filesystem;

namespace {

// Long enough for a detection thread on a loaded machine, short enough for a failing test.
constexpr int WAIT_MS = 10000;
// Longer than several passes of the inbox, so that anything still queued would have been shown.
constexpr int SETTLE_MS = 300;

cv::Mat disc_frame(int width, int height) {
    cv::Mat frame(height, width, CV_8UC3, cv::Scalar(5, 5, 5));
    cv::circle(frame, cv::Point(width / 2, height / 2), std::min(width, height) / 3, cv::Scalar(60, 160, 250),
               cv::FILLED, cv::LINE_AA);
    return frame;
}

void write_frame(const fs::path& path, int width = 80, int height = 60) {
    QVERIFY(cv::imwrite(path.string(), disc_frame(width, height)));
}

// frame_00.png ... frame_<n-1>.png
void write_series(const fs::path& dir, int n) {
    for (int i = 0; i < n; ++i) write_frame(dir / ("frame_0" + std::to_string(i) + ".png"));
}

QString info(const PreviewDialog& d) { return d.var_info->text(); }
QString detail(const PreviewDialog& d) { return d.var_detail->text(); }

// A detection that tells the frames apart (cx = 10 + the frame's number), can be held back per frame, and
// counts the detections that have finished. Shared with the detection threads, so it outlives them.
struct FakeDetector {
    std::atomic<int> finished{0};
    std::map<int, int> delay_ms;  // frame number -> delay; written before the dialog exists

    static int frame_number(const fs::path& path) {
        const std::string stem = path.stem().string();
        return std::stoi(stem.substr(stem.rfind('_') + 1));
    }

    static DetectFn make(const std::shared_ptr<FakeDetector>& self) {
        return [self](const cv::Mat&, const fs::path& path, int) -> std::optional<sun_align::DiscDetection> {
            const int n = frame_number(path);
            if (const auto it = self->delay_ms.find(n); it != self->delay_ms.end()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(it->second));
            }
            ++self->finished;
            return sun_align::DiscDetection{10.0 + n, 30.0, 10.0, 80, 60};
        };
    }
};

QString fake_detail(int frame) {
    return QStringLiteral(
               "Mittelpunkt: (%1.0, 30.0)   Radius: 10.0px   (verkleinerte Koordinaten, "
               "Downsample 1/1; volles Bild 80x60px)")
        .arg(10 + frame);
}

}  // namespace

class TestPreviewDialog : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void initial_file_data();
    void initial_file();
    void wraps_around_ten_frames();
    void keys_step_and_close_data();
    void keys_step_and_close();
    void only_latest_of_quick_steps_is_shown();
    void outcome_data();
    void outcome();
    void pick_file_from_other_folder_leaves_one_file();
    void pick_listed_file_or_cancel();
    void empty_folder();
    void close_during_detection_is_quiet();
    void several_dialogs_keep_their_own_state();
    void results_reach_only_the_dialog_that_asked();
    void rejected_circle_is_red_data();
    void rejected_circle_is_red();

  private:
    /// A dialog opened as the window opens one: linked to the controller, its results delivered by the
    /// routes from the controller's inbox.
    PreviewDialog* open(const fs::path& dir, int factor,
                        const std::optional<fs::path>& initial = std::nullopt,
                        PreviewServices services = {}) {
        return routes_.open(controller_, &parent_, dir, factor, initial, std::move(services));
    }

    RunController controller_;
    PreviewRoutes routes_;
    QWidget parent_;  // after the controller: the dialogs go before it
    /// The window's reading of its inbox, a pass every 20 ms; results that found no dialog are counted.
    QTimer inbox_;
    int dropped_ = 0;
};

void TestPreviewDialog::initTestCase() {
    connect(&inbox_, &QTimer::timeout, this, [this] {
        while (auto message = controller_.queue()->try_pop()) {
            if (!routes_.deliver(*message)) ++dropped_;
        }
    });
    inbox_.start(20);
}

void TestPreviewDialog::initial_file_data() {
    QTest::addColumn<QString>("initial");  // relative to the folder; "<none>" for no initial file
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("info");

    QTest::newRow("no initial file") << "<none>" << 0 << "Bild 1/10: frame_00.png";
    QTest::newRow("empty initial file") << "" << 0 << "Bild 1/10: frame_00.png";
    QTest::newRow("listed frame") << "frame_07.png" << 7 << "Bild 8/10: frame_07.png";
    QTest::newRow("listed, redundant parts") << "./sub/..//frame_03.png" << 3 << "Bild 4/10: frame_03.png";
    QTest::newRow("exists outside the list: put in front")
        << "other_50.bmp" << 0 << "Bild 1/11: other_50.bmp";
    QTest::newRow("does not exist") << "frame_99.png" << 0 << "Bild 1/10: frame_00.png";
}

void TestPreviewDialog::initial_file() {
    QFETCH(QString, initial);
    QFETCH(int, index);
    QFETCH(QString, info);

    TempDir dir;
    write_series(dir.path(), 10);
    write_frame(dir / "other_50.bmp");
    std::optional<fs::path> initial_file;
    if (initial == "") initial_file = fs::path();
    if (initial != "<none>" && initial != "")
        initial_file = dir.path().string() + "/" + initial.toStdString();

    auto fake = std::make_shared<FakeDetector>();
    auto* d = open(dir.path(), 1, initial_file, {.detect = FakeDetector::make(fake)});
    QCOMPARE(d->index, std::size_t(index));
    QCOMPARE(::info(*d), info);
    if (initial == "other_50.bmp")
        QCOMPARE(d->files.front(), *initial_file);  // in the form in which it was given
    QCOMPARE(detail(*d), QStringLiteral("Erkenne..."));
    QVERIFY(!d->photo.has_value());
    QTRY_VERIFY_WITH_TIMEOUT(d->photo.has_value(), WAIT_MS);
    delete d;
}

void TestPreviewDialog::wraps_around_ten_frames() {
    TempDir dir;
    write_series(dir.path(), 10);
    auto fake = std::make_shared<FakeDetector>();
    auto* d = open(dir.path(), 1, std::nullopt, {.detect = FakeDetector::make(fake)});

    QTest::mouseClick(d->btn_prev, Qt::LeftButton);
    QCOMPARE(info(*d), QStringLiteral("Bild 10/10: frame_09.png"));
    QTRY_COMPARE_WITH_TIMEOUT(detail(*d), fake_detail(9), WAIT_MS);
    QTest::mouseClick(d->btn_next, Qt::LeftButton);
    QCOMPARE(info(*d), QStringLiteral("Bild 1/10: frame_00.png"));
    QTest::mouseClick(d->btn_next, Qt::LeftButton);
    QCOMPARE(info(*d), QStringLiteral("Bild 2/10: frame_01.png"));
    QTRY_COMPARE_WITH_TIMEOUT(detail(*d), fake_detail(1), WAIT_MS);
    delete d;
}

void TestPreviewDialog::keys_step_and_close_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("info");  // empty: the dialog has closed
    QTest::newRow("right") << int(Qt::Key_Right) << "Bild 2/10: frame_01.png";
    QTest::newRow("left wraps") << int(Qt::Key_Left) << "Bild 10/10: frame_09.png";
    QTest::newRow("escape") << int(Qt::Key_Escape) << "";
}

void TestPreviewDialog::keys_step_and_close() {
    QFETCH(int, key);
    QFETCH(QString, info);
    TempDir dir;
    write_series(dir.path(), 10);
    auto fake = std::make_shared<FakeDetector>();
    QPointer<PreviewDialog> d = open(dir.path(), 1, std::nullopt, {.detect = FakeDetector::make(fake)});
    d->setAttribute(Qt::WA_DeleteOnClose, false);
    d->show();
    d->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(d));
    QTest::keyClick(d, Qt::Key(key));
    if (info.isEmpty()) {
        QVERIFY(!d->isVisible());
    } else {
        QVERIFY(d->isVisible());
        QCOMPARE(::info(*d), info);
        QTRY_COMPARE_WITH_TIMEOUT(detail(*d), fake_detail(int(d->index)), WAIT_MS);
    }
    delete d;
}

void TestPreviewDialog::only_latest_of_quick_steps_is_shown() {
    TempDir dir;
    write_series(dir.path(), 10);
    auto fake = std::make_shared<FakeDetector>();
    // The frames passed over would finish long after the one reached by the fifth press.
    fake->delay_ms = {{1, 500}, {2, 400}, {3, 600}, {4, 450}};
    auto* d = open(dir.path(), 1, std::nullopt, {.detect = FakeDetector::make(fake)});
    d->show();
    QVERIFY(QTest::qWaitForWindowExposed(d));
    QTRY_VERIFY_WITH_TIMEOUT(d->photo.has_value(), WAIT_MS);
    const int before = fake->finished.load();
    const QSize size = d->size();
    const QPoint next_at = d->btn_next->mapTo(d, QPoint(0, 0));

    // Five quick clicks where the mouse is: the dialog neither shrinks nor moves its buttons meanwhile, so
    // every click lands and steps.
    for (int i = 0; i < 5; ++i) {
        QTest::mouseClick(d->btn_next, Qt::LeftButton);
        QCOMPARE(d->size(), size);
        QCOMPARE(d->btn_next->mapTo(d, QPoint(0, 0)), next_at);
        QVERIFY(!d->lbl_image->pixmap().isNull());  // the last picture stays, dimmed
    }
    QCOMPARE(d->_job, 6);
    QCOMPARE(info(*d), QStringLiteral("Bild 6/10: frame_05.png"));
    QTRY_COMPARE_WITH_TIMEOUT(detail(*d), fake_detail(5), WAIT_MS);
    QCOMPARE(d->size(), size);

    // The frames passed over were dropped before they started, but for the one already under way.
    QTRY_VERIFY_WITH_TIMEOUT(!controller_.busy(), WAIT_MS);
    QVERIFY2(fake->finished.load() - before <= 2,
             qPrintable(QString::number(fake->finished.load() - before)));
    QTest::qWait(SETTLE_MS);
    QCOMPARE(detail(*d), fake_detail(5));
    QCOMPARE(info(*d), QStringLiteral("Bild 6/10: frame_05.png"));
    QVERIFY(d->photo.has_value());
    delete d;
}

void TestPreviewDialog::outcome_data() {
    QTest::addColumn<int>("width");  // of the frame on disk; 0: a file that does not decode
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("factor");
    QTest::addColumn<QString>("mode");  // "found", "none", "throws", "real", "vanished"
    QTest::addColumn<double>("r");      // of a found detection, centred in the reduced frame
    QTest::addColumn<int>("sw");
    QTest::addColumn<int>("sh");
    QTest::addColumn<QString>("text");  // the detail line; a trailing "*" matches any rest
    QTest::addColumn<QSize>("image");   // the image shown; empty: none

    QTest::newRow("detection, crop shown unchanged") << 400 << 300 << 1 << "found" << 100.0 << 400 << 300
                                                     << "Mittelpunkt: (200.0, 150.0)   Radius: 100.0px   "
                                                        "(verkleinerte Koordinaten, Downsample 1/1; volles "
                                                        "Bild 400x300px)"
                                                     << QSize(280, 280);
    QTest::newRow("large crop shown at 640")
        << 1200 << 1100 << 1 << "found" << 500.0 << 1200 << 1100
        << "Mittelpunkt: (600.0, 550.0)   Radius: 500.0px*" << QSize(640, 640);
    QTest::newRow("full size from the reduced one")
        << 400 << 300 << 4 << "found" << 20.0 << 1500 << 1000
        << "Mittelpunkt: (50.0, 37.5)   Radius: 20.0px   (verkleinerte Koordinaten, Downsample 1/4; volles "
           "Bild "
           "6000x4000px)"
        << QSize(56, 56);
    QTest::newRow("no detection: plain reduced frame")
        << 200 << 100 << 2 << "none" << 0.0 << 0 << 0 << "Keine Erkennung möglich." << QSize(100, 50);
    QTest::newRow("no detection: large frame shrunk")
        << 1300 << 650 << 1 << "none" << 0.0 << 0 << 0 << "Keine Erkennung möglich." << QSize(640, 320);
    QTest::newRow("not decodable") << 0 << 0 << 1 << "real" << 0.0 << 0 << 0
                                   << "Keine Erkennung möglich (kein heller, freistehender Bereich gefunden)."
                                   << QSize();
    QTest::newRow("detection fails") << 80 << 60 << 1 << "throws" << 0.0 << 0 << 0
                                     << "Fehler: Erkennung gescheitert" << QSize();
    QTest::newRow("file vanished") << 80 << 60 << 1 << "vanished" << 0.0 << 0 << 0 << "Fehler: *" << QSize();
}

void TestPreviewDialog::outcome() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, factor);
    QFETCH(QString, mode);
    QFETCH(double, r);
    QFETCH(int, sw);
    QFETCH(int, sh);
    QFETCH(QString, text);
    QFETCH(QSize, image);

    TempDir dir;
    const fs::path frame = dir / "frame_01.png";
    if (width > 0) {
        write_frame(frame, width, height);
    } else {
        std::ofstream(frame, std::ios::binary) << "\x89PNG but nothing more";
    }

    DetectFn detect = [=](const cv::Mat& small, const fs::path&,
                          int f) -> std::optional<sun_align::DiscDetection> {
        if (mode == "found") return sun_align::DiscDetection{width / f / 2.0, height / f / 2.0, r, sw, sh};
        if (mode == "throws") throw sun_align::Error("Erkennung gescheitert");
        if (mode == "none") return std::nullopt;
        return detect_in_image(small);
    };
    auto* d = open(dir.path(), factor, std::nullopt, {.detect = detect});
    if (mode == "vanished") {
        QTRY_VERIFY_WITH_TIMEOUT(d->photo.has_value(), WAIT_MS);
        fs::remove(frame);
        d->_show_current();
    }

    const bool prefix = text.endsWith('*');
    const QString expected = prefix ? text.chopped(1) : text;
    QTRY_VERIFY_WITH_TIMEOUT(detail(*d) != QStringLiteral("Erkenne..."), WAIT_MS);
    if (prefix) {
        QVERIFY2(detail(*d).startsWith(expected), qPrintable(detail(*d)));
    } else {
        QCOMPARE(detail(*d), expected);
    }
    if (image.isEmpty()) {
        QVERIFY(!d->photo.has_value());
        QVERIFY(d->lbl_image->pixmap().isNull());
    } else {
        QVERIFY(d->photo.has_value());
        QCOMPARE(d->photo->size(), image);
        QCOMPARE(d->lbl_image->pixmap().size(), image);
    }
    delete d;
}

void TestPreviewDialog::pick_file_from_other_folder_leaves_one_file() {
    TempDir dir;
    TempDir other;
    write_series(dir.path(), 3);
    write_frame(other / "frame_42.jpg");

    auto fake = std::make_shared<FakeDetector>();
    QString caption_seen;
    QString dir_seen;
    QString filter_seen;
    const OpenFileChooser chooser = [&](QWidget*, const QString& caption, const QString& start,
                                        const QString& filter) {
        caption_seen = caption;
        dir_seen = start;
        filter_seen = filter;
        return QString::fromStdString(other.path().string() + "//./frame_42.jpg");
    };
    auto* d = open(dir.path(), 1, dir / "frame_02.png",
                   {.detect = FakeDetector::make(fake), .choose_file = chooser});

    QTest::mouseClick(d->btn_browse, Qt::LeftButton);
    QCOMPARE(caption_seen, QStringLiteral("Bild wählen"));
    QCOMPARE(dir_seen, QString::fromStdString(dir.path().string()));
    QCOMPARE(filter_seen, QStringLiteral("Bilder (*.jpg *.jpeg *.png *.tif *.tiff);;Alle Dateien (*.*)"));
    QCOMPARE(d->files, std::vector<fs::path>{other / "frame_42.jpg"});
    QCOMPARE(info(*d), QStringLiteral("Bild 1/1: frame_42.jpg"));
    QTRY_COMPARE_WITH_TIMEOUT(detail(*d), fake_detail(42), WAIT_MS);

    QTest::mouseClick(d->btn_next, Qt::LeftButton);
    QCOMPARE(info(*d), QStringLiteral("Bild 1/1: frame_42.jpg"));
    QTest::mouseClick(d->btn_prev, Qt::LeftButton);
    QCOMPARE(info(*d), QStringLiteral("Bild 1/1: frame_42.jpg"));
    QTRY_COMPARE_WITH_TIMEOUT(detail(*d), fake_detail(42), WAIT_MS);
    delete d;
}

void TestPreviewDialog::pick_listed_file_or_cancel() {
    TempDir dir;
    write_series(dir.path(), 5);
    auto fake = std::make_shared<FakeDetector>();
    QString answer;
    const OpenFileChooser chooser = [&](QWidget*, const QString&, const QString&, const QString&) {
        return answer;
    };
    auto* d = open(dir.path(), 1, std::nullopt, {.detect = FakeDetector::make(fake), .choose_file = chooser});

    answer = QString::fromStdString((dir / "sub" / ".." / "frame_03.png").string());
    d->_browse();
    QCOMPARE(d->files.size(), std::size_t{5});
    QCOMPARE(info(*d), QStringLiteral("Bild 4/5: frame_03.png"));
    d->_browse();  // the file already shown: detected again
    QCOMPARE(d->_job, 3);

    answer.clear();  // cancelled
    d->_browse();
    QCOMPARE(d->_job, 3);
    QCOMPARE(d->files.size(), std::size_t{5});
    QTRY_COMPARE_WITH_TIMEOUT(detail(*d), fake_detail(3), WAIT_MS);
    delete d;
}

void TestPreviewDialog::empty_folder() {
    TempDir dir;
    TempDir other;
    write_frame(other / "frame_07.png");
    auto fake = std::make_shared<FakeDetector>();
    const OpenFileChooser chooser = [&](QWidget*, const QString&, const QString& start, const QString&) {
        return start == QString::fromStdString(fs::current_path().string())
                   ? QString::fromStdString((other / "frame_07.png").string())
                   : QString();
    };
    auto* d = open(dir.path(), 1, std::nullopt, {.detect = FakeDetector::make(fake), .choose_file = chooser});

    QCOMPARE(info(*d), QStringLiteral("Keine Bilder in diesem Ordner gefunden."));
    QCOMPARE(detail(*d), QString());
    QTest::mouseClick(d->btn_prev, Qt::LeftButton);
    QTest::mouseClick(d->btn_next, Qt::LeftButton);
    QCOMPARE(d->_job, 0);
    QCOMPARE(info(*d), QStringLiteral("Keine Bilder in diesem Ordner gefunden."));

    QTest::mouseClick(d->btn_browse, Qt::LeftButton);  // starts in the current folder and still works
    QCOMPARE(info(*d), QStringLiteral("Bild 1/1: frame_07.png"));
    QTRY_COMPARE_WITH_TIMEOUT(detail(*d), fake_detail(7), WAIT_MS);
    delete d;
}

void TestPreviewDialog::close_during_detection_is_quiet() {
    // The offscreen platform warns about size hints on show(); anything else would be a fault.
    QTest::failOnWarning(QRegularExpression("^(?!This plugin does not support propagateSizeHints)"));
    TempDir dir;
    write_series(dir.path(), 2);
    auto release = std::make_shared<std::promise<void>>();
    auto released = release->get_future().share();
    auto done = std::make_shared<std::atomic<int>>(0);
    const DetectFn detect = [released, done](const cv::Mat&, const fs::path&,
                                             int) -> std::optional<sun_align::DiscDetection> {
        released.wait();
        ++*done;
        return sun_align::DiscDetection{20.0, 20.0, 10.0, 80, 60};
    };

    // The lane stays with the controller after the dialog closes: closing never waits for a detection.
    QPointer<PreviewDialog> d = open(dir.path(), 1, std::nullopt, {.detect = detect});
    d->show();
    QTest::mouseClick(d->btn_next, Qt::LeftButton);  // waits behind the first frame's detection
    QTest::mouseClick(d->btn_close, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(d.isNull(), WAIT_MS);  // closing deletes it
    QVERIFY(controller_.busy());
    QCOMPARE(routes_.open_count(), 0);

    const int dropped_before = dropped_;
    release->set_value();
    // The step may have replaced the first detection before it started: one or two run, then nothing.
    QTRY_VERIFY_WITH_TIMEOUT(!controller_.busy(), WAIT_MS);
    QVERIFY(done->load() >= 1 && done->load() <= 2);
    // Every late result still comes through the inbox, finds its dialog gone and is dropped.
    QTRY_COMPARE_WITH_TIMEOUT(dropped_ - dropped_before, done->load(), WAIT_MS);
}

void TestPreviewDialog::several_dialogs_keep_their_own_state() {
    TempDir one;
    TempDir two;
    write_series(one.path(), 3);
    write_series(two.path(), 6);
    auto fake = std::make_shared<FakeDetector>();
    auto* a = open(one.path(), 1, std::nullopt, {.detect = FakeDetector::make(fake)});
    auto* b = open(two.path(), 1, two / "frame_04.png", {.detect = FakeDetector::make(fake)});
    a->show();
    b->show();

    QTest::mouseClick(a->btn_prev, Qt::LeftButton);
    QCOMPARE(info(*a), QStringLiteral("Bild 3/3: frame_02.png"));
    QCOMPARE(info(*b), QStringLiteral("Bild 5/6: frame_04.png"));
    QTRY_COMPARE_WITH_TIMEOUT(detail(*a), fake_detail(2), WAIT_MS);
    QTRY_COMPARE_WITH_TIMEOUT(detail(*b), fake_detail(4), WAIT_MS);
    QCOMPARE(a->_job, 2);
    QCOMPARE(b->_job, 1);
    delete a;
    delete b;
}

void TestPreviewDialog::results_reach_only_the_dialog_that_asked() {
    TempDir dir;
    write_series(dir.path(), 6);
    auto fake = std::make_shared<FakeDetector>();
    auto* a = open(dir.path(), 1, dir / "frame_02.png", {.detect = FakeDetector::make(fake)});
    auto* b = open(dir.path(), 1, dir / "frame_04.png", {.detect = FakeDetector::make(fake)});
    QVERIFY(a->id() != b->id());
    QCOMPARE(routes_.open_count(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(detail(*a), fake_detail(2), WAIT_MS);
    QTRY_COMPARE_WITH_TIMEOUT(detail(*b), fake_detail(4), WAIT_MS);

    // Both dialogs are at their first job: only the dialog's number tells where a result belongs.
    QCOMPARE(a->_job, b->_job);
    QVERIFY(routes_.deliver(ui_msg::dialog_error(b->id(), b->_job, "nur für b")));
    QCOMPARE(detail(*b), QStringLiteral("Fehler: nur für b"));
    QCOMPARE(detail(*a), fake_detail(2));

    // A dialog that has gone takes nothing, nor does a number no dialog had, nor a message of the run.
    const int gone = a->id();
    delete a;
    QVERIFY(!routes_.deliver(ui_msg::dialog_error(gone, 1, "zu spät")));
    QVERIFY(!routes_.deliver(ui_msg::dialog_error(b->id() + 100, 1, "niemand")));
    QVERIFY(!routes_.deliver(ui_msg::log("Zeile")));
    QCOMPARE(detail(*b), QStringLiteral("Fehler: nur für b"));
    QCOMPARE(routes_.open_count(), 1);
    delete b;
}

void TestPreviewDialog::rejected_circle_is_red_data() {
    QTest::addColumn<bool>("rejected");
    QTest::newRow("accepted") << false;
    QTest::newRow("rejected by the last run") << true;
}

void TestPreviewDialog::rejected_circle_is_red() {
    QFETCH(bool, rejected);
    TempDir dir;
    write_series(dir.path(), 2);
    PreviewServices services;
    services.detect = [](const cv::Mat& small, const fs::path&, int) { return detect_in_image(small); };
    // Only frame 1 was turned away; the dialog opens on it.
    services.rejected = [rejected](const fs::path& path) {
        return rejected && path.filename() == "frame_01.png";
    };
    auto* d = open(dir.path(), 1, dir / "frame_01.png", std::move(services));
    QTRY_VERIFY_WITH_TIMEOUT(d->photo.has_value(), WAIT_MS);
    const QImage shown = d->lbl_image->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
    int green = 0;
    int red = 0;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb p = shown.pixel(x, y);
            green += p == qRgb(0, 255, 0);
            red += p == qRgb(255, 0, 0);
        }
    }
    // The cross is red either way; the circle, far longer, decides.
    QCOMPARE(green > 0, !rejected);
    QVERIFY2(rejected ? red > 3 * green + 300 : green > 300,
             qPrintable(QString("%1 %2").arg(green).arg(red)));
    delete d;
}

QTEST_MAIN(TestPreviewDialog)
#include "tst_preview_dialog.moc"
