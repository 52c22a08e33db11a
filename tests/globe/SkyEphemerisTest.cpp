/*
 * Checks the date and ephemeris code against fixed astronomical values. It covers DateTime
 * conversions between calendar fields, hours, Unix time stamps and Julian days, and the sun's
 * right ascension, declination and range at known dates. It also checks the point under the sun in
 * earth-fixed coordinates, the sun–moon angle at two eclipses and a first quarter, and the mapping
 * from right ascension and declination to a point. Each test holds its Ephemeris in a ref_ptr and
 * uses it only through a const reference.
 */
#include <osgEarth/DateTime>
#include <osgEarthUtil/Ephemeris>

#include <gtest/gtest.h>

#include <osg/Math>
#include <osg/ref_ptr>

#include <cmath>

using osgEarth::DateTime;
using namespace osgEarth::Util;

namespace {

double degrees(double radians) { return osg::RadiansToDegrees(radians); }

// Takes its arguments by value, so normalising does not touch the caller's vectors.
double angleBetween(osg::Vec3d a, osg::Vec3d b)
{
    a.normalize();
    b.normalize();
    // The dot product is clamped to [-1, 1] because rounding can push it just past 1 for parallel
    // vectors, and acos would then return NaN.
    return degrees(std::acos(std::max(-1.0, std::min(1.0, a * b))));
}

}  // namespace

TEST(SkyDateTime, CalendarHoursAndTimeStamps)
{
    struct Case {
        int year, month, day;
        double hours;
        int expectYear, expectMonth, expectDay;
        double expectHours;
        std::time_t stamp;
    };
    // Hours past 24 carry into the date: 28 February 2020 plus 36.5 hours becomes 29 February at
    // 12.5 hours, and the stamp is that moment in seconds since 1970.
    const Case cases[] = {
        {1970, 1, 1, 0.0, 1970, 1, 1, 0.0, 0},
        {2000, 1, 1, 12.0, 2000, 1, 1, 12.0, 946728000},
        {2020, 2, 28, 36.5, 2020, 2, 29, 12.5, 1582979400},  // past midnight rolls into the leap day
        {2021, 12, 31, 23.75, 2021, 12, 31, 23.75, 1640994300},
    };
    for (const Case& c : cases) {
        const DateTime t(c.year, c.month, c.day, c.hours);
        EXPECT_EQ(t.year(), c.expectYear);
        EXPECT_EQ(t.month(), c.expectMonth);
        EXPECT_EQ(t.day(), c.expectDay);
        EXPECT_NEAR(t.hours(), c.expectHours, 1e-9);
        EXPECT_EQ(t.asTimeStamp(), c.stamp);
        // Building a DateTime from the stamp alone must give the same stamp back.
        EXPECT_EQ(DateTime(c.stamp).asTimeStamp(), c.stamp);
    }
    // Noon on 1 January 2000 is the J2000 epoch, Julian day 2451545.0.
    EXPECT_NEAR(DateTime(2000, 1, 1, 12.0).getJulianDay(), 2451545.0, 1e-9);
}

TEST(SkyEphemeris, SunAgainstKnownDates)
{
    struct Case {
        const char* what;
        DateTime when;
        double ra, decl;  // degrees; ra < 0 when not pinned
        double tolerance;
    };
    const Case cases[] = {
        {"J2000", DateTime(2000, 1, 1, 12.0), 281.28, -23.03, 0.05},
        {"March equinox 2020", DateTime(2020, 3, 20, 3.0 + 50.0 / 60.0), 0.0, 0.0, 0.05},
        {"June solstice 2021", DateTime(2021, 6, 21, 3.0 + 32.0 / 60.0), 90.0, 23.44, 0.05},
        {"December solstice 2022", DateTime(2022, 12, 21, 21.0 + 48.0 / 60.0), 270.0, -23.44, 0.05},
    };
    for (const Case& c : cases) {
        const CelestialPosition sun = sunCelestialPosition(c.when.getJulianDay());
        double ra = degrees(sun.rightAscension);
        // Near the equinox the computed value may come out just under 360 degrees, for example
        // 359.98; shifting it to -0.02 lets it be compared with 0.
        if (c.ra == 0.0 && ra > 180.0)
            ra -= 360.0;
        // Right ascension gets twice the declination tolerance.
        EXPECT_NEAR(ra, c.ra, c.tolerance * 2) << c.what;
        EXPECT_NEAR(degrees(sun.declination), c.decl, c.tolerance) << c.what;
        // The range is in metres; dividing by one astronomical unit gives about 1, and 0.0175
        // covers the yearly swing checked below.
        EXPECT_NEAR(sun.range / 149597870700.0, 1.0, 0.0175) << c.what;
    }
    // Early January is perihelion, early July aphelion.
    EXPECT_NEAR(sunCelestialPosition(DateTime(2020, 1, 5, 8.0).getJulianDay()).range / 149597870700.0, 0.98324, 0.0002);
    EXPECT_NEAR(sunCelestialPosition(DateTime(2020, 7, 4, 12.0).getJulianDay()).range / 149597870700.0, 1.01669, 0.0002);
}

