// Telling the photosphere from a dark disc ringed by light, and fitting the limbs each phase shows.
#include "eclipse/frame_phase.hpp"

#include <cmath>

#include "eclipse/moon_limb.hpp"

namespace sun_align::eclipse {

FrameReading read_eclipse_frame(const cv::Mat& image, int reduce_factor) {
    FrameReading out;
    if (image.empty()) return out;
    const cv::Mat grey = grey_of(image);
    auto sun = detect_limb_precise(image, reduce_factor);
    // The corona also falls off outwards and can pass for a limb; only the photosphere's limb drops to
    // the sky's level right outside.
    if (sun && is_photosphere_limb(grey, sun->circle)) {
        out.phase = Phase::photosphere;
        out.sun = std::move(sun);
        const Circle& s = out.sun->circle;
        // Partial or annular, the moon's edge is where the sun's disc turns dark.
        if (const auto start = covered_part_circle(grey, s, reduce_factor))
            out.moon = fit_moon_limb(grey, *start, 0.0, s);
        return out;
    }
    if (const auto disc = find_dark_disc(grey, reduce_factor)) {
        out.phase = Phase::dark_disc;
        out.moon = fit_moon_limb(grey, *disc);
        return out;
    }
    // No dark disc either: a crescent too thin or faint for the test above keeps its limb, as the
    // precise limb alone would.
    if (sun) {
        out.phase = Phase::photosphere;
        out.sun = std::move(sun);
    }
    return out;
}

}  // namespace sun_align::eclipse
