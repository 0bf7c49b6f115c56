// The common output window of a cropped run.
#include "sun_align/crop_window.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "files/image_header.hpp"
#include "sun_align/errors.hpp"
#include "sun_align/text_format.hpp"

namespace sun_align {
namespace {

// A side whose square stays within the pixel cap of a decoded frame (2^28 pixels: 16384²).
constexpr double PIXEL_CAP_SIDE = 16384.0;
static_assert(PIXEL_CAP_SIDE * PIXEL_CAP_SIDE == static_cast<double>(detail::MAX_DECODED_PIXELS));

// A typing error can ask for a side with hundreds of digits; the message names it in words.
std::string side_text(double side) {
    if (side >= 1e9) return "über eine Milliarde";
    return format_fixed(side, 0);
}

double largest_crop_side(std::optional<int> longest_frame_side) {
    if (!longest_frame_side || *longest_frame_side < 1) return PIXEL_CAP_SIDE;
    return std::min(PIXEL_CAP_SIDE, 2.0 * *longest_frame_side);
}

}  // namespace

void check_crop_diameters(std::optional<double> diameters) {
    // Less than one diameter cuts the body itself away; the frames would show a piece of it.
    if (diameters && (!std::isfinite(*diameters) || *diameters < MIN_CROP_DIAMETERS)) {
        throw Error("Ausschnitt um das Objekt: die Anzahl Durchmesser muss mindestens " +
                    format_shortest(MIN_CROP_DIAMETERS) + " sein, damit das Objekt ganz im Bild bleibt (" +
                    format_shortest(*diameters) + ").");
    }
}

std::optional<CropWindow> crop_window(std::optional<double> diameters, double radius_full,
                                      std::optional<int> longest_frame_side) {
    if (!diameters) return std::nullopt;
    check_crop_diameters(diameters);
    if (!std::isfinite(radius_full) || radius_full <= 0.0) {
        throw Error("Ausschnitt um das Objekt: kein gültiger Radius der Scheibe.");
    }
    // Half the side rounded to a whole pixel keeps the side even.
    const double half = std::max(1.0, std::nearbyint(*diameters * radius_full));
    // Twice the frame's longest side holds the whole frame wherever the body sits in it: a larger window
    // adds only black, at the cost of memory for every frame and every worker.
    const double largest = largest_crop_side(longest_frame_side);
    if (2.0 * half > largest) {
        throw Error("Ausschnitt um das Objekt: " + format_shortest(*diameters) + " Durchmesser ergeben " +
                    side_text(2.0 * half) + " Pixel Kantenlänge, möglich sind höchstens " +
                    format_fixed(largest, 0) + " Pixel" +
                    (largest < PIXEL_CAP_SIDE ? " (das Doppelte der längsten Bildseite)." : ".") +
                    " Bitte weniger Durchmesser wählen.");
    }
    const int side = 2 * static_cast<int>(half);
    return CropWindow{cv::Size(side, side), half, half};
}

}  // namespace sun_align
