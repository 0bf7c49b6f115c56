// One frame of a solar eclipse with known truth: the photosphere behind a moon with a rough limb, and in
// frames shot without a filter the corona, chromosphere, prominences, earthshine and the glare of beads.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace sun_align::synth {

/// The sun's features that stay put on the sun from frame to frame of one series, drawn from a seed.
/// Brightness is in units of the full scale of an exposure of factor 1.
struct SolarCorona {
    double falloff = 3.5;       ///< the K corona falls off as (d / r_sun)^-falloff
    double limb_level = 0.25;   ///< corona just above the limb
    double equator_deg = 20.0;  ///< image angle of the solar equator: streamers gather there, poles are dim
    int streamers = 4;          ///< radial streamers, their angles, widths and strengths drawn from the seed
    int prominences = 5;        ///< pink tongues at the limb
    double chromosphere = 1.5;  ///< level of the thin shell just above the photosphere
    double height_share = 0.004;  ///< the chromosphere's scale height as a share of the sun's radius
};

/// One frame. Pixel coordinates count from the top-left pixel's centre, x right, y down.
struct EclipseFrameRecipe {
    int width = 640;
    int height = 480;
    double sun_cx = 320.0;
    double sun_cy = 240.0;
    double sun_r = 120.0;
    double moon_cx = 320.0;  ///< centre of the moon's mean limb
    double moon_cy = 240.0;
    double moon_r = 126.0;          ///< radius of the mean limb
    double moon_limb_relief = 0.0;  ///< depth of the limb's valleys and height of its peaks, px; 0 = a circle
    double moon_limb_angle_deg = 0.0;  ///< image angle of the moon's own features (turns the profile)
    bool filtered = true;              ///< through a solar filter: photosphere only, dark sky
    double exposure = 1.0;             ///< relative exposure of a frame without filter (brackets 1, 8, 64)
    double limb_darkening = 0.6;       ///< u in I = 1 - u (1 - sqrt(1 - (d/r)^2))
    double seeing_sigma = 0.0;         ///< Gaussian blur of everything beyond the air, px; 0 = none
    double noise_sigma = 1.5;          ///< read noise in 8-bit levels; shot noise grows with the level
    int bit_depth = 8;                 ///< 8 (saturates at 255) or 16 (saturates at 65535)
    SolarCorona corona;
    unsigned features_seed = 1;  ///< fixes streamers, prominences, the limb's profile, earthshine's maria
    unsigned seed = 1;           ///< fixes the noise
};

/// Renders a BGR frame (CV_8UC3 or CV_16UC3): light at sub-pixel accuracy from analytic edge coverage, seeing
/// before glare, the exposure, noise and saturation last. Same recipe, same pixels.
cv::Mat render_eclipse_frame(const EclipseFrameRecipe& recipe);

/// Area in px² of the photosphere the moon leaves visible (edge coverage summed, before seeing): the truth
/// of whether a frame shows beads or totality.
double visible_photosphere_area(const EclipseFrameRecipe& recipe);

/// Radii of the moon's rough limb at the given image angles (radians) about the moon's centre.
std::vector<double> moon_limb_radii(const EclipseFrameRecipe& recipe, const std::vector<double>& angles_rad);

}  // namespace sun_align::synth
