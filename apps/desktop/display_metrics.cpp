// Display scale and window placement.
#include "display_metrics.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "app_info.hpp"

namespace lumetra {

double display_scale(double logical_dpi) { return logical_dpi / REFERENCE_DPI; }

int scaled_length(int base, double scale) {
    return static_cast<int>(sun_align::round_half_even(base * scale));
}

int live_max_dim_for(double scale) { return std::max(1, scaled_length(LIVE_MAX_DIM, scale)); }

ScreenPoint centred_origin(int screen_width, int screen_height, int width, int height) {
    const auto half_rest = [](int screen, int window) {
        return std::max(0, static_cast<int>(std::floor((screen - window) / 2.0)));
    };
    return {half_rest(screen_width, width), half_rest(screen_height, height)};
}

QRect fitted_geometry(const QRect& screen, const QRect& available, QSize wanted, const QMargins& frame) {
    const ScreenPoint origin =
        centred_origin(screen.width(), screen.height(), wanted.width(), wanted.height());
    const QPoint centred = screen.topLeft() + QPoint(origin.x, origin.y);
    if (available.contains(QRect(centred, wanted.grownBy(frame)))) return {centred, wanted};
    const QSize size = wanted.boundedTo(available.size().shrunkBy(frame)).expandedTo(QSize(1, 1));
    const QSize outer = size.grownBy(frame);
    const ScreenPoint inside =
        centred_origin(available.width(), available.height(), outer.width(), outer.height());
    return {available.topLeft() + QPoint(inside.x, inside.y), size};
}

namespace {

/// The frame the window manager puts around `win`: as it is once the window has been shown with one, and
/// before that a title bar and thin borders as most desktops draw them, so that a window placed before it
/// is first shown keeps its title bar on the screen too.
QMargins expected_frame(const QWidget* win) {
    if (win->windowFlags().testFlag(Qt::FramelessWindowHint) || win->windowType() == Qt::SplashScreen ||
        win->windowType() == Qt::ToolTip || win->windowType() == Qt::Popup)
        return {};
    const QRect outer = win->frameGeometry();
    const QRect inner = win->geometry();
    const QMargins known(inner.left() - outer.left(), inner.top() - outer.top(),
                         outer.right() - inner.right(), outer.bottom() - inner.bottom());
    if (!known.isNull()) return known;
    constexpr int kTitleBar = 32;
    constexpr int kBorder = 2;
    return {kBorder, kTitleBar, kBorder, kBorder};
}

}  // namespace

QSize center_geometry_for(QWidget* win, int width, int height) {
    const QScreen* screen = win->screen() ? win->screen() : QGuiApplication::primaryScreen();
    const QRect placed = fitted_geometry(screen->geometry(), screen->availableGeometry(),
                                         QSize(width, height), expected_frame(win));
    win->resize(placed.size());
    win->move(placed.topLeft());
    return placed.size();
}

}  // namespace lumetra
