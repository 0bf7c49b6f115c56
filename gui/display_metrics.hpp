// Sizes at the display's scale and the placement of windows on the screen.
#pragma once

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

/// Gives `win` the size width x height, centred on its screen.
void center_geometry_for(QWidget* win, int width, int height);

}  // namespace lumetra
