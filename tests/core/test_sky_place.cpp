// The sky's orientation at the body: apparent places, parallactic angle and the sun's axis.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

#include "sun_align/sky_place.hpp"

namespace {

using namespace std::chrono;
using sun_align::rotation::Body;
using sun_align::rotation::Observer;
using sun_align::rotation::parallactic_angle;
using sun_align::rotation::sky_place;
using sun_align::rotation::sun_axis_position_angle_deg;
using sun_align::rotation::UtcInstant;

constexpr double DEG = 3.14159265358979323846 / 180.0;

UtcInstant utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
    return UtcInstant(sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s));
}

double wrap180(double a) {
    a = std::fmod(a + 180.0, 360.0);
    if (a < 0) a += 360.0;
    return a - 180.0;
}

struct AngleCase {
    const char* name;
    double hour_angle_deg;
    double declination_deg;
    double latitude_deg;
    double expected_deg;
};

class ParallacticAngleFormula : public ::testing::TestWithParam<AngleCase> {};

TEST_P(ParallacticAngleFormula, MatchesTheSphericalTriangle) {
    const AngleCase& c = GetParam();
    const double q = parallactic_angle(c.hour_angle_deg * DEG, c.declination_deg * DEG, c.latitude_deg * DEG);
    EXPECT_NEAR(q / DEG, c.expected_deg, 1e-9);
    const double mirrored =
        parallactic_angle(-c.hour_angle_deg * DEG, c.declination_deg * DEG, c.latitude_deg * DEG);
    EXPECT_NEAR(wrap180(mirrored / DEG), wrap180(-c.expected_deg), 1e-9) << "east and west mirror each other";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParallacticAngleFormula,
    ::testing::Values(AngleCase{"on_the_meridian_south_of_zenith", 0.0, 10.0, 40.0, 0.0},
                      AngleCase{"on_the_meridian_north_of_zenith", 0.0, 60.0, 40.0, 180.0},
                      // At the equator an equatorial body in the west has the zenith due east of it.
                      AngleCase{"equator_west", 45.0, 0.0, 0.0, 90.0},
                      AngleCase{"equator_east", -45.0, 0.0, 0.0, -90.0},
                      // At the pole the zenith is the celestial pole itself.
                      AngleCase{"north_pole", 30.0, 20.0, 90.0, 0.0}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// Published apparent geocentric places; the observer stands under the body so that parallax vanishes.
TEST(SkyPlace, SunAtAPublishedApparentPlace) {
    const UtcInstant when = utc(1992, 10, 12, 23, 59, 1);  // 0h terrestrial time
    const auto at_greenwich = sky_place(Body::sun, when, Observer{51.48, 0.0});
    const double ra = 198.38083;
    const double dec = -7.78507;
    const Observer below{dec, wrap180(ra - at_greenwich.local_sidereal_time_deg)};
    const auto place = sky_place(Body::sun, when, below);
    EXPECT_NEAR(place.declination_deg, dec, 0.002);
    EXPECT_NEAR(place.hour_angle_deg, 0.0, 0.003);
    EXPECT_NEAR(wrap180(place.local_sidereal_time_deg - place.hour_angle_deg - ra), 0.0, 0.003);
    EXPECT_GT(place.altitude_deg, 89.9);
}

TEST(SkyPlace, MoonAtAPublishedApparentPlace) {
    const UtcInstant when = utc(1992, 4, 11, 23, 59, 2);  // 0h terrestrial time
    const auto at_greenwich = sky_place(Body::moon, when, Observer{51.48, 0.0});
    const double ra = 134.688470;
    const double dec = 13.768368;
    const Observer below{dec, wrap180(ra - at_greenwich.local_sidereal_time_deg)};
    const auto place = sky_place(Body::moon, when, below);
    EXPECT_NEAR(place.declination_deg, dec, 0.01);
    EXPECT_NEAR(place.hour_angle_deg, 0.0, 0.01);
    EXPECT_GT(place.altitude_deg, 89.8);
    // Seen from Greenwich, far from below it, the moon's parallax of about a degree shows.
    EXPECT_GT(std::abs(at_greenwich.declination_deg - dec), 0.3);
}

TEST(SkyPlace, HourAngleGrowsWestwardWithTheSolarDay) {
    const Observer greenwich{51.48, 0.0};
    const auto noon = sky_place(Body::sun, utc(2024, 3, 20, 12), greenwich);
    const auto later = sky_place(Body::sun, utc(2024, 3, 20, 14), greenwich);
    EXPECT_NEAR(later.hour_angle_deg - noon.hour_angle_deg, 30.0, 0.05);
    // The equation of time keeps the true sun within a few degrees of the mean one.
    EXPECT_NEAR(noon.hour_angle_deg, 0.0, 4.5);
    EXPECT_GT(noon.parallactic_angle_deg * noon.hour_angle_deg, 0.0) << "sign follows the hour angle";
    EXPECT_GT(later.parallactic_angle_deg, 0.0);
}

/// The instant of transit, found on the hour angle itself.
UtcInstant transit_near(UtcInstant guess, const Observer& where) {
    UtcInstant lo = guess - hours(3);
    UtcInstant hi = guess + hours(3);
    while (hi - lo > milliseconds(100)) {
        const UtcInstant mid = lo + (hi - lo) / 2;
        (sky_place(Body::sun, mid, where).hour_angle_deg < 0.0 ? lo : hi) = mid;
    }
    return lo;
}

struct MiddayCase {
    const char* name;
    int y;
    unsigned mo, d;
    double latitude_deg;
    double declination_deg;  ///< the sun's at that noon, from an almanac
};

class MiddayRotation : public ::testing::TestWithParam<MiddayCase> {};

// Over the two hours around transit the field turns by the closed-form amount for the day's declination.
TEST_P(MiddayRotation, TwoHoursAroundTransit) {
    const MiddayCase& c = GetParam();
    const Observer where{c.latitude_deg, 0.0};
    const UtcInstant noon = transit_near(utc(c.y, c.mo, c.d, 12), where);
    const auto before = sky_place(Body::sun, noon - hours(1), where);
    const auto at = sky_place(Body::sun, noon, where);
    const auto after = sky_place(Body::sun, noon + hours(1), where);
    EXPECT_NEAR(at.parallactic_angle_deg, 0.0, 1e-3);
    EXPECT_NEAR(after.parallactic_angle_deg, -before.parallactic_angle_deg, 0.05);
    const double phi = c.latitude_deg * DEG;
    const double dec = c.declination_deg * DEG;
    const double h = 15.04 * DEG;
    const double expected =
        2.0 * std::atan2(std::sin(h), std::tan(phi) * std::cos(dec) - std::sin(dec) * std::cos(h));
    EXPECT_NEAR(after.parallactic_angle_deg - before.parallactic_angle_deg, expected / DEG, 0.3);
}

INSTANTIATE_TEST_SUITE_P(Cases, MiddayRotation,
                         ::testing::Values(MiddayCase{"summer_solstice_40N", 2024, 6, 20, 40.0, 23.44},
                                           MiddayCase{"march_equinox_40N", 2024, 3, 20, 40.0, 0.0},
                                           MiddayCase{"late_april_40N", 2024, 4, 25, 40.0, 13.17},
                                           MiddayCase{"winter_solstice_40N", 2024, 12, 21, 40.0, -23.44}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

struct AxisCase {
    const char* name;
    UtcInstant when;
    double expected_deg;
    double tolerance_deg;
};

class SunAxis : public ::testing::TestWithParam<AxisCase> {};

TEST_P(SunAxis, PositionAngleOfTheRotationAxis) {
    const AxisCase& c = GetParam();
    EXPECT_NEAR(sun_axis_position_angle_deg(c.when), c.expected_deg, c.tolerance_deg);
}

// Near its extremes P hardly moves in a day; near its zeros it moves by about half a degree a day.
INSTANTIATE_TEST_SUITE_P(Cases, SunAxis,
                         ::testing::Values(AxisCase{"worked_example_1992", utc(1992, 10, 13), 26.27, 0.02},
                                           AxisCase{"october_maximum", utc(2024, 10, 10, 12), 26.3, 0.1},
                                           AxisCase{"april_minimum", utc(2024, 4, 7, 12), -26.3, 0.1},
                                           AxisCase{"january_zero", utc(2024, 1, 5, 12), 0.0, 0.6},
                                           AxisCase{"july_zero", utc(2024, 7, 7, 12), 0.0, 0.6}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
