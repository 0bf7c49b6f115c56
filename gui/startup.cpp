// Start-up: display scale, placement, splash, fonts and the end of the program.
#include "startup.hpp"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app_info.hpp"
#include "event_hook.hpp"
#include "main_window.hpp"
#include "qt_text.hpp"

namespace {

// Handles both ends of the program's life: scaling, placing and the splash at the start, and the
// choice between a normal return and an immediate exit at the end. The size and position helpers
// are plain arithmetic without state. _show_splash builds the splash from the thinned logo, or
// from the title text when the logo does not load, and stores it in _splash; _close_splash later
// removes it and brings up the main window. run_until_main_window_closes then runs the event loop
// and looks for background work once the loop has ended.
QLabel* splash_label(QMargins padding) {
    auto* label = new QLabel;
    label->setAutoFillBackground(true);
    label->setFrameShape(QFrame::NoFrame);
    label->setContentsMargins(padding);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Works on a copy of the widget's palette, so the other roles keep their colours. The background
// shows only on widgets that fill it themselves, which splash_label and _show_splash switch on.
void set_colors(QWidget* widget, std::string_view foreground) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, QColor(qstr(SPLASH_BG)));
    palette.setColor(QPalette::WindowText, QColor(qstr(foreground)));
    widget->setPalette(palette);
}

}  // namespace

double display_scale(double logical_dpi) { return logical_dpi / REFERENCE_DPI; }

int scaled_length(int base, double scale) {
    // Ties go to the even neighbour: 3 at scale 1.5 is 4.5 and gives 4, while 5 at 1.5 is 7.5 and
    // gives 8.
    return static_cast<int>(sun_align::round_half_even(base * scale));
}

int live_max_dim_for(double scale) { return std::max(1, scaled_length(LIVE_MAX_DIM, scale)); }

ScreenPoint centred_origin(int screen_width, int screen_height, int width, int height) {
    const auto half_rest = [](int screen, int window) {
        // An odd rest is rounded down: 1920 - 641 = 1279 gives 639. A window wider than the screen
        // has a negative rest, which becomes 0 so that its top-left corner stays visible.
        return std::max(0, static_cast<int>(std::floor((screen - window) / 2.0)));
    };
    return {half_rest(screen_width, width), half_rest(screen_height, height)};
}

// The whole-number division gives 0 for a logo narrower than the limit; it is raised to 1, which
// thin_image takes as "leave unchanged".
int logo_thin_factor(int logo_width) { return std::max(1, logo_width / SPLASH_LOGO_LIMIT); }

QImage thin_image(const QImage& image, int factor) {
    if (factor <= 1) return image;
    // The loop below reads each line as QRgb values, which needs 32 bits per pixel whatever format
    // the logo file had.
    const QImage source = image.convertToFormat(QImage::Format_ARGB32);
    // Rounded up so that the last partial step still gives a pixel: 5 wide at factor 2 makes 3
    // columns, read from 0, 2 and 4. The last index read thus stays inside the source.
    QImage thinned((source.width() + factor - 1) / factor, (source.height() + factor - 1) / factor,
                   QImage::Format_ARGB32);
    for (int y = 0; y < thinned.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(y * factor));
        auto* out = reinterpret_cast<QRgb*>(thinned.scanLine(y));
        for (int x = 0; x < thinned.width(); ++x) out[x] = in[x * factor];
    }
    return thinned;
}

void install_font_substitutes() {
    const QString family = qstr(SPLASH_FONT_FAMILY);
    if (QFontDatabase::families().contains(family, Qt::CaseInsensitive)) return;
    // The order matters: the families are tried from first to last.
    QFont::insertSubstitutions(family, {"Noto Sans", "DejaVu Sans", "Liberation Sans", "Cantarell"});
}

int run_until_main_window_closes(QApplication& app, SunCenterGUI& window) {
    // Closing the main window ends the program even while another top-level window is open.
    new EventHook(&window, [&app](QEvent* event) {
        if (event->type() == QEvent::Close) app.quit();
        return false;
    });
    const int status = QApplication::exec();
    if (window.background_work_running()) {
        // A run (or a preview) is still going on a detached thread. It holds only shared data, but
        // destroying the window, the application and the static objects of the libraries it uses
        // (OpenCV, the C++ runtime) would race with it. Nothing of it needs saving: frames already
        // written stay, so end at once without destructors.
        std::quick_exit(status);
    }
    return status;
}

void SunCenterGUI::_show_splash() {
    auto* splash = new QWidget(this, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                         Qt::X11BypassWindowManagerHint);
    // Kept hidden until it is filled, measured and placed, so it does not appear empty or jump
    // across the screen.
    splash->hide();
    splash->setAutoFillBackground(true);
    set_colors(splash, SPLASH_TITLE_COLOR);
    auto* layout = new QVBoxLayout(splash);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    QImage logo;
    if (logo.load(_resource_path(qstr(LOGO_FILE))) && !logo.isNull()) {
        logo = thin_image(logo, logo_thin_factor(logo.width()));
        _splash_photo = std::make_unique<QPixmap>(QPixmap::fromImage(logo));
        auto* label = splash_label(QMargins(30, 30, 30, 10));
        set_colors(label, SPLASH_TITLE_COLOR);
        label->setPixmap(*_splash_photo);
        layout->addWidget(label, 0, Qt::AlignHCenter);
    } else {
        auto* label = splash_label(QMargins(50, 50, 50, 10));
        set_colors(label, SPLASH_TITLE_COLOR);
        label->setFont(QFont(qstr(SPLASH_FONT_FAMILY), 22, QFont::Bold));
        label->setText(qstr(APP_TITLE));
        layout->addWidget(label, 0, Qt::AlignHCenter);
    }
    auto* version = splash_label(QMargins(0, 0, 0, 20));
    set_colors(version, SPLASH_VERSION_COLOR);
    version->setFont(QFont(qstr(SPLASH_FONT_FAMILY), 11));
    version->setText("Version " + qstr(APP_VERSION));
    layout->addWidget(version, 0, Qt::AlignHCenter);

    splash->adjustSize();
    // Read only after the labels have their fonts, texts and picture, since the layout derives the
    // size from them.
    const QSize size = splash->sizeHint();
    _center_geometry_for(splash, size.width(), size.height());
    splash->show();
    splash->raise();
    _splash = splash;
}

void SunCenterGUI::_close_splash() {
    // Without a splash only the removal is skipped; the main window is still shown and activated.
    if (_splash) {
        // Deleting the splash also deletes its labels and takes it off the main window's list of
        // children, so it is not deleted a second time with the window.
        delete _splash;
        _splash = nullptr;
        _splash_photo.reset();
    }
    show();
    raise();
    activateWindow();
}
