// Apparent places come from ERFA; only the orientation formulas built on them live here.
#include "sun_align/sky_place.hpp"

#include <erfa.h>

#include <cmath>
#include <numbers>

#include "sun_align/errors.hpp"

namespace sun_align::rotation {
namespace {

constexpr double DEG = std::numbers::pi / 180.0;
constexpr double UNIX_EPOCH_JD = 2440587.5;
constexpr double SECONDS_PER_DAY = 86400.0;

/// The two-part Julian dates of one instant in the scales ERFA needs.
struct Dates {
    double utc1 = 0.0, utc2 = 0.0;
    double tt1 = 0.0, tt2 = 0.0;
};

Dates dates_of(UtcInstant when) {
    using std::chrono::days;
    using std::chrono::duration;
    const auto day = std::chrono::floor<days>(when);
    Dates d;
    d.utc1 = UNIX_EPOCH_JD + static_cast<double>(day.time_since_epoch().count());
    d.utc2 = duration<double>(when - day).count() / SECONDS_PER_DAY;
    double tai1 = 0.0;
    double tai2 = 0.0;
    if (eraUtctai(d.utc1, d.utc2, &tai1, &tai2) < 0 || eraTaitt(tai1, tai2, &d.tt1, &d.tt2) != 0) {
        throw Error("Aufnahmezeit liegt außerhalb des berechenbaren Zeitraums");
    }
    return d;
}

/// Direction of the body from `from` (barycentric, au), with the annual aberration of `astrom`.
void apparent_direction(const double target[3], const double from[3], const eraASTROM& astrom,
                        double out[3]) {
    double geometric[3];
    eraPmp(const_cast<double*>(target), const_cast<double*>(from), geometric);
    double unit[3];
    double distance = 0.0;
    eraPn(geometric, &distance, unit);
    eraAb(unit, const_cast<double*>(astrom.v), astrom.em, astrom.bm1, out);
}

/// Barycentric position of the body (au) at the TT date, with the Earth's barycentric position.
void body_position(Body body, const Dates& d, double body_bary[3], double earth_bary[3]) {
    double pvh[2][3];
    double pvb[2][3];
    eraEpv00(d.tt1, d.tt2, pvh, pvb);
    eraCp(pvb[0], earth_bary);
    if (body == Body::sun) {
        eraPmp(pvb[0], pvh[0], body_bary);
    } else {
        double moon[2][3];
        eraMoon98(d.tt1, d.tt2, moon);
        eraPpp(pvb[0], moon[0], body_bary);
    }
}

}  // namespace

double parallactic_angle(double hour_angle, double declination, double latitude) {
    return std::atan2(std::sin(hour_angle), std::tan(latitude) * std::cos(declination) -
                                                std::sin(declination) * std::cos(hour_angle));
}

SkyPlace sky_place(Body body, UtcInstant when, const Observer& where) {
    const Dates d = dates_of(when);
    const double phi = where.latitude_deg * DEG;
    const double elong = where.longitude_deg * DEG;
    eraASTROM astrom{};
    double eo = 0.0;
    // Zero pressure switches refraction off; UT1-UTC and polar motion stay far below what a frame shows.
    if (eraApco13(d.utc1, d.utc2, 0.0, elong, phi, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.55, &astrom, &eo) < 0) {
        throw Error("Aufnahmezeit liegt außerhalb des berechenbaren Zeitraums");
    }
    double body_bary[3];
    double earth_bary[3];
    body_position(body, d, body_bary, earth_bary);
    double gcrs[3];
    apparent_direction(body_bary, astrom.eb, astrom, gcrs);
    double cirs[3];
    eraRxp(astrom.bpn, gcrs, cirs);
    double ri = 0.0;
    double di = 0.0;
    eraC2s(cirs, &ri, &di);
    double aob = 0.0, zob = 0.0, hob = 0.0, dob = 0.0, rob = 0.0;
    eraAtioq(eraAnp(ri), di, &astrom, &aob, &zob, &hob, &dob, &rob);

    SkyPlace place;
    place.hour_angle_deg = eraAnpm(hob) / DEG;
    place.declination_deg = dob / DEG;
    place.altitude_deg = 90.0 - zob / DEG;
    place.local_sidereal_time_deg = eraAnp(astrom.eral - eo) / DEG;
    place.parallactic_angle_deg = parallactic_angle(hob, dob, phi) / DEG;
    return place;
}

double sun_axis_position_angle_deg(UtcInstant when) {
    const Dates d = dates_of(when);
    eraASTROM astrom{};
    double eo = 0.0;
    eraApci13(d.tt1, d.tt2, &astrom, &eo);
    double sun_bary[3];
    double earth_bary[3];
    body_position(Body::sun, d, sun_bary, earth_bary);
    double gcrs[3];
    apparent_direction(sun_bary, earth_bary, astrom, gcrs);
    double ra = 0.0;
    double dec = 0.0;
    eraC2s(gcrs, &ra, &dec);
    double lambda = 0.0;
    double beta = 0.0;
    eraEqec06(d.tt1, d.tt2, ra, dec, &lambda, &beta);
    const double epsilon = eraObl06(d.tt1, d.tt2);

    // Carrington's solar equator: inclination and the node's longitude, which precesses slowly.
    const double jd = d.tt1 + d.tt2;
    const double inclination = 7.25 * DEG;
    const double node = (73.6667 + 1.3958333 * (jd - 2396758.0) / 36525.0) * DEG;
    const double x = std::atan(-std::cos(lambda) * std::tan(epsilon));
    const double y = std::atan(-std::cos(lambda - node) * std::tan(inclination));
    return (x + y) / DEG;
}

}  // namespace sun_align::rotation
