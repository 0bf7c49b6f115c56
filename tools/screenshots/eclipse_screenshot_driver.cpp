// Developer aid, not part of the product: the live panel at the end of a total-eclipse run in the window,
// showing the first covered frame with the sun's circle placed behind the moon and the moon's limb beside
// it.
// Run it on an X display:
//   lumetra_eclipse_screenshot_driver SERIES OUTPUT_FOLDER PICTURE.png
// SERIES is a folder of eclipse frames (make_eclipse_series); the run writes to OUTPUT_FOLDER.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "main_window.hpp"
#include "main_window_access.hpp"
#include "session_steps.hpp"
#include "startup.hpp"

namespace {

/// Time for the X server to redraw the window before the picture is taken.
constexpr int SETTLE_MS = 400;

class EclipseScreenshotDriver {
  public:
    EclipseScreenshotDriver(SunCenterGUI& window, QString series, QString output, QString picture)
        : w_(window),
          ui_(window),
          series_(std::move(series)),
          output_(std::move(output)),
          picture_(std::move(picture)) {}

    void run() {
        w_.show_info = [](const QString&) {};  // the closing box would only cover the window
        at(1500, [this] {
            ui_.var_input->setText(series_);
            ui_.var_output->setText(output_);
            ui_.var_show_advanced->setChecked(true);
            ui_.var_total_eclipse->setChecked(true);
            ui_.var_live_preview->setChecked(true);
            w_._on_start();
            when([this] { return ui_.btn_start->isEnabled(); },
                 [this] { at(SETTLE_MS, [this] { shot(); }); });
        });
    }

  private:
    void at(int ms, std::function<void()> step) { lumetra::screenshots::at(w_, ms, std::move(step)); }

    void when(std::function<bool()> ready, std::function<void()> step) {
        lumetra::screenshots::when(w_, std::move(ready), std::move(step), 100);
    }

    void shot() {
        QApplication::processEvents();
        // The panel as it stands on the screen, with its frame and title.
        const QRect panel(ui_.frm_live->mapTo(&w_, QPoint(0, 0)), ui_.frm_live->size());
        const QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(w_.winId(), panel.x(), panel.y(),
                                                                             panel.width(), panel.height());
        const bool saved = picture.save(picture_, "PNG", 0);
        std::printf("%s%s\n", qPrintable(picture_), saved ? "" : " (not saved)");
        QApplication::exit(saved ? 0 : 1);
    }

    SunCenterGUI& w_;
    MainWindowAccess ui_;
    QString series_;
    QString output_;
    QString picture_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s SERIES OUTPUT_FOLDER PICTURE.png\n", argv[0]);
        return 2;
    }
    install_font_substitutes();
    SunCenterGUI window;
    window.resize(1500, 860);
    window.show();
    EclipseScreenshotDriver driver(window, QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]),
                                   QString::fromLocal8Bit(argv[3]));
    driver.run();
    return QApplication::exec();
}
