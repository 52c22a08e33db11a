/*
 * Gives low-precision positions of the Sun and Moon for a DateTime. Each position is first found
 * as ecliptic longitude, latitude and distance from series in days since Julian day 2451545.0. It
 * is then converted to right ascension and declination, and finally rotated by Greenwich sidereal
 * time into Earth-fixed x, y, z in metres. Angles are in degrees inside the series and in radians
 * in CelestialPosition.
 */
#include <osgEarthUtil/Ephemeris>

#include <osg/Math>

#include <cmath>

namespace osgEarth { namespace Util {

namespace {

const double kAstronomicalUnit = 149597870700.0;
const double kEarthRadius = 6378140.0;  // the radius the lunar parallax is measured against

double rad(double degrees) { return osg::DegreesToRadians(degrees); }
double sinDeg(double degrees) { return std::sin(rad(degrees)); }
double cosDeg(double degrees) { return std::cos(rad(degrees)); }

// The obliquity of the ecliptic in degrees, which shrinks slowly with n, the days since Julian day
// 2451545.0.
double obliquity(double n) { return 23.439 - 0.0000004 * n; }

// Rotates an ecliptic direction about the x axis by the obliquity to get equatorial coordinates.
// The range is passed through unchanged.
CelestialPosition fromEcliptic(double lambda, double beta, double range, double n)
{
    const double e = rad(obliquity(n));
    const double l = std::cos(rad(beta)) * std::cos(rad(lambda));
    const double m = std::cos(rad(beta)) * std::sin(rad(lambda));
    const double k = std::sin(rad(beta));
    CelestialPosition p;
    p.rightAscension = std::atan2(std::cos(e) * m - std::sin(e) * k, l);
    // atan2 returns values in (-π, π], and this folds them into [0, 2π).
    if (p.rightAscension < 0.0)
        p.rightAscension += 2.0 * osg::PI;
    p.declination = std::asin(std::sin(e) * m + std::cos(e) * k);
    p.range = range;
    return p;
}

osg::Vec3d toECEF(const CelestialPosition& p, double julianDay)
{
    // Subtracting sidereal time turns the sky-fixed angle into an Earth-fixed longitude in
    // radians.
    const double longitude = p.rightAscension - greenwichMeanSiderealTime(julianDay);
    return osg::Vec3d(std::cos(p.declination) * std::cos(longitude), std::cos(p.declination) * std::sin(longitude),
                      std::sin(p.declination)) *
           p.range;
}

}  // namespace

double greenwichMeanSiderealTime(double julianDay)
{
    // fmod keeps the sign of its argument, so dates before Julian day 2451545.0 can give negative
    // degrees, which are raised by 360. At Julian day 2451545.0 the result is 280.46061837°.
    const double degrees = std::fmod(280.46061837 + 360.98564736629 * (julianDay - 2451545.0), 360.0);
    return rad(degrees < 0.0 ? degrees + 360.0 : degrees);
}

CelestialPosition sunCelestialPosition(double julianDay)
{
    const double n = julianDay - 2451545.0;
    // L is the mean longitude and g the mean anomaly, both in degrees and not wrapped, since only
    // their sines and cosines are used.
    const double L = 280.460 + 0.9856474 * n;
    const double g = 357.528 + 0.9856003 * n;
    const double lambda = L + 1.915 * sinDeg(g) + 0.020 * sinDeg(2.0 * g);
    // R is the distance in astronomical units and is turned into metres below. The Sun's ecliptic
    // latitude is taken as 0.
    const double R = 1.00014 - 0.01671 * cosDeg(g) - 0.00014 * cosDeg(2.0 * g);
    return fromEcliptic(lambda, 0.0, R * kAstronomicalUnit, n);
}

CelestialPosition moonCelestialPosition(double julianDay)
{
    const double n = julianDay - 2451545.0;
    // T is measured in Julian centuries of 36525 days.
    const double T = n / 36525.0;
    const double lambda = 218.32 + 481267.881 * T + 6.29 * sinDeg(135.0 + 477198.87 * T) -
                          1.27 * sinDeg(259.3 - 413335.36 * T) + 0.66 * sinDeg(235.7 + 890534.22 * T) +
                          0.21 * sinDeg(269.9 + 954397.74 * T) - 0.19 * sinDeg(357.5 + 35999.05 * T) -
                          0.11 * sinDeg(186.5 + 966404.03 * T);
    const double beta = 5.13 * sinDeg(93.3 + 483202.02 * T) + 0.28 * sinDeg(228.2 + 960400.89 * T) -
                        0.28 * sinDeg(318.3 + 6003.15 * T) - 0.17 * sinDeg(217.6 - 407332.21 * T);
    const double parallax = 0.9508 + 0.0518 * cosDeg(134.9 + 477198.85 * T) +
                            0.0095 * cosDeg(259.2 - 413335.38 * T) + 0.0078 * cosDeg(235.7 + 890534.23 * T) +
                            0.0028 * cosDeg(269.9 + 954397.70 * T);
    // The distance comes from the parallax in degrees. For example, 0.9508° gives 6378140 /
    // sin(0.9508°), about 384,000 km.
    return fromEcliptic(lambda, beta, kEarthRadius / sinDeg(parallax), n);
}

osg::Vec3d Ephemeris::getSunPositionECEF(const DateTime& date) const
{
    const double jd = date.getJulianDay();
    return toECEF(sunCelestialPosition(jd), jd);
}

osg::Vec3d Ephemeris::getMoonPositionECEF(const DateTime& date) const
{
    const double jd = date.getJulianDay();
    return toECEF(moonCelestialPosition(jd), jd);
}

osg::Vec3d Ephemeris::getECEFfromRADecl(double ra, double decl, double range) const
{
    // Unlike toECEF, ra is used directly as the angle about z, with no sidereal time subtracted.
    return osg::Vec3d(std::cos(decl) * std::cos(ra), std::cos(decl) * std::sin(ra), std::sin(decl)) * range;
}

}}  // namespace osgEarth::Util
