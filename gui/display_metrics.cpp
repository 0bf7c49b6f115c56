// Display scale and window placement.
#include "display_metrics.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "app_info.hpp"

namespace lumetra {

// Derives a scale from the logical DPI, turns base lengths into pixels with it and centres windows
// on their screen. The scale passes from display_scale into scaled_length, while
// center_geometry_for asks centred_origin for the corner and applies it.
double display_scale(double logical_dpi) { return logical_dpi / REFERENCE_DPI; }

int scaled_length(int base, double scale) {
    return static_cast<int>(sun_align::round_half_even(base * scale));
}

int live_max_dim_for(double scale) { return std::max(1, scaled_length(LIVE_MAX_DIM, scale)); }

ScreenPoint centred_origin(int screen_width, int screen_height, int width, int height) {
    const auto half_rest = [](int screen, int window) {
        // A 1000 px window on a 1366 px screen starts at 183; a wider one gives a negative rest,
        // which becomes 0.
        return std::max(0, static_cast<int>(std::floor((screen - window) / 2.0)));
    };
    return {half_rest(screen_width, width), half_rest(screen_height, height)};
}

void center_geometry_for(QWidget* win, int width, int height) {
    const QScreen* screen = win->screen() ? win->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen->geometry();
    const ScreenPoint origin = centred_origin(area.width(), area.height(), width, height);
    win->resize(width, height);
    win->move(area.x() + origin.x, area.y() + origin.y);
}

}  // namespace lumetra
