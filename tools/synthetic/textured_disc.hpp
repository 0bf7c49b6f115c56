// A disc with features of its own (sunspots, maria), drawn at a chosen turn, for checks of orientation.
#pragma once

#include <opencv2/core.hpp>

namespace sun_align::synth {

struct TexturedDisc {
    cv::Size size{400, 400};
    cv::Point2d centre{200.0, 200.0};  ///< pixel centres count from the top-left pixel's, x right, y down
    double r = 150.0;
    /// counter-clockwise as shown on screen: the features of turn 0 appear turned by this angle
    double turn_deg = 0.0;
    bool maria = false;  ///< large grey patches of a moon instead of small dark sunspots
    double limb_darkening = 0.6;
    unsigned seed = 1;  ///< where the features lie; the same seed draws the same body
};

/// 8-bit BGR: a warm disc (grey for maria) on a black sky, edge covered by area, features fixed on the
/// body so that two turns of one seed differ by a pure rotation about the centre.
cv::Mat render_textured_disc(const TexturedDisc& disc);

}  // namespace sun_align::synth
