// Start-up of the desktop program: display scale, window placement, the splash and the end of the program.
#pragma once

#include <QImage>

class QApplication;
class SunCenterGUI;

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

/// How many pixels of the logo become one, in each direction: 1 up to 519 pixels wide, 2 from 520 on.
int logo_thin_factor(int logo_width);

/// Keeps every factor-th pixel in each direction, starting with the first, without smoothing.
QImage thin_image(const QImage& image, int factor);

/// Makes "Segoe UI" resolve to a similar font where it is not installed.
void install_font_substitutes();

/// Runs the event loop until the main window is closed and returns the loop's status. When a thread
/// of the window is still running, ends the process right away instead of returning.
int run_until_main_window_closes(QApplication& app, SunCenterGUI& window);
