// Developer aid, not part of the product: drives the main window through a whole session on a generated
// series and saves a picture of the screen at each step. Run it on an X display (tools/screenshots.sh).
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "main_window.hpp"
#include "main_window_access.hpp"
#include "session_steps.hpp"
#include "startup.hpp"
#include "synthetic.hpp"

namespace fs = std::filesystem;

class ScreenshotDriver {
  public:
    ScreenshotDriver(SunCenterGUI& window, QString out_dir, fs::path series)
        : w_(window), ui_(window), out_(std::move(out_dir)), series_(std::move(series)) {}

    void run() {
        at(400, [this] { shot("01_splash"); });
        at(1900, [this] { shot("02_idle_empty"); });
        at(2000, [this] {
            // A folder typed wrong: the window says so under the field at once.
            ui_.var_input->setText(QStringLiteral("/home/fotograf/Sonne 2026-08-12"));
            emit ui_.var_input->editingFinished();
            at(100, [this] { shot("02b_missing_folder"); });
        });
        at(2200, [this] {
            w_.choose_folder = [this](const QString&, const QString&) {
                return QString::fromStdString(series_.string());
            };
            w_._browse_input();
        });
        at(2600, [this] { shot("03_idle_folder"); });
        at(2800, [this] { ui_.var_show_advanced->setChecked(true); });
        at(3200, [this] { shot("04_idle_advanced"); });
        at(3400, [this] {
            ui_.var_workers->setText("1");  // a slower run, so that it can be seen under way
            w_._on_start();
            watch_run();
        });
    }

  private:
    void at(int ms, std::function<void()> step) { lumetra::screenshots::at(w_, ms, std::move(step)); }

    void shot(const QString& name) {
        QApplication::processEvents();
        const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
        screen.save(out_ + "/" + name + ".png");
        std::printf("%s\n", qPrintable(out_ + "/" + name + ".png"));
    }

    /// Polls the window while the run goes on; the closing box is modal, and timers still fire in it.
    void watch_run() {
        if (QWidget* box = QApplication::activeModalWidget()) {
            shot("06_box");
            box->close();
            at(400, [this] {
                shot("07_after_run");
                // The smallest size the window allows: nothing may be clipped or squashed there.
                w_.resize(w_.minimumSize());
                at(400, [this] {
                    shot("08_smallest");
                    w_.resize(1280, 860);
                    // A second run, cancelled while it writes: what the window says was saved. It replaces
                    // the first run's frames, so the window asks first; the box is answered "Ja".
                    at(300, [this] {
                        at(600, [this] {
                            auto* question = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                            if (!question) return;
                            shot("08b_earlier_frames_question");
                            question->button(QMessageBox::Yes)->click();
                        });
                        w_._on_start();
                        shot("08c_starting");
                        watch_cancel();
                    });
                });
            });
            return;
        }
        if (!running_shot_ && ui_.var_stage_label->text().startsWith("Schritt 1/2") &&
            ui_.progress->value() >= 40) {
            running_shot_ = true;
            shot("05_running");
        }
        at(50, [this] { watch_run(); });
    }

    void watch_cancel() {
        if (QApplication::activeModalWidget()) {  // the run ended before the cancel: nothing to show
            QApplication::activeModalWidget()->close();
            QApplication::quit();
            return;
        }
        if (!cancel_sent_ && ui_.progress->value() >= 50 &&
            ui_.var_stage_label->text().startsWith("Schritt 2/2")) {
            cancel_sent_ = true;
            w_._on_cancel();
            shot("09_cancelling");
        }
        if (cancel_sent_ && ui_.var_stage_label->text() == "Abgebrochen.") {
            at(200, [this] {
                shot("10_cancelled");
                QApplication::quit();
            });
            return;
        }
        at(20, [this] { watch_cancel(); });
    }

    SunCenterGUI& w_;
    MainWindowAccess ui_;
    QString out_;
    fs::path series_;
    bool running_shot_ = false;
    bool cancel_sent_ = false;
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    install_font_substitutes();
    const QString out_dir = argc > 1 ? argv[1] : QDir::currentPath();
    const fs::path series = fs::temp_directory_path() / "lumetra_screenshot_series";
    fs::remove_all(series);
    // The generator's demo: a deepening partial eclipse with clouds and a branch, so that some frames
    // come out implausible and show in the list's colours.
    sun_align::synth::write_series(series, sun_align::synth::demo_series());
    SunCenterGUI window;
    ScreenshotDriver driver(window, out_dir, series);
    driver.run();
    const int status = QApplication::exec();
    fs::remove_all(series);
    return status;
}
