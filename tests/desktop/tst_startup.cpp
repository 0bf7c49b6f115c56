// Start-up: display scale, placement, the splash with or without its logo, the icon.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMargins>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QSplitter>
#include <QTimer>
#include <QTreeView>
#include <QtTest>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app_info.hpp"
#include "command_line.hpp"
#include "display_metrics.hpp"
#include "file_choosers.hpp"
#include "gui_test_main.hpp"
#include "main_window.hpp"
#include "main_window_access.hpp"
#include "splash.hpp"
#include "startup.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

using namespace lumetra;

namespace {

// Joins the two path types in use here: the tests build folders with std::filesystem, while Qt's
// file classes take QString. fromStdString reads the bytes as UTF-8, so path_text has to deliver
// UTF-8 for names with umlauts to survive.
QString qpath(const fs::path& path) { return QString::fromStdString(sun_align::path_text(path)); }

/// The resources folder of the source tree, where the committed icon lies.
QString source_resource(const QString& name) {
    // LUMETRA_SOURCE_DIR has to be a macro holding a string literal, because it is joined with
    // "/resources" at compile time inside QStringLiteral.
    return QDir(QStringLiteral(LUMETRA_SOURCE_DIR "/resources")).filePath(name);
}

// Goes through the application's whole list of top-level widgets, in which hidden ones appear too.
// A box that was created but not yet shown therefore counts, as does one that has a parent, since
// a dialog remains a window of its own.
bool any_message_box() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMessageBox*>(widget)) return true;
    }
    return false;
}

}  // namespace

// Qt Test calls init() before and cleanup() after each test function and each of its data rows, so
// every row gets its own temporary folder, which the window is given as its resources folder. A
// test that wants a logo or an icon puts it there before constructing SunCenterGUI. The first
// tests check plain functions against tables, others inspect a window in this process through
// MainWindowAccess, and two start a child process, because the screen or the missing display has
// to be settled before a program starts.
class TestStartup : public QObject {
    Q_OBJECT

    std::unique_ptr<TempDir> temp_;

    // Valid only between init() and cleanup(), since it dereferences temp_. The folder starts
    // empty, so a window built on it finds neither logo nor icon unless the test has put one
    // there.
    QString resources() const { return qpath(temp_->path()); }

    // Returned by value and made anew at each use. A check after a wait thus asks the window again
    // and does not rely on a splash pointer fetched earlier, which may have become stale in the
    // meantime.
    static MainWindowAccess ui(SunCenterGUI& w) { return MainWindowAccess(w); }

    // Call it only while the splash exists, as its pointer is dereferenced unchecked. The tests
    // rely on the order of the result: first the title or the logo, then the version line.
    static QList<QLabel*> splash_labels(SunCenterGUI& w) { return ui(w)._splash()->findChildren<QLabel*>(); }

    // Has to run before the window is constructed, because the tests look at the loaded logo
    // straight after the constructor. One flat colour is enough, since only widths are compared.
    // QVERIFY returns from the function it stands in, which is why this helper is void; a failed
    // save still marks the test as failed.
    void write_logo(int width, int height) {
        QImage logo(width, height, QImage::Format_RGB32);
        logo.fill(QColor(SPLASH_BG.data()));
        QVERIFY(logo.save(resources() + "/" + LOGO_FILE.data()));
    }

  private slots:
    // A new folder for each data row keeps a logo written for one row from being found by the
    // next.
    void init() { temp_ = std::make_unique<TempDir>(); }
    // The windows are locals of the test functions, so they are already destroyed when the folder
    // object goes.
    void cleanup() { temp_.reset(); }

    // clang-format off
    void scaleTable_data() {
        // The expected values are written out as numbers and not computed from the MAIN_
        // constants, so a change to one of those constants shows up here as a failure.
        QTest::addColumn<double>("dpi");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("min_width");
        QTest::addColumn<int>("min_height");
        QTest::addColumn<int>("live");
        QTest::addRow("96 dpi") << 96.0 << 1180 << 860 << 1150 << 700 << 640;
        // The scale is 120 / 96 = 1.25. The smallest width 1150 * 1.25 = 1437.5 lies halfway
        // between two integers and goes to the even one, 1438; the live picture's limit becomes
        // 640 * 1.25 = 800.
        QTest::addRow("120 dpi, 1437.5 to even") << 120.0 << 1475 << 1075 << 1438 << 875 << 800;
        QTest::addRow("144 dpi") << 144.0 << 1770 << 1290 << 1725 << 1050 << 960;
        // The scale is 0.75, and 1150 * 0.75 = 862.5 goes down to the even 862. Together with the
        // row for 120 dpi this tells rounding to even from plain rounding up, which would give
        // 863.
        QTest::addRow("72 dpi, 862.5 to even") << 72.0 << 885 << 645 << 862 << 525 << 480;
        // At about 0.0001 every window length rounds to 0, for instance 1180 to 0.12 and then 0.
        // The picture limit is held at 1, so that there is still a size to shrink an image to.
        QTest::addRow("tiny scale keeps one pixel") << 0.01 << 0 << 0 << 0 << 0 << 1;
    }
    // clang-format on

