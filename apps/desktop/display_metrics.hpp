// Sizes at the display's scale and the placement of windows on the screen.
#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

namespace lumetra {

/// The display's scale against the reference resolution of 96 pixels per inch.
double display_scale(double logical_dpi);

/// A length given at the reference resolution, at `scale`, rounded half to even.
int scaled_length(int base, double scale);

/// The live panel's image size at `scale`: never below 1.
int live_max_dim_for(double scale);

struct ScreenPoint {
    int x = 0;
    int y = 0;
};

/// Top-left corner that centres a width x height window on a screen of screen_width x screen_height;
/// a window larger than the screen starts at its left or top edge.
ScreenPoint centred_origin(int screen_width, int screen_height, int width, int height);

/// Where a window of `wanted` size goes on a screen `screen` whose free area (without task bars and docks)
/// is `available`, `frame` being what the window manager adds around it (title bar, borders). The result's
/// corner is the frame's top-left corner (a window's position), its size the window's own. Centred on the
/// screen as centred_origin says wherever the frame then lies in the free area; otherwise centred on the
/// free area, and no larger than the free area less the frame, so that every edge and the title bar can
/// be reached.
QRect fitted_geometry(const QRect& screen, const QRect& available, QSize wanted, const QMargins& frame);

/// Gives `win` the size width x height centred on its screen, or what fitted_geometry leaves of it on a
/// small screen; returns the size given.
QSize center_geometry_for(QWidget* win, int width, int height);

}  // namespace lumetra
