// The eclipse frame renderer: the moon must hide exactly the photosphere its truth says, totality must show
// none of it, and the corona and the brackets must behave as the sky does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <opencv2/core.hpp>
#include <vector>

#include "eclipse_frame.hpp"

namespace sun_align::synth {
namespace {

// Turns recipes into rendered frames and checks them against plain geometry, or against a second
// render that differs in one respect. Most tests take the still, noise-free recipe from
// quiet_totality and switch on just what they examine; the cover test fills in its own.
// Measurements go through channel sums or annulus_mean, and where a level matters the sky is
// measured in a companion frame, since the renderer adds light on top of it. Recipes are plain
// values copied before they are changed, so no test depends on another or on the order they run
// in.
constexpr double PI = std::numbers::pi;

// Area of the lens where two discs overlap.
double lens_area(double r1, double r2, double d) {
    // The two early returns also guard the formula below: past them the circles truly cross, so d
    // is above zero and both acos arguments lie between -1 and 1. Concentric discs, d = 0, end at
    // the second return.
    if (d >= r1 + r2) return 0.0;
    if (d <= std::abs(r1 - r2)) return PI * std::min(r1, r2) * std::min(r1, r2);
    const double a1 = std::acos((d * d + r1 * r1 - r2 * r2) / (2.0 * d * r1));
    const double a2 = std::acos((d * d + r2 * r2 - r1 * r1) / (2.0 * d * r2));
    // Heron's product for the triangle with sides d, r1 and r2, equal to 16 times its squared
    // area. Half its root is therefore two such triangles, the kite that the two circular sectors
    // count twice.
    const double k = (-d + r1 + r2) * (d + r1 - r2) * (d - r1 + r2) * (d + r1 + r2);
    return r1 * r1 * a1 + r2 * r2 * a2 - 0.5 * std::sqrt(k);
}

// A quiet totality: no noise, no seeing, no streamers or prominences unless a test adds them.
EclipseFrameRecipe quiet_totality() {
    EclipseFrameRecipe r;
    r.width = 400;
    r.height = 320;
    r.sun_cx = 201.3;
    r.sun_cy = 158.6;
    r.sun_r = 60.0;
    // The centres lie 0.89 px apart and the radii differ by 3 px, so the moon covers the sun with
    // about 2.1 px to spare. A test that moves the moon or roughens its limb uses up that margin.
    r.moon_cx = 202.1;
    r.moon_cy = 158.2;
    r.moon_r = 63.0;
    r.filtered = false;
    r.noise_sigma = 0.0;
    r.corona.streamers = 0;
    r.corona.prominences = 0;
    // The chromosphere stays lit here, unlike the streamers and prominences; a test that needs the
    // bare corona has to set it to zero itself.
    r.corona.chromosphere = 0.3;
    return r;
}

struct CoverCase {
    const char* name;
    double moon_r;
    double distance;
};

class EclipseCover : public testing::TestWithParam<CoverCase> {};

TEST_P(EclipseCover, MoonHidesExactlyItsLensOfPhotosphere) {
    const CoverCase c = GetParam();
    EclipseFrameRecipe r;
    r.width = 200;
    r.height = 180;
    r.sun_cx = 97.4;
    r.sun_cy = 88.7;
    r.sun_r = 60.0;
    r.moon_r = c.moon_r;
    // An oblique direction, 0.7 rad, keeps the moon off the pixel axes, so both coordinates take
    // part in the cover.
    r.moon_cx = r.sun_cx + c.distance * std::cos(0.7);
    r.moon_cy = r.sun_cy + c.distance * std::sin(0.7);
    // With a flat disc every fully bare pixel adds the same red level, which is what lets the sum
    // below be read as an area.
    r.limb_darkening = 0.0;
    r.noise_sigma = 0.0;
    r.bit_depth = 16;
    const double expected = PI * r.sun_r * r.sun_r - lens_area(r.sun_r, r.moon_r, c.distance);
    // The red channel carries the photosphere at its full filtered level above the dark sky.
    const cv::Mat img = render_eclipse_frame(r);
    cv::Mat red;
    cv::extractChannel(img, red, 2);
    // The same recipe with a sun of radius zero gives the sky level alone. The lambda changes a
    // copy, because r is still needed for visible_photosphere_area.
    cv::Mat bare = render_eclipse_frame([&] {
        EclipseFrameRecipe sky = r;
        sky.sun_r = 0.0;
        return sky;
    }());
    cv::Mat sky_red;
    cv::extractChannel(bare, sky_red, 2);
    const double sky_level = sky_red.at<ushort>(0, 0);
    double max_red = 0.0;
    cv::minMaxLoc(red, nullptr, &max_red);
    const double full = 0.92 * 65535.0;
    // Taking the sky off every pixel and dividing by the level of one bare pixel gives an area in
    // pixels; a limb pixel that is half covered counts as about half.
    const double area = (cv::sum(red)[0] - sky_level * static_cast<double>(red.total())) / full;
    // For a 60 px sun this is 0.2 % of the disc, 22.6 px, plus 2 px: about 24.6 px of area.
    const double tol = 0.002 * PI * r.sun_r * r.sun_r + 2.0;
    EXPECT_NEAR(area, expected, tol);
    EXPECT_NEAR(visible_photosphere_area(r), expected, tol);
    if (expected > 0.0) {
        // The sky is added to the photosphere, not replaced by it, so the brightest pixel is the
        // sum of both. With the sun fully hidden there is no such pixel to look for.
        EXPECT_NEAR(max_red, full + sky_level, 1.0);
    }
}

// The sun's radius is 60 throughout. "outside" has 130 >= 123, so no overlap; "total" has 2 <= 3,
// so the whole sun is hidden and 0 is expected; "annular" has 1.5 <= 3 with the smaller moon,
// leaving a ring of pi * (3600 - 3249), about 1103 px. The other two go through the acos formula.
INSTANTIATE_TEST_SUITE_P(Phases, EclipseCover,
                         testing::Values(CoverCase{"outside", 63.0, 130.0},
                                         CoverCase{"deep_partial", 63.0, 25.0},
                                         CoverCase{"thin_crescent", 63.0, 6.0}, CoverCase{"total", 63.0, 2.0},
                                         CoverCase{"annular", 57.0, 1.5}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(EclipseFrame, RoughLimbStaysWithinItsReliefAndAveragesToTheTruth) {
    EclipseFrameRecipe r = quiet_totality();
    r.moon_limb_relief = 1.2;
    constexpr int kSteps = 3600;
    std::vector<double> angles;
    for (int i = 0; i < kSteps; ++i) angles.push_back(2.0 * PI * i / kSteps);
    const std::vector<double> radii = moon_limb_radii(r, angles);
    const auto [lo_it, hi_it] = std::minmax_element(radii.begin(), radii.end());
    const double lo = *lo_it;
    const double hi = *hi_it;
    double sum = 0.0;
    for (double radius : radii) sum += radius;
    EXPECT_NEAR(sum / kSteps, r.moon_r, 0.05);
    // Relief is a hard bound on either side of the mean radius: 61.8 to 64.2 px here. The 1e-9
    // only absorbs rounding.
    EXPECT_GE(lo, r.moon_r - r.moon_limb_relief - 1e-9);
    EXPECT_LE(hi, r.moon_r + r.moon_limb_relief + 1e-9);
    EXPECT_GT(hi - lo, r.moon_limb_relief);  // valleys and peaks, not a circle
}

struct ContactCase {
    const char* name;
    double gap;  ///< distance of the moon's centre beyond internal contact of the mean circles, px
    bool beads;
};

class EclipseContact : public testing::TestWithParam<ContactCase> {};

TEST_P(EclipseContact, PhotosphereAndItsGlareOnlyBeforeTotality) {
    const ContactCase c = GetParam();
    EclipseFrameRecipe r = quiet_totality();
    r.moon_limb_relief = 1.0;
    // Internal contact of the mean circles is where the centres are moon_r - sun_r = 3 px apart. A
    // gap of 0.5 gives d = 3.5, so the sun's mean circle sticks out by half a pixel.
    const double d = r.moon_r - r.sun_r + c.gap;
    r.moon_cx = r.sun_cx + d;
    r.moon_cy = r.sun_cy;
    const double area = visible_photosphere_area(r);
    if (c.beads) {
        EXPECT_GT(area, 0.01);
    } else {
        // Exactly zero, not merely small: any sliver of photosphere would bring its glare into a
        // frame of totality.
        EXPECT_EQ(area, 0.0);
    }
    // Far beyond the limb only the glare of bare photosphere saturates a short exposure.
    const cv::Mat img = render_eclipse_frame(r);
    int saturated_far = 0;
    for (int y = 0; y < img.rows; ++y) {
        for (int x = 0; x < img.cols; ++x) {
            // Skips everything within 66 px of the sun's centre, so that saturated light at the
            // limb itself is not taken for glare.
            if (std::hypot(x - r.sun_cx, y - r.sun_cy) < r.sun_r + 6.0) continue;
            if (img.at<cv::Vec3b>(y, x)[0] == 255) ++saturated_far;
        }
    }
    EXPECT_EQ(saturated_far > 0, c.beads);
}

// The limb relief is 1 px, so its valleys can reach the sun until the mean circles overlap by more
// than that. "totality" at -1.5 leaves 0.5 px even under the deepest valley; a gap between -1 and
// 0 would depend on where the valleys fall.
INSTANTIATE_TEST_SUITE_P(Contacts, EclipseContact,
                         testing::Values(ContactCase{"diamond_ring", 4.0, true},
                                         ContactCase{"beads", 0.5, true},
                                         ContactCase{"totality", -1.5, false},
                                         ContactCase{"mid_totality", -3.0, false}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// Mean of channel `k` over an annulus of radii [a, b) about the sun's centre.
double annulus_mean(const cv::Mat& img, const EclipseFrameRecipe& r, double a, double b, int k) {
    // The radii are half-open, so neighbouring annuli share no pixel. The element type must follow
    // the image's depth, and an annulus that holds no pixel gives 0 instead of dividing by zero.
    double sum = 0.0;
    int n = 0;
    for (int y = 0; y < img.rows; ++y) {
        for (int x = 0; x < img.cols; ++x) {
            const double d = std::hypot(x - r.sun_cx, y - r.sun_cy);
            if (d < a || d >= b) continue;
            sum += img.depth() == CV_16U ? img.at<cv::Vec3w>(y, x)[k] : img.at<cv::Vec3b>(y, x)[k];
            ++n;
        }
    }
    return n > 0 ? sum / n : 0.0;
}

TEST(EclipseFrame, CoronaFallsOffAsItsPowerLaw) {
    for (double falloff : {3.0, 3.5, 4.0}) {
        SCOPED_TRACE(falloff);
        EclipseFrameRecipe r = quiet_totality();
        r.corona.falloff = falloff;
        r.corona.chromosphere = 0.0;
        r.bit_depth = 16;
        r.exposure = 1.0;
        const cv::Mat img = render_eclipse_frame(r);
        EclipseFrameRecipe dark = r;
        dark.corona.limb_level = 0.0;
        // The corona's own light is switched off to measure the sky, which has to come off both
        // rings: a constant left in them would flatten the measured slope.
        const double sky = annulus_mean(render_eclipse_frame(dark), r, 80.0, 84.0, 0);
        const double near = annulus_mean(img, r, 1.5 * r.sun_r - 1.0, 1.5 * r.sun_r + 1.0, 0) - sky;
        const double far = annulus_mean(img, r, 2.5 * r.sun_r - 1.0, 2.5 * r.sun_r + 1.0, 0) - sky;
        // Brightness going as r to the power -falloff makes the ratio of the rings at 90 and 150
        // px equal to (2.5 / 1.5)^falloff. For falloff 3 that is 4.63, and log 4.63 / log 1.667
        // gives 3 back.
        EXPECT_NEAR(std::log(near / far) / std::log(2.5 / 1.5), falloff, 0.05);
    }
}

struct BracketCase {
    const char* name;
    int bit_depth;
};

class EclipseBracket : public testing::TestWithParam<BracketCase> {};

TEST_P(EclipseBracket, LongerExposuresSaturateFartherOut) {
    EclipseFrameRecipe r = quiet_totality();
    r.bit_depth = GetParam().bit_depth;
    r.corona.streamers = 4;
    r.corona.prominences = 5;
    r.corona.chromosphere = 1.5;
    const double top = r.bit_depth == 16 ? 65535.0 : 255.0;
    // Starts below zero so that a shortest exposure without a single clipped pixel still passes;
    // after that the count must strictly grow.
    int last_count = -1;
    for (double exposure : {1.0, 8.0, 64.0}) {
        SCOPED_TRACE(exposure);
        r.exposure = exposure;
        const cv::Mat img = render_eclipse_frame(r);
        cv::Mat grey;
        cv::extractChannel(img, grey, 1);
        const int count = cv::countNonZero(grey >= top);
        EXPECT_GT(count, last_count);
        last_count = count;
        // The inner corona just beyond the moon clips in the long exposures, not in the short one, and the
        // moon itself never does.
        const double ring = annulus_mean(img, r, r.moon_r + 4.0, r.moon_r + 6.0, 1);
        if (exposure >= 64.0) {
            // A mean can equal the top value only if every pixel of the ring is clipped, so this
            // allows no gap anywhere around the moon.
            EXPECT_EQ(ring, top);
        } else if (exposure == 1.0) {
            EXPECT_LT(ring, 0.8 * top);
        }
        EXPECT_LT(annulus_mean(img, r, 0.0, r.moon_r - 5.0, 1), 0.5 * top);
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, EclipseBracket,
                         testing::Values(BracketCase{"eight_bit", 8}, BracketCase{"sixteen_bit", 16}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(EclipseFrame, EarthshineShowsTheMoonAboveTheSkyInLongExposures) {
    EclipseFrameRecipe r = quiet_totality();
    r.bit_depth = 16;
    r.exposure = 64.0;
    const cv::Mat img = render_eclipse_frame(r);
    EclipseFrameRecipe no_moon = r;
    no_moon.moon_r = 0.0;
    no_moon.corona.limb_level = 0.0;
    no_moon.corona.chromosphere = 0.0;
    const double sky = annulus_mean(render_eclipse_frame(no_moon), r, 0.0, 40.0, 1);
    // A disc of 40 px about the sun's centre lies well inside the 63 px moon, whose centre is
    // under 1 px away, so the bright limb stays out of the mean.
    const double moon = annulus_mean(img, r, 0.0, 40.0, 1);
    EXPECT_GT(moon, sky * 1.2);
    EXPECT_LT(moon, 0.5 * 65535.0);
}

TEST(EclipseFrame, SameSeedGivesSamePixels) {
    EclipseFrameRecipe r = quiet_totality();
    r.noise_sigma = 2.0;
    r.seeing_sigma = 0.8;
    r.moon_limb_relief = 0.8;
    r.corona.streamers = 4;
    r.corona.prominences = 4;
    const cv::Mat a = render_eclipse_frame(r);
    // The largest difference over all pixels and channels: zero means the frames are identical,
    // while above zero needs just one changed value. Each later copy alters one seed only, to show
    // that both reach the image.
    EXPECT_EQ(cv::norm(a, render_eclipse_frame(r), cv::NORM_INF), 0.0);
    EclipseFrameRecipe noise = r;
    noise.seed = r.seed + 1;
    EXPECT_GT(cv::norm(a, render_eclipse_frame(noise), cv::NORM_INF), 0.0);
    EclipseFrameRecipe features = r;
    features.features_seed = r.features_seed + 1;
    EXPECT_GT(cv::norm(a, render_eclipse_frame(features), cv::NORM_INF), 0.0);
}

}  // namespace
}  // namespace sun_align::synth
