/*
 * Tests the WGS84 spatial reference. Known names must resolve to one shared instance with the
 * WGS84 ellipsoid. Geodetic longitude, latitude and height must convert to earth-centred
 * coordinates and back within a millimetre or 1e-7 degrees. GeoCase pairs each geographic point
 * with the earth-centred point expected for it.
 */
#include <osgEarth/SpatialReference>

#include <gtest/gtest.h>

#include <cmath>

using osgEarth::SpatialReference;

namespace {

constexpr double kEquator = 6378137.0;       // WGS84 semi-major axis, metres
constexpr double kPolar = 6356752.314245;    // WGS84 semi-minor axis, metres

struct GeoCase {
    const char* what;
    osg::Vec3d geo;    // longitude, latitude (degrees), height (metres)
    osg::Vec3d world;  // earth-centred
};

}  // namespace

// Every accepted spelling must return the very same object. A geographic reference must be its own
// geographic reference. Near-miss names must give null rather than a partial match.
TEST(SpatialReference, KnownDefinitionsShareOneInstance)
{
    osg::ref_ptr<SpatialReference> a = SpatialReference::create("wgs84");
    osg::ref_ptr<SpatialReference> b = SpatialReference::create("EPSG:4326");
    osg::ref_ptr<SpatialReference> c = SpatialReference::create("WGS84");
    ASSERT_TRUE(a.valid());
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(a.get(), c.get());
    EXPECT_TRUE(a->isGeographic());
    EXPECT_TRUE(a->isEquivalentTo(b.get()));
    EXPECT_FALSE(a->isEquivalentTo(nullptr));
    EXPECT_EQ(a->getGeographicSRS(), a.get());

    for (const char* unknown : {"", "spherical-mercator-ish", "epsg:3857x", "wgs"})
        EXPECT_EQ(SpatialReference::create(unknown), nullptr) << unknown;
}

TEST(SpatialReference, EllipsoidIsWgs84)
{
    osg::ref_ptr<SpatialReference> srs = SpatialReference::create("wgs84");
    ASSERT_NE(srs->getEllipsoid(), nullptr);
    EXPECT_DOUBLE_EQ(srs->getEllipsoid()->getRadiusEquator(), kEquator);
    EXPECT_NEAR(srs->getEllipsoid()->getRadiusPolar(), kPolar, 1e-3);
}

TEST(SpatialReference, WorldAndGeographicPointsConvertBothWays)
{
    // Earth-centred axes: x points to longitude 0 on the equator, y to 90 east, z to the north
    // pole. At the equator and the poles the surface normal is radial, so height simply adds to
    // the radius.
    const GeoCase cases[] = {
        {"equator, prime meridian", {0, 0, 0}, {kEquator, 0, 0}},
        {"equator, 90 east", {90, 0, 0}, {0, kEquator, 0}},
        {"equator, 90 west", {-90, 0, 0}, {0, -kEquator, 0}},
        {"equator, date line", {180, 0, 0}, {-kEquator, 0, 0}},
        {"north pole", {0, 90, 0}, {0, 0, kPolar}},
        {"south pole", {0, -90, 0}, {0, 0, -kPolar}},
        {"1000 m above the equator", {0, 0, 1000}, {kEquator + 1000, 0, 0}},
        {"100 m below the pole", {0, 90, -100}, {0, 0, kPolar - 100}},
    };
    osg::ref_ptr<SpatialReference> srs = SpatialReference::create("wgs84");
    for (const GeoCase& c : cases) {
        SCOPED_TRACE(c.what);
        osg::Vec3d world;
        ASSERT_TRUE(srs->transformToWorld(c.geo, world));
        // The check compares the distance between points, so one millimetre tolerance covers all
        // three axes together.
        EXPECT_NEAR((world - c.world).length(), 0.0, 1e-3);

        // The -1 seeds show that transformFromWorld really writes each output.
        osg::Vec3d geo(-1, -1, -1);
        double geodeticZ = -1;
        ASSERT_TRUE(srs->transformFromWorld(c.world, geo, &geodeticZ));
        EXPECT_NEAR(geo.y(), c.geo.y(), 1e-7);
        if (std::abs(c.geo.y()) < 90) {  // longitude is meaningless at the poles
            // The remainder folds the difference into [-180, 180], so 180 and -180 count as the
            // same longitude.
            EXPECT_NEAR(std::remainder(geo.x() - c.geo.x(), 360.0), 0.0, 1e-7);
        }
        EXPECT_NEAR(geo.z(), c.geo.z(), 1e-3);
        // The optional height output must match the height in the returned point exactly.
        EXPECT_DOUBLE_EQ(geodeticZ, geo.z());
    }
}

TEST(SpatialReference, RoundTripKeepsArbitraryPlaces)
{
    osg::ref_ptr<SpatialReference> srs = SpatialReference::create("wgs84");
    // The grid has 10 longitudes, 9 latitudes from -89 to 89 and 4 heights, 360 points in all. The
    // heights run from below sea level to geostationary altitude. Latitudes stay off the poles, so
    // longitude is defined at every point.
    for (double lon = -179.5; lon < 180; lon += 37.25) {
        for (double lat = -89.0; lat <= 89.0; lat += 22.25) {
            for (double h : {-400.0, 0.0, 8848.0, 35786000.0}) {
                const osg::Vec3d geo(lon, lat, h);
                osg::Vec3d world, back;
                srs->transformToWorld(geo, world);
                srs->transformFromWorld(world, back);  // no height output asked for
                EXPECT_NEAR(back.x(), lon, 1e-7) << lon << "," << lat << "," << h;
                EXPECT_NEAR(back.y(), lat, 1e-7) << lon << "," << lat << "," << h;
                EXPECT_NEAR(back.z(), h, 1e-3) << lon << "," << lat << "," << h;
            }
        }
    }
}

TEST(SpatialReference, LatitudeIsGeodeticNotGeocentric)
{
    // At 45 degrees the normal to the ellipsoid misses the centre: the geocentric angle of
    // the surface point is smaller than its geodetic latitude.
    osg::ref_ptr<SpatialReference> srs = SpatialReference::create("wgs84");
    osg::Vec3d world;
    srs->transformToWorld(osg::Vec3d(0, 45, 0), world);
    // At longitude 0 the point lies in the x-z plane, so atan2(z, x) is its geocentric angle.
    const double geocentric = osg::RadiansToDegrees(std::atan2(world.z(), world.x()));
    EXPECT_NEAR(geocentric, 44.8076, 1e-3);
}
