// Where the sun or the moon stands in the sky of an observer, and how its image is turned there.
#pragma once

#include <chrono>

#include "sun_align/field_rotation.hpp"

namespace sun_align::rotation {

/// An instant in UTC (POSIX count, no leap seconds).
using UtcInstant = std::chrono::sys_time<std::chrono::microseconds>;

/// The apparent, topocentric place of a body (refraction left out), all in degrees.
struct SkyPlace {
    double hour_angle_deg = 0.0;  ///< west of the meridian positive, in (-180, 180]
    double declination_deg = 0.0;
    double altitude_deg = 0.0;
    double local_sidereal_time_deg = 0.0;  ///< apparent, in [0, 360)
    /// Position angle of the zenith at the body, counted from celestial north through east: 0 on the
    /// meridian, the sign of the hour angle elsewhere (south of the zenith).
    double parallactic_angle_deg = 0.0;
};

/// q = atan2(sin H, tan phi cos delta - sin delta cos H), all in radians.
double parallactic_angle(double hour_angle, double declination, double latitude);

/// Throws sun_align::Error for an instant the astronomy library cannot serve.
SkyPlace sky_place(Body body, UtcInstant when, const Observer& where);

/// Position angle of the sun's rotation axis (north pole), counted from celestial north through east,
/// from its apparent geocentric ecliptic longitude and the Carrington elements of the solar equator.
double sun_axis_position_angle_deg(UtcInstant when);

}  // namespace sun_align::rotation