    void scaleTable() {
        QFETCH(double, dpi);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, min_width);
        QFETCH(int, min_height);
        QFETCH(int, live);
        const double scale = display_scale(dpi);
        QCOMPARE(scaled_length(MAIN_WIDTH, scale), width);
        QCOMPARE(scaled_length(MAIN_HEIGHT, scale), height);
        QCOMPARE(scaled_length(MAIN_MIN_WIDTH, scale), min_width);
        QCOMPARE(scaled_length(MAIN_MIN_HEIGHT, scale), min_height);
        QCOMPARE(live_max_dim_for(scale), live);
    }

    // clang-format off
    void centring_data() {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QPoint>("origin");
        // Half of what the window leaves free on each axis: (1920 - 1180) / 2 = 370 and (1080 -
        // 860) / 2 = 110.
        QTest::addRow("full HD") << QSize(1920, 1080) << QSize(1180, 860) << QPoint(370, 110);
        QTest::addRow("odd rest rounded down") << QSize(1921, 1081) << QSize(1180, 860) << QPoint(370, 110);
        // The rest is negative on both axes, (1024 - 1180) / 2 = -78 across, and is raised to 0,
        // so the window's top left corner stays on the screen.
        QTest::addRow("too narrow and too low") << QSize(1024, 768) << QSize(1180, 860) << QPoint(0, 0);
        // Each axis is limited by itself: the width still centres at (1280 - 1180) / 2 = 50, while
        // the height, 140 pixels too large, starts at 0.
        QTest::addRow("too low only") << QSize(1280, 720) << QSize(1180, 860) << QPoint(50, 0);
        QTest::addRow("exact fit") << QSize(1180, 860) << QSize(1180, 860) << QPoint(0, 0);
    }
    // clang-format on

    void centring() {
        QFETCH(QSize, screen);
        QFETCH(QSize, window);
        QFETCH(QPoint, origin);
        const ScreenPoint p =
            centred_origin(screen.width(), screen.height(), window.width(), window.height());
        QCOMPARE(QPoint(p.x, p.y), origin);
    }

    // The placement on a screen whose free area leaves out a task bar: the window's frame (title bar
    // included) always lies in the free area, and a window that fits stays where centring puts it.
    // clang-format off
    void fittedToTheFreeArea_data() {
        // A placed rectangle mixes two things: its corner is that of the frame, its size that of
        // the window without the frame.
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QMargins>("frame");
        QTest::addColumn<QRect>("placed");
        const QMargins none;
        // QMargins takes left, top, right, bottom, so this frame adds 4 pixels to the width and 32
        // to the height, 30 of them above the window.
        const QMargins frame(2, 30, 2, 2);
        QTest::addRow("full HD, task bar below: centred on the screen")
            << QRect(0, 0, 1920, 1080) << QRect(0, 0, 1920, 1040) << frame << QRect(370, 110, 1180, 860);
        QTest::addRow("full HD, low task bar above: still centred on the screen")
            << QRect(0, 0, 1920, 1080) << QRect(0, 100, 1920, 980) << frame << QRect(370, 110, 1180, 860);
        // The height gives way to 728 - 32 = 696. As the window no longer fits where centring put
        // it, it is centred anew with its frame: (1366 - 1184) / 2 = 91, not the 93 that the bare
        // width of 1180 would give.
        QTest::addRow("1366x768, task bar below: as high as the free area")
            << QRect(0, 0, 1366, 768) << QRect(0, 0, 1366, 728) << frame << QRect(91, 0, 1180, 696);
        // Here the centring happens within the free area and not on the screen: 60 + (1306 - 1184)
        // / 2 = 121. The height is 768 - 32 = 736.
        QTest::addRow("1366x768, task bar on the left")
            << QRect(0, 0, 1366, 768) << QRect(60, 0, 1306, 768) << frame << QRect(121, 0, 1180, 736);
        QTest::addRow("1024x768, no frame known")
            << QRect(0, 0, 1024, 768) << QRect(0, 0, 1024, 768) << none << QRect(0, 0, 1024, 768);
        // With its frame the window needs 860 + 32 = 892 pixels of height, but only 880 are free,
        // so it shrinks to 848 and starts at the free area's top edge. In the row with the low
        // bar, frame and window end at 110 + 892 = 1002, within the area, and nothing moves.
        QTest::addRow("full HD, high task bar above: below it")
            << QRect(0, 0, 1920, 1080) << QRect(0, 200, 1920, 880) << frame << QRect(368, 200, 1180, 848);
        // The screen's own origin has to be carried through: 1920 + 91 = 2011. A calculation from
        // 0 would put the window on the first screen.
        QTest::addRow("second screen to the right")
            << QRect(1920, 0, 1366, 768) << QRect(1920, 0, 1366, 728) << frame << QRect(2011, 0, 1180, 696);
    }
    // clang-format on

    void fittedToTheFreeArea() {
        QFETCH(QRect, screen);
        QFETCH(QRect, available);
        QFETCH(QMargins, frame);
        QFETCH(QRect, placed);
        const QRect got = fitted_geometry(screen, available, QSize(1180, 860), frame);
        QCOMPARE(got, placed);
        // Rebuilds the frame's rectangle from the placed corner and the window size plus margins.
        // Checking it apart from the expected values means that a wrongly worked out new row
        // cannot break the rule unnoticed.
        QVERIFY(available.contains(QRect(got.topLeft(), got.size().grownBy(frame))));
    }

    /// The real window on a small screen, at scale 1 and at twice the scale on a screen of twice the pixels:
    /// its frame lies in the screen, so its title bar and every edge can be reached, and its smallest size
    /// does not push it out again. On a full-HD screen it keeps its usual size and place. Each screen is
    /// its own program (this one, told by the environment), since a screen is fixed at the program's start.
    void windowFitsTheScreen_data() {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QString>("scale");
        QTest::addColumn<QRect>("usual");  // empty: the screen is too small for the usual size
        QTest::addRow("1366x768") << QSize(1366, 768) << "1" << QRect();
        // With a scale factor of 2 the program sees 1366x768 logical pixels, so the same limits
        // apply as in the first row and the width of 1180 still fits.
        QTest::addRow("2732x1536 at scale 2") << QSize(2732, 1536) << "2" << QRect();
        QTest::addRow("1920x1080") << QSize(1920, 1080) << "1" << QRect(370, 110, 1180, 860);
    }

    void windowFitsTheScreen() {
        QFETCH(QSize, screen);
        QFETCH(QString, scale);
        QFETCH(QRect, usual);
        // The description of the screen for Qt's offscreen platform. The stream is a temporary and
        // closes at the end of its statement, so the file is complete before the child reads it.
        const fs::path config = temp_->path() / "screen.json";
        std::ofstream(config) << "{\"screens\": [{\"name\": \"test\", \"x\": 0, \"y\": 0, \"width\": "
                              << screen.width() << ", \"height\": " << screen.height()
                              << ", \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}";
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The rest of the environment is inherited. These values have to be set before the start,
        // because Qt reads platform and scale factor while the application object is being
        // created.
        env.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + qpath(config));
        env.insert("QT_SCALE_FACTOR", scale);
        env.insert("LUMETRA_TEST_WINDOW_GEOMETRY", "1");
        child.setProcessEnvironment(env);
        // Starts this same test program with a function name as its argument, which makes Qt Test
        // run that one function only.
        child.start(QCoreApplication::applicationFilePath(), {"windowGeometryChild"});
        QVERIFY(child.waitForFinished(60000));
        const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
        // Qt Test's exit code is the number of failed tests. A skipped child would also end with
        // 0, but it prints no geometry line and is caught by the word count below.
        QVERIFY2(child.exitCode() == 0,
                 qPrintable(out + QString::fromLocal8Bit(child.readAllStandardError())));
        // "available x y w h frame x y w h window x y w h smallest w h"
        const QStringList words =
            out.section("geometry:", 1).section('\n', 0, 0).split(' ', Qt::SkipEmptyParts);
        // Three labels with four numbers each and one label with two make 5 + 5 + 5 + 3 = 18
        // words. The check also guards the fixed indices used from here on.
        QVERIFY2(words.size() == 18, qPrintable(out));
        const auto rect = [&](int at) {
            return QRect(words[at].toInt(), words[at + 1].toInt(), words[at + 2].toInt(),
                         words[at + 3].toInt());
        };
        // The labels stand at words 0, 5, 10 and 15, so the numbers begin one later, at 1, 6, 11
        // and 16.
        const QRect available = rect(1), frame = rect(6), window = rect(11);
        const QSize smallest(words[16].toInt(), words[17].toInt());
        QVERIFY2(available.contains(frame), qPrintable(out));
        // On a low screen the smallest height has to give way along with the height; a larger
        // minimum would force the window back to a size that leaves the screen.
        QVERIFY2(smallest.width() <= window.width() && smallest.height() <= window.height(), qPrintable(out));
        if (!usual.isNull())
            QCOMPARE(QRect(frame.topLeft(), window.size()), usual);  // a window's place is its frame's
        // The screen's width has room for the usual width: only the height gives way.
        QCOMPARE(window.width(), 1180);
    }

    // As a private slot it also runs in an ordinary pass over all the tests, where the variable is
    // unset and it skips. Its checks are left to the parent; here the window is only measured and
    // printed.
    void windowGeometryChild() {
        if (qEnvironmentVariableIsEmpty("LUMETRA_TEST_WINDOW_GEOMETRY"))
            QSKIP("runs only as the child of windowFitsTheScreen");
        SunCenterGUI w(resources());
        // Ends the splash at once and does not wait for its timer. The main window has to be
        // visible afterwards, or the wait for its exposure would run out.
        w._close_splash();
        // The size of the frame is dependable only once the window is really on the screen; before
        // that, frameGeometry() may equal geometry().
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QRect available = w.screen()->availableGeometry();
        const QRect frame = w.frameGeometry();
        const QRect inner = w.geometry();
        // The parent finds this line by "geometry:" and picks the numbers by position, so wording,
        // order and count have to change in both places together.
        std::printf("geometry: available %d %d %d %d frame %d %d %d %d window %d %d %d %d smallest %d %d\n",
                    available.x(), available.y(), available.width(), available.height(), frame.x(), frame.y(),
                    frame.width(), frame.height(), inner.x(), inner.y(), inner.width(), inner.height(),
                    w.minimumWidth(), w.minimumHeight());
        // Standard output into a pipe is buffered in blocks; flushing hands the line to the parent
        // now and keeps it from depending on how the program ends.
        std::fflush(stdout);
    }

    // clang-format off
    void logoFactor_data() {
        // The factor is the width divided by 260, rounded down and at least 1: 519 / 260 gives 1,
        // 520 gives 2, 779 still 2 and 780 gives 3. The rows sit on both sides of each step.
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("factor");
        QTest::addRow("1") << 1 << 1;
        QTest::addRow("260") << 260 << 1;
        QTest::addRow("519") << 519 << 1;
        QTest::addRow("520") << 520 << 2;
        QTest::addRow("779") << 779 << 2;
        QTest::addRow("780") << 780 << 3;
    }
    // clang-format on

    void logoFactor() {
        QFETCH(int, width);
        QFETCH(int, factor);
        QCOMPARE(logo_thin_factor(width), factor);
    }

    void thinningKeepsEveryNthPixel() {
        // Odd sides show that the last row and column are kept: of columns 0 to 520 every second
        // one remains, which makes 261, and of 5 rows 3.
        QImage image(521, 5, QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            // Each pixel carries its own coordinates. Red alone would repeat after 256 columns, so
            // green counts the full rounds: column 260 is stored as red 4, green 1.
            for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x % 256, x / 256, y));
        }
        const QImage thinned = thin_image(image, 2);
        QCOMPARE(thinned.size(), QSize(261, 3));
        // Both ends, a direct neighbour of the first column, and 130, whose source column 260 lies
        // beyond the point where red starts again.
        for (int x : {0, 1, 130, 260}) {
            QCOMPARE(thinned.pixel(x, 2), image.pixel(2 * x, 4));  // no smoothing: the pixel itself
        }
        QCOMPARE(thin_image(image, 1), image);
    }

    void plainSplashWithoutResources() {
        SunCenterGUI w(resources());
        QElapsedTimer clock;
        clock.start();
        // The main window stays hidden for as long as the splash is up; the wait further down sees
        // the two change places.
        QVERIFY(!w.isVisible());
        QVERIFY(ui(w)._splash() && ui(w)._splash()->isVisible());
        QVERIFY(!ui(w)._splash_photo());
        const auto labels = splash_labels(w);
        // Title and version, and no further label for a missing picture. QCOMPARE leaves the test
        // on failure, so the indices below are within the list.
        QCOMPARE(labels.size(), 2);
        QCOMPARE(labels[0]->text(), QString("Lumetra"));
        QVERIFY(labels[0]->font().bold());
        QCOMPARE(labels[0]->font().pointSize(), 22);
        QCOMPARE(labels[0]->font().family(), QString("Segoe UI"));
        QCOMPARE(labels[0]->palette().color(QPalette::WindowText), QColor("white"));
        QCOMPARE(labels[1]->text(), QString("Version 1.0.2"));
        QCOMPARE(labels[1]->font().pointSize(), 11);
        QCOMPARE(labels[1]->palette().color(QPalette::WindowText), QColor("#3ae06e"));
        QCOMPARE(ui(w)._splash()->palette().color(QPalette::Window), QColor("#060f1e"));
        QVERIFY(ui(w)._splash()->windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(ui(w)._splash()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        // Without its icon the window keeps the default one, and nothing is said about it.
        QVERIFY(w.windowIcon().availableSizes().isEmpty());
        QVERIFY(!any_message_box());

        // The wait runs the event loop, without which the splash's timer could not fire.
        QTRY_VERIFY_WITH_TIMEOUT(w.isVisible(), 5000);
        // The clock was started after the constructor, so part of the splash's time may already
        // have passed by then; the 20 ms allow for that.
        QVERIFY2(clock.elapsed() >= SPLASH_DURATION_MS - 20, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!ui(w)._splash());
        // Asked a second time because the event loop has run since, and a message opened late,
        // from a timer, would show up only now.
        QVERIFY(!any_message_box());
    }

    // clang-format off
    void logoIsThinnedFromTwiceTheLimit_data() {
        // Below twice 260 the logo keeps its full width, even at 519. From there on whole steps
        // apply: 520 / 2 and 780 / 3 both give 260.
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("shown_width");
        QTest::addRow("519 shown whole") << 519 << 519;
        QTest::addRow("520 halved") << 520 << 260;
        QTest::addRow("780 a third") << 780 << 260;
    }
    // clang-format on

    void logoIsThinnedFromTwiceTheLimit() {
        QFETCH(int, width);
        QFETCH(int, shown_width);
        // The height of 90 plays no part in the checks.
        write_logo(width, 90);
        SunCenterGUI w(resources());
        QVERIFY(ui(w)._splash_photo());
        QCOMPARE(ui(w)._splash_photo()->width(), shown_width);
        const auto labels = splash_labels(w);
        QCOMPARE(labels.size(), 2);
        // With a logo the first label holds the picture in place of the title text; the version
        // line stays second.
        QCOMPARE(labels[0]->pixmap().width(), shown_width);
        QCOMPARE(labels[1]->text(), QString("Version 1.0.2"));
        QTRY_VERIFY_WITH_TIMEOUT(!ui(w)._splash(), 5000);
        QVERIFY(!ui(w)._splash_photo());  // held only while the splash exists
    }

    void unreadableLogoGivesPlainSplash() {
        // The file exists under the right name but cannot be decoded, which has to end in the same
        // splash as a missing file, without any message.
        std::ofstream(temp_->path() / LOGO_FILE) << "not a picture";
        SunCenterGUI w(resources());
        QVERIFY(!ui(w)._splash_photo());
        QCOMPARE(splash_labels(w).first()->text(), QString("Lumetra"));
        QVERIFY(!any_message_box());
    }

    void committedIconIsLoaded() {
        // QFile::copy refuses to overwrite, which does no harm here because the folder is new for
        // each test. The icon has to be there before the window is constructed.
        QVERIFY(QFile::copy(source_resource(ICON_FILE.data()), resources() + "/" + ICON_FILE.data()));
        SunCenterGUI w(resources());
        const auto sizes = w.windowIcon().availableSizes();
        // Asks for two particular sizes and leaves others open, so further sizes may be added to
        // the icon file. On failure the number of sizes found is printed.
        QVERIFY2(sizes.contains(QSize(16, 16)) && sizes.contains(QSize(32, 32)),
                 qPrintable(QString::number(sizes.size())));
        QCOMPARE(w._resource_path("x.png"), QDir(resources()).filePath("x.png"));
    }

    void committedLogoIsShownUnthinned() {
        // Read straight from the source tree, as no window is involved. A factor of 1 means that
        // the committed picture has to stay narrower than 520 pixels.
        const QImage logo(source_resource(LOGO_FILE.data()));
        QVERIFY(!logo.isNull());
        QCOMPARE(logo_thin_factor(logo.width()), 1);
    }

    void windowTitleSizeAndPlace() {
        SunCenterGUI w(resources());
        QCOMPARE(w.windowTitle(), QString("Lumetra 1.0.2"));
        // The scale comes from the screen the test runs on, so the expected sizes follow its dpi.
        // They are the full sizes, however, and the screen therefore needs room for the whole
        // window with its frame.
        const double scale = w.screen()->logicalDotsPerInch() / 96.0;
        QCOMPARE(ui(w)._scale(), scale);
        QCOMPARE(ui(w).live_max_dim(), live_max_dim_for(scale));
        QCOMPARE(w.size(), QSize(scaled_length(1180, scale), scaled_length(860, scale)));
        QCOMPARE(w.minimumSize(), QSize(scaled_length(1150, scale), scaled_length(700, scale)));
        const QRect screen = w.screen()->geometry();
        const ScreenPoint p = centred_origin(screen.width(), screen.height(), w.width(), w.height());
        // centred_origin() counts from 0, so the origin of the screen is added, which matters as
        // soon as the screen does not begin at (0, 0).
        QCOMPARE(w.pos(), screen.topLeft() + QPoint(p.x, p.y));
        // The splash is centred on its own requested size.
        const QSize splash = ui(w)._splash()->sizeHint();
        const ScreenPoint s =
            centred_origin(screen.width(), screen.height(), splash.width(), splash.height());
        QCOMPARE(ui(w)._splash()->geometry(), QRect(screen.topLeft() + QPoint(s.x, s.y), splash));
        // The timer already runs during the splash, before the main window has been shown.
        QVERIFY(ui(w).poll_timer_.isActive());
        QCOMPARE(ui(w).poll_timer_.interval(), 100);
        // The live panel starts at the image size plus 40, or what the left column's texts leave of it, and
        // always with room for a whole picture; the user may then move the line beside it.
        w.show();
        // The splitter's widths are settled once the window is laid out and on the screen, so they
        // are read only after this wait.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto* splitter = qobject_cast<QSplitter*>(w.centralWidget());
        QVERIFY(splitter);
        const int panel = ui(w).frm_live->width();
        // At scale 1 the limit is 640, which allows a panel between 652 and 680 pixels wide.
        QVERIFY2(panel <= ui(w).live_max_dim() + 40 && panel >= ui(w).live_max_dim() + 12,
                 qPrintable(QString::number(panel)));
        // The panel's share must not be taken from the left column to the point where its texts no
        // longer fit.
        QVERIFY(splitter->widget(0)->width() >= splitter->widget(0)->minimumSizeHint().width());
    }

    // clang-format off
    void commandLine_data() {
        // The action travels through the table as an int, which Qt's test data can hold without
        // the enum being registered as a meta type.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("folder");
        QTest::addRow("nothing") << QStringList{} << int(lumetra::CommandLine::Action::run) << "";
        QTest::addRow("a folder") << QStringList{"/data/Finsternis 2026"} << int(lumetra::CommandLine::Action::run)
                                  << "/data/Finsternis 2026";
        QTest::addRow("help") << QStringList{"--help"} << int(lumetra::CommandLine::Action::help) << "";
        // Help wins wherever it stands, and the folder named before it is not passed on.
        QTest::addRow("short help after a folder") << QStringList{"x", "-h"} << int(lumetra::CommandLine::Action::help)
                                                   << "";
        QTest::addRow("version") << QStringList{"--version"} << int(lumetra::CommandLine::Action::version) << "";
        QTest::addRow("unknown option") << QStringList{"--frobnicate"} << int(lumetra::CommandLine::Action::error)
                                        << "";
        QTest::addRow("two folders") << QStringList{"a", "b"} << int(lumetra::CommandLine::Action::error) << "";
        // After "--" nothing counts as an option any more, so a folder may begin with a dash.
        QTest::addRow("folder named like an option") << QStringList{"--", "-Mond"}
                                                     << int(lumetra::CommandLine::Action::run) << "-Mond";
    }
    // clang-format on

    void commandLine() {
        QFETCH(QStringList, args);
        QFETCH(int, action);
        QFETCH(QString, folder);
        const auto line = lumetra::parse_command_line(args);
        QCOMPARE(int(line.action), action);
        QCOMPARE(line.folder, folder);
        // A message is required only for errors; the other actions are free to leave it empty.
        if (line.action == lumetra::CommandLine::Action::error) QVERIFY(!line.message.isEmpty());
    }

    /// The program itself: help and version need no display; without one it says so and fails plainly.
    void programWithoutDisplay_data() {
        // The exit status tells the cases apart: 0 for help and version, 1 for a missing display,
        // 2 for a wrong command line.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("stdout_start");
        QTest::addColumn<QString>("stderr_part");
        QTest::addRow("help") << QStringList{"--help"} << 0 << "Aufruf: Lumetra [ORDNER]"
                              << "";
        QTest::addRow("version") << QStringList{"--version"} << 0 << "Lumetra 1.0.2\n"
                                 << "";
        QTest::addRow("no display") << QStringList{} << 1 << ""
                                    << "Keine grafische Anzeige erreichbar";
        QTest::addRow("no display, with a folder") << QStringList{"/tmp"} << 1 << ""
                                                   << "Keine grafische Anzeige";
        // The message has to name --frobnicate; the pair "-platform offscreen" is Qt's own and
        // must not be what is complained about.
        QTest::addRow("unknown option") << QStringList{"-platform", "offscreen", "--frobnicate"} << 2 << ""
                                        << "Unbekannte Option: --frobnicate";
    }

    void programWithoutDisplay() {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, stdout_start);
        QFETCH(QString, stderr_part);
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Both variables have to go, and an inherited QT_QPA_PLATFORM is replaced by xcb;
        // otherwise a desktop session or an offscreen setting would give the program a display
        // after all.
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.insert("QT_QPA_PLATFORM", "xcb");
        program.setProcessEnvironment(env);
        program.start(LUMETRA_GUI_BINARY, args);
        QVERIFY(program.waitForFinished(30000));
        // Qt itself aborts the process when no platform can be started. That counts as a crash,
        // for which the exit code has no meaning, so a normal exit is required first.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(program.readAllStandardError());
        QVERIFY2(program.exitCode() == status, qPrintable(QString::number(program.exitCode()) + "\n" + err));
        QVERIFY2(stdout_start.isEmpty() || out.startsWith(stdout_start), qPrintable(out));
        // An empty expected text is contained in any output, so the rows for help and version
        // demand nothing of the error stream.
        QVERIFY2(err.contains(stderr_part), qPrintable(err));
        if (status == 1) {
            // The sentence alone: none of the platform layer's English lines around it.
            for (const char* english : {"qt.qpa", "plugin", "This application", "display"})
                QVERIFY2(!err.contains(QLatin1String(english)), qPrintable(err));
        }
    }

    /// Qt's own texts (standard buttons, the choosers) speak German like the rest of the program.
    void qtTextsAreGerman() {
        QVERIFY(install_german_translations(*qApp));
        // Created after the translations are installed, because the buttons take their texts when
        // they are made. The box is never shown.
        QMessageBox box(QMessageBox::Information, "Lumetra", "x", QMessageBox::Ok | QMessageBox::Cancel);
        QCOMPARE(box.button(QMessageBox::Cancel)->text(), QString("Abbrechen"));
        QFileDialog chooser;
        chooser.setFileMode(QFileDialog::Directory);
        // Makes Qt build the dialog from its own widgets; a native dialog would have no
        // QPushButton children to find.
        chooser.setOption(QFileDialog::DontUseNativeDialog);
        const auto buttons = chooser.findChildren<QPushButton*>();
        QStringList texts;
        for (const auto* button : buttons) texts << button->text();
        // Both spellings are accepted, as the text may carry the "&" that marks a keyboard
        // shortcut.
        QVERIFY2(texts.contains("Abbrechen") || texts.contains("&Abbrechen"), qPrintable(texts.join('|')));
    }

    /// Qt's own choosers write the dates (and sizes) of their entries as the rest of the program does, in
    /// German, not in the system's locale ("17 Dec 2026" under "C"). Every chooser the program opens.
    void choosersWriteGermanDates_data() {
        // The number selects both the call that opens the chooser and the entry to be read: 0
        // takes the subfolder, 1 and 2 take the picture.
        QTest::addColumn<int>("chooser");
        QTest::newRow("input folder of the window") << 0;
        QTest::newRow("frame to preview") << 1;
        QTest::newRow("plot to save") << 2;
    }
    void choosersWriteGermanDates() {
        QFETCH(int, chooser);
        QVERIFY(install_german_translations(*qApp));
        const fs::path folder = temp_->path() / "serie";
        fs::create_directories(folder / "dunkel");
        // 1.5 KiB: the size shows a decimal separator as well.
        { std::ofstream(folder / "sonne.png") << std::string(1536, 'x'); }
        const fs::path entry = chooser == 0 ? folder / "dunkel" : folder / "sonne.png";
        // The expected text is formed from the entry's real modification time, so it has to be
        // computed after the file and the folder have been created.
        const QLocale german(QLocale::German, QLocale::Germany);
        const QString expected =
            german.toString(QFileInfo(qpath(entry)).lastModified(), QLocale::ShortFormat);

        SunCenterGUI w(resources());
        QString shown;
        QString size;
        // The chooser runs its own loop: it is read and closed from within that loop, whatever it shows.
        QTimer watch;
        watch.setInterval(20);
        // Runs every 20 ms inside the chooser's own loop. Until a visible file dialog is found it
        // returns and leaves the search to the next tick.
        QObject::connect(&watch, &QTimer::timeout, [&] {
            QFileDialog* dialog = nullptr;
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (auto* d = qobject_cast<QFileDialog*>(top); d && d->isVisible()) dialog = d;
            }
            if (!dialog) return;
            // Stopped before the wait below, which processes events itself: a further tick would
            // enter this function again while the first call is still reading.
            watch.stop();
            // True once the entry's texts can be read. QFileSystemModel collects its data in the
            // background, so the first attempts may come too early and the wait repeats them.
            // Without Qt's own model and view it stays false.
            const auto read = [&] {
                auto* files = dialog->findChild<QFileSystemModel*>();
                auto* view = dialog->findChild<QTreeView*>();
                if (!files || !view) return false;
                auto index = [&](int column) {
                    const QModelIndex source = files->index(qpath(entry), column);
                    // The view may sit on a proxy model, whose indices differ from those of the
                    // file model; handing it the unmapped index would read the wrong model.
                    return dialog->proxyModel() ? dialog->proxyModel()->mapFromSource(source) : source;
                };
                // In QFileSystemModel column 3 holds the modification date and column 1 the size.
                shown = view->model()->data(index(3)).toString();
                size = view->model()->data(index(1)).toString();
                return files->lastModified(files->index(qpath(entry))).isValid() && !shown.isEmpty();
            };
            // When the time runs out a text is set that can match no date, so the comparison at
            // the end fails with a readable reason.
            if (!QTest::qWaitFor(read, 10000)) shown = QStringLiteral("(nothing shown)");
            // Has to be reached in either case: it ends the chooser's loop, and without it the
            // blocking call below would not return.
            dialog->reject();
        });
        // Started before the chooser is opened, since the calls below do not return until it is
        // closed.
        watch.start();
        if (chooser == 0) {
            w.choose_folder(QStringLiteral("Bilder-Ordner wählen"), qpath(folder));
        } else if (chooser == 1) {
            choose_file_to_open(nullptr, QStringLiteral("Bild wählen"), qpath(folder),
                                QStringLiteral("Bilder (*.png)"));
        } else {
            choose_file_to_save(nullptr, QStringLiteral("Verlauf speichern"), qpath(folder / "Verlauf.png"),
                                QStringLiteral("PNG-Bild (*.png)"));
        }
        QCOMPARE(shown, expected);
        // Folders have no size to compare. For the picture, 1536 bytes are 1.5 times 1024, written
        // with a comma in German.
        if (chooser != 0) QCOMPARE(size, german.formattedDataSize(1536));
    }
};

// This main has to pass a function name from the command line on to Qt Test, because
// windowFitsTheScreen starts the same program with windowGeometryChild.
LUMETRA_GUI_TEST_MAIN(TestStartup)
#include "tst_startup.moc"
