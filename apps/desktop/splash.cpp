// The splash.
#include "splash.hpp"

#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>
#include <string_view>

#include "app_info.hpp"
#include "display_metrics.hpp"
#include "qt_text.hpp"

namespace lumetra {

namespace {

// Builds a borderless window in one constructor pass: labels stacked in a layout, sized to their
// content, centred and then shown. The logo is loaded from disk and thinned by a whole factor; if
// loading fails, a text label takes its place. Labels start without a parent and become the
// window's children when added to its layout, so they are deleted with it.
QLabel* splash_label(QMargins padding) {
    auto* label = new QLabel;
    label->setAutoFillBackground(true);
    label->setFrameShape(QFrame::NoFrame);
    label->setContentsMargins(padding);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// The Window colour is painted only because the splash and its labels have autoFillBackground set.
void set_colors(QWidget* widget, std::string_view foreground) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, QColor(qstr(SPLASH_BG)));
    palette.setColor(QPalette::WindowText, QColor(qstr(foreground)));
    widget->setPalette(palette);
}

}  // namespace

// Integer division rounds down, so the thinned width can exceed the limit but stays below twice
// it.
int logo_thin_factor(int logo_width) { return std::max(1, logo_width / SPLASH_LOGO_LIMIT); }

QImage thin_image(const QImage& image, int factor) {
    if (factor <= 1) return image;
    const QImage source = image.convertToFormat(QImage::Format_ARGB32);
    // Rounds up so a partial last step keeps its first pixel: width 5 at factor 2 gives 3 columns,
    // read from x = 0, 2 and 4, never past the edge.
    QImage thinned((source.width() + factor - 1) / factor, (source.height() + factor - 1) / factor,
                   QImage::Format_ARGB32);
    for (int y = 0; y < thinned.height(); ++y) {
        for (int x = 0; x < thinned.width(); ++x)
            thinned.setPixel(x, y, source.pixel(x * factor, y * factor));
    }
    return thinned;
}

Splash::Splash(QWidget* owner, const QString& logo_path)
    : QWidget(owner, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                         Qt::X11BypassWindowManagerHint) {
    hide();
    setAutoFillBackground(true);
    set_colors(this, SPLASH_TITLE_COLOR);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    QImage logo;
    if (logo.load(logo_path) && !logo.isNull()) {
        logo = thin_image(logo, logo_thin_factor(logo.width()));
        // Set only in this branch, which is what leaves photo() empty for the text fallback.
        photo_ = QPixmap::fromImage(logo);
        auto* label = splash_label(QMargins(30, 30, 30, 10));
        set_colors(label, SPLASH_TITLE_COLOR);
        label->setPixmap(*photo_);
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

    adjustSize();
    // Needs the finished layout, and comes before show() so the window first appears already
    // centred.
    const QSize size = sizeHint();
    center_geometry_for(this, size.width(), size.height());
    show();
    raise();
}

}  // namespace lumetra
