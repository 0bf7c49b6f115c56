// The common output window of a cropped run.
#include "sun_align/crop_window.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "sun_align/errors.hpp"
#include "sun_align/text_format.hpp"

namespace sun_align {
namespace {

// Larger than any frame a camera makes; beyond it the window is a typing error, not a wish.
constexpr double MAX_SIDE = 65536.0;

}  // namespace

std::optional<CropWindow> crop_window(std::optional<double> diameters, double radius_full) {
    if (!diameters) return std::nullopt;
    if (!std::isfinite(*diameters) || *diameters <= 0.0) {
        throw Error("Ausschnitt um das Objekt: die Anzahl Durchmesser muss eine positive Zahl sein (" +
                    format_shortest(*diameters) + ").");
    }
    if (!std::isfinite(radius_full) || radius_full <= 0.0) {
        throw Error("Ausschnitt um das Objekt: kein gültiger Radius der Scheibe.");
    }
    // Half the side rounded to a whole pixel keeps the side even.
    const double half = std::max(1.0, std::nearbyint(*diameters * radius_full));
    if (2.0 * half > MAX_SIDE) {
        throw Error("Ausschnitt um das Objekt: " + format_fixed(2.0 * half, 0) +
                    " Pixel Kantenlänge sind zu groß.");
    }
    const int side = 2 * static_cast<int>(half);
    return CropWindow{cv::Size(side, side), half, half};
}

}  // namespace sun_align
