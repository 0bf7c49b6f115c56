// An eclipse frame read on its own: the moon's limb in both polarities, and the phase each frame shows.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <opencv2/imgcodecs.hpp>
#include <string>

#include "eclipse/frame_phase.hpp"
#include "eclipse/moon_limb.hpp"
#include "eclipse_scene.hpp"
#include "eclipse_series.hpp"

using namespace sun_align;
using eclipse_scene::Scene;

namespace {

constexpr double pi = std::numbers::pi;

Scene partial(double dx, double dy) {
    Scene s;
    s.moon = {s.sun.cx + dx, s.sun.cy + dy, 126.0};
    return s;
}

// Unfiltered: the photosphere hidden, the corona around the moon at a bracket's exposure.
Scene totality(double exposure) {
    Scene s;
    s.moon = {s.sun.cx + 1.7, s.sun.cy - 2.3, 126.0};
    s.photosphere = 0.0;
    s.corona = 40.0 * exposure;
    // Earthshine and the sky of totality are a few thousandths of the inner corona.
    s.earthshine = 0.1 * exposure;
    s.sky = 3.0 + 0.1 * exposure;
    s.prominence_angles = {0.3, 2.2, 4.0};
    return s;
}

Scene with_bead(Scene s, double angle) {
    s.beads.push_back(eclipse_scene::on_moon_limb(s, angle));
    return s;
}

template <typename Case>
void print_case(const Case& c, std::ostream* os) {
    *os << c.name;
}

struct MoonCase {
    std::string name;
    Scene scene;
    bool partial = false;  ///< the moon stands in front of the photosphere: only edges on the sun count
    double tolerance_px = 0.0;
};

void PrintTo(const MoonCase& c, std::ostream* os) { print_case(c, os); }

class MoonLimb : public ::testing::TestWithParam<MoonCase> {};

TEST_P(MoonLimb, FindsTheMoonsCentreFromAStartAFewPixelsOff) {
    const MoonCase& c = GetParam();
    const cv::Mat grey = eclipse::grey_of(eclipse_scene::render(c.scene));
    const Circle start{c.scene.moon.cx + 4.0, c.scene.moon.cy - 3.0, c.scene.moon.r + 3.0};
    const auto fit = eclipse::fit_moon_limb(grey, start, 0.0,
                                            c.partial ? std::optional<Circle>(c.scene.sun) : std::nullopt);
    ASSERT_TRUE(fit.has_value());
    EXPECT_NEAR(fit->circle.cx, c.scene.moon.cx, c.tolerance_px);
    EXPECT_NEAR(fit->circle.cy, c.scene.moon.cy, c.tolerance_px);
    // Saturation moves a totality edge inwards by a pixel or two, evenly all round: the centre stays.
    EXPECT_NEAR(fit->circle.r, c.scene.moon.r, c.partial ? 0.3 : 3.0);
}

INSTANTIATE_TEST_SUITE_P(
    BothPolarities, MoonLimb,
    ::testing::Values(MoonCase{"deep_partial", partial(-60.0, 20.0), true, 0.15},
                      MoonCase{"thin_crescent_near_contact", partial(-14.0, 3.0), true, 0.25},
                      MoonCase{"early_bite", partial(-190.0, 40.0), true, 0.4},
                      MoonCase{"totality_short_exposure", totality(1.0), false, 0.15},
                      MoonCase{"totality_saturated_long_exposure", totality(64.0), false, 0.25},
                      MoonCase{"bead_with_glare", with_bead(totality(1.0), 0.4 * pi), false, 0.3},
                      MoonCase{"diamond_ring_saturated", with_bead(totality(8.0), 1.1 * pi), false, 0.3}),
    [](const auto& param_info) { return param_info.param.name; });

struct PhaseCase {
    std::string name;
    Scene scene;
    eclipse::Phase phase;
    bool moon_expected = false;
};

Scene full_sun() {
    Scene s;
    s.moon = {-1000.0, -1000.0, 126.0};
    return s;
}

Scene annular() {
    Scene s;
    s.moon = {s.sun.cx + 4.0, s.sun.cy - 2.0, 110.0};
    return s;
}

Scene overcast() {
    Scene s;
    s.photosphere = 0.0;
    s.sky = 70.0;
    s.noise = 4.0;
    return s;
}

void PrintTo(const PhaseCase& c, std::ostream* os) { print_case(c, os); }

class FramePhase : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(FramePhase, TellsThePhotosphereFromADarkDiscRingedByLight) {
    const PhaseCase& c = GetParam();
    const auto reading = eclipse::read_eclipse_frame(eclipse_scene::render(c.scene), 2);
    EXPECT_EQ(reading.phase, c.phase);
    EXPECT_EQ(reading.sun.has_value(), c.phase == eclipse::Phase::photosphere);
    ASSERT_EQ(reading.moon.has_value(), c.moon_expected);
    if (reading.sun) {
        EXPECT_NEAR(reading.sun->circle.cx, c.scene.sun.cx, 0.3);
        EXPECT_NEAR(reading.sun->circle.cy, c.scene.sun.cy, 0.3);
    }
    if (reading.moon) {
        EXPECT_NEAR(reading.moon->circle.cx, c.scene.moon.cx, 0.4);
        EXPECT_NEAR(reading.moon->circle.cy, c.scene.moon.cy, 0.4);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Eclipse, FramePhase,
    ::testing::Values(PhaseCase{"full_sun", full_sun(), eclipse::Phase::photosphere, false},
                      PhaseCase{"partial", partial(-60.0, 20.0), eclipse::Phase::photosphere, true},
                      PhaseCase{"crescent_near_contact", partial(-14.0, 3.0), eclipse::Phase::photosphere,
                                true},
                      PhaseCase{"annular", annular(), eclipse::Phase::photosphere, true},
                      PhaseCase{"totality", totality(1.0), eclipse::Phase::dark_disc, true},
                      PhaseCase{"totality_saturated", totality(64.0), eclipse::Phase::dark_disc, true},
                      PhaseCase{"bead", with_bead(totality(1.0), 0.4 * pi), eclipse::Phase::dark_disc, true},
                      PhaseCase{"overcast", overcast(), eclipse::Phase::unknown, false}),
    [](const auto& param_info) { return param_info.param.name; });

// A filtered crescent just before contact: a few pixels of faint light on one side of the moon.
Scene faint_crescent() {
    Scene s = partial(-10.0, 2.0);
    s.photosphere = 14.0;
    s.sky = 9.0;
    s.noise = 1.2;
    return s;
}

struct DiscCase {
    std::string name;
    Scene scene;
    bool found;
};

void PrintTo(const DiscCase& c, std::ostream* os) { print_case(c, os); }

class DarkDisc : public ::testing::TestWithParam<DiscCase> {};

// The first filtered frames after third contact of a generated series: thin crescents whose faint light
// and noise close no ring around the moon.
TEST(DarkDisc, IsNotFoundBehindTheFirstCrescentsAfterTotality) {
    const auto recipe = synth::small_eclipse();
    const auto contacts = synth::eclipse_contacts(recipe);
    int checked = 0;
    for (const auto& truth : synth::plan_eclipse_series(recipe)) {
        if (truth.cls != synth::EclipseClass::partial || truth.time_s < contacts.c3 ||
            truth.time_s > contacts.c3 + 60.0)
            continue;
        // As the camera stores it: JPEG's blocks add their own faint pattern to the noise.
        std::vector<uchar> jpeg;
        cv::imencode(".jpg", synth::render_eclipse_frame(synth::eclipse_frame_recipe_for(recipe, truth)),
                     jpeg, {cv::IMWRITE_JPEG_QUALITY, truth.jpeg_quality});
        const cv::Mat frame = cv::imdecode(jpeg, cv::IMREAD_COLOR);
        EXPECT_FALSE(eclipse::find_dark_disc(eclipse::grey_of(frame), 1)) << truth.file;
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

TEST_P(DarkDisc, IsFoundOnlyWhereLightRingsTheMoon) {
    const DiscCase& c = GetParam();
    const auto disc = eclipse::find_dark_disc(eclipse::grey_of(eclipse_scene::render(c.scene)), 1);
    ASSERT_EQ(disc.has_value(), c.found);
    if (disc) {
        // Coarse, but well within the limb search's band.
        EXPECT_NEAR(disc->cx, c.scene.moon.cx, 3.0);
        EXPECT_NEAR(disc->cy, c.scene.moon.cy, 3.0);
        EXPECT_NEAR(disc->r, c.scene.moon.r, 0.05 * c.scene.moon.r);
    }
}

INSTANTIATE_TEST_SUITE_P(Eclipse, DarkDisc,
                         ::testing::Values(DiscCase{"totality", totality(1.0), true},
                                           DiscCase{"saturated", totality(64.0), true},
                                           DiscCase{"diamond_ring", with_bead(totality(1.0), 0.2 * pi), true},
                                           DiscCase{"annular_ring", annular(), true},
                                           DiscCase{"faint_crescent", faint_crescent(), false},
                                           DiscCase{"overcast", overcast(), false}),
                         [](const auto& param_info) { return param_info.param.name; });

}  // namespace
