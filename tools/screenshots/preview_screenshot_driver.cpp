// Developer aid, not part of the product: pictures of the live panel during a run on a generated eclipse
// series (crescent, rejected frames coloured in the list), of the panel after a click in the list, and of
// preview dialogs. Run it on an X display (tools/screenshots.sh).
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "main_window.hpp"
#include "main_window_access.hpp"
#include "preview_dialog.hpp"
#include "session_steps.hpp"
#include "startup.hpp"
#include "synthetic.hpp"

namespace fs = std::filesystem;

/// Time for the X server to redraw windows that were moved or resized, before a picture is taken.
constexpr int SETTLE_MS = 400;

class PreviewScreenshotDriver {
  public:
    PreviewScreenshotDriver(SunCenterGUI& window, QString out_dir, fs::path series)
        : w_(window), ui_(window), out_(std::move(out_dir)), series_(std::move(series)) {}

    void run() {
        w_.show_info = [](const QString&) {};  // the closing box would only cover the window
        // The window's runs leave out every rejected frame (red); letting single ones be filled in shows
        // the orange rows too.
        w_.run_pipeline_fn = [](sun_align::PipelineOptions options) {
            options.skip_run_threshold = 2;
            return sun_align::run_pipeline(options);
        };
        at(1700, [this] {
            w_.choose_folder = [this](const QString&, const QString&) {
                return QString::fromStdString(series_.string());
            };
            w_._browse_input();
            ui_.var_workers->setText("1");  // slow enough to be seen under way
            w_._on_start();
            watch_run();
        });
    }

  private:
    void at(int ms, std::function<void()> step) { lumetra::screenshots::at(w_, ms, std::move(step)); }

    void when(std::function<bool()> ready, std::function<void()> step) {
        lumetra::screenshots::when(w_, std::move(ready), std::move(step), 50);
    }

    void shot(const QString& name) {
        QApplication::processEvents();
        const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
        screen.save(out_ + "/" + name + ".png");
        std::printf("%s\n", qPrintable(out_ + "/" + name + ".png"));
    }

    int first_coloured_row() const {
        for (int i = 0; i < ui_.lst_all->count(); ++i) {
            if (ui_.lst_all->item(i)->foreground().style() != Qt::NoBrush) return i;
        }
        return -1;
    }

    // Waits for the rejected frames to be coloured while the run still aligns, then for its end.
    void watch_run() {
        when([this] { return first_coloured_row() >= 0; },
             [this] {
                 ui_.lst_all->scrollToItem(ui_.lst_all->item(first_coloured_row()),
                                           QAbstractItemView::PositionAtTop);
                 shot("10_live_panel_during_run");
                 when([this] { return ui_.btn_start->isEnabled(); }, [this] { after_run(); });
             });
    }

    void after_run() {
        // A click on a frame the run left out: its circle in red, the reason under it.
        const int rejected = first_coloured_row();
        ui_.lst_all->setCurrentRow(rejected);
        const QString rejected_name = ui_.lst_all->item(rejected)->text();
        when([this, rejected_name] { return ui_.var_live_detail->text().startsWith(rejected_name); },
             [this] {
                 shot("11a_live_panel_rejected_frame");
                 after_rejected();
             });
    }

    void after_rejected() {
        // A click in the list: the manual preview of a crescent frame.
        const int row = ui_.lst_all->count() - 3;
        ui_.lst_all->setCurrentRow(row);
        const QString name = ui_.lst_all->item(row)->text();
        when([this, name] { return ui_.var_live_detail->text().startsWith(name); },
             [this] {
                 shot("11_live_panel_after_click");
                 // A double click: the dialog on that frame, at 1/2.
                 ui_.var_reduce->setCurrentText("2");
                 w_._on_list_click();
                 when([this] { return newest_dialog()->photo.has_value(); },
                      [this] {
                          place_dialogs();
                          at(SETTLE_MS, [this] {
                              shot("12_preview_dialog_crescent");
                              open_cloud_dialog();
                          });
                      });
             });
    }

    // A second dialog, on a frame with a cloud.
    void open_cloud_dialog() {
        ui_.var_input->setText(QString::fromStdString(series_.string()));
        w_._open_preview();
        auto* dialog = newest_dialog();
        dialog->index = 19;
        dialog->_show_current();
        when([dialog] { return dialog->photo.has_value(); },
             [this] {
                 place_dialogs();
                 shot("13_preview_dialog_cloud");
                 QApplication::quit();
             });
    }

    lumetra::PreviewDialog* newest_dialog() const {
        return w_.findChildren<lumetra::PreviewDialog*>().back();
    }

    void place_dialogs() {
        int x = 20;
        for (auto* dialog : w_.findChildren<lumetra::PreviewDialog*>()) {
            dialog->move(x, 20);
            dialog->raise();
            x += dialog->width() + 20;
        }
        QApplication::processEvents();
    }

    SunCenterGUI& w_;
    MainWindowAccess ui_;
    QString out_;
    fs::path series_;
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    install_font_substitutes();
    const QString out_dir = argc > 1 ? argv[1] : QDir::currentPath();
    const fs::path series = fs::temp_directory_path() / "lumetra_preview_screenshot_series";
    fs::remove_all(series);
    auto recipe = sun_align::synth::demo_series();
    recipe.lit_end = 0.12;                           // ends as a thin crescent
    recipe.cloud_frames = {17, 19, 20, 22, 24, 25};  // single and paired rejections close together
    sun_align::synth::write_series(series, recipe);

    SunCenterGUI window;
    PreviewScreenshotDriver driver(window, out_dir, series);
    driver.run();
    const int status = QApplication::exec();
    fs::remove_all(series);
    return status;
}