TEST(SkyEphemeris, SunOverTheEarth)
{
    osg::ref_ptr<Ephemeris> holder = new Ephemeris;
    const Ephemeris& ephemeris = *holder;
    struct Case {
        const char* what;
        DateTime when;
        double longitude, latitude, tolerance;  // of the point under the sun, degrees
    };
    const Case cases[] = {
        // The sun crosses Greenwich about three minutes after noon on the first of January.
        {"J2000 noon", DateTime(2000, 1, 1, 12.0), 0.8, -23.03, 0.2},
        {"solstice 2021", DateTime(2021, 6, 21, 3.0 + 32.0 / 60.0), 127.4, 23.44, 0.5},
        {"equinox 2020 midnight", DateTime(2020, 3, 20, 0.0), -178.1, -0.06, 0.5},
    };
    for (const Case& c : cases) {
        const osg::Vec3d sun = ephemeris.getSunPositionECEF(c.when);
        // atan2 of y over x gives the longitude of the point under the sun, and asin of z over the
        // length gives its latitude.
        EXPECT_NEAR(degrees(std::atan2(sun.y(), sun.x())), c.longitude, c.tolerance) << c.what;
        EXPECT_NEAR(degrees(std::asin(sun.z() / sun.length())), c.latitude, c.tolerance) << c.what;
    }
    // At Julian day 2451545.0 the Greenwich mean sidereal time is 280.46061837 degrees.
    EXPECT_NEAR(degrees(greenwichMeanSiderealTime(2451545.0)), 280.46061837, 1e-6);
}

TEST(SkyEphemeris, MoonAtEclipses)
{
    osg::ref_ptr<Ephemeris> holder = new Ephemeris;
    const Ephemeris& ephemeris = *holder;
    // Total lunar eclipse: the moon stands opposite the sun.
    const DateTime lunar(2000, 1, 21, 4.0 + 44.0 / 60.0);
    // At a total lunar eclipse the two directions must be within 1.2 degrees of opposite.
    EXPECT_GT(angleBetween(ephemeris.getSunPositionECEF(lunar), ephemeris.getMoonPositionECEF(lunar)), 178.8);
    // Total solar eclipse: the moon in front of the sun, within its parallax seen from the centre.
    const DateTime solar(2017, 8, 21, 18.0 + 26.0 / 60.0);
    // Both positions are from the earth's centre, so the moon can sit up to its parallax away from
    // the sun even when it covers it from the ground.
    EXPECT_LT(angleBetween(ephemeris.getSunPositionECEF(solar), ephemeris.getMoonPositionECEF(solar)), 1.5);
    // First quarter, a week later: about ninety degrees apart.
    const DateTime quarter(2017, 8, 29, 8.0 + 13.0 / 60.0);
    EXPECT_NEAR(angleBetween(ephemeris.getSunPositionECEF(quarter), ephemeris.getMoonPositionECEF(quarter)), 90.0, 1.5);
    for (const DateTime& when : {lunar, solar, quarter}) {
        // Whatever the date, the distance must stay within the band of 356000 to 407000 km.
        const double km = ephemeris.getMoonPositionECEF(when).length() / 1000.0;
        EXPECT_GT(km, 356000.0);
        EXPECT_LT(km, 407000.0);
    }
}

TEST(SkyEphemeris, CelestialPointsByRightAscensionAndDeclination)
{
    osg::ref_ptr<Ephemeris> holder = new Ephemeris;
    const Ephemeris& ephemeris = *holder;
    struct Case {
        double ra, decl;
        osg::Vec3d expected;
    };
    const double r = 1000.0, s = std::sqrt(0.5);
    const Case cases[] = {
        {0.0, 0.0, {r, 0, 0}},
        {osg::PI_2, 0.0, {0, r, 0}},
        {0.0, osg::PI_2, {0, 0, r}},
        {osg::PI, -osg::PI_4, {-r * s, 0, -r * s}},
    };
    for (const Case& c : cases) {
        // Right ascension turns about z from x and declination lifts from the equator. So ra = PI
        // with decl = -PI/4 gives (-r cos 45°, 0, -r sin 45°).
        const osg::Vec3d p = ephemeris.getECEFfromRADecl(c.ra, c.decl, r);
        EXPECT_NEAR((p - c.expected).length(), 0.0, 1e-9) << c.ra << " " << c.decl;
    }
}
