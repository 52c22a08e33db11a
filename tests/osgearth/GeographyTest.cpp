/*
 * Tests osgEarth's geographic layer: spatial references and the spherical mercator formulas, how a
 * map's type and profile choose its coordinate system, extents and points moved between frames,
 * tile keys of the two global profiles, and locators that map a tile's unit square to model
 * coordinates. The helpers at the top fetch the two named profiles and their reference systems,
 * and the tests compare these by pointer. Expected numbers come from the mercator formulas and the
 * profiles' tile layouts, which the comments below trace.
 */
#include <osgEarth/GeoData>
#include <osgEarth/Locators>
#include <osgEarth/Map>
#include <osgEarth/Profile>
#include <osgEarth/SpatialReference>
#include <osgEarth/TileKey>

#include <gtest/gtest.h>

#include <cmath>

using namespace osgEarth;

namespace {

const Profile* geodetic() { return Profile::create("global-geodetic"); }
const Profile* mercator() { return Profile::create("spherical-mercator"); }
const SpatialReference* wgs84() { return geodetic()->getSRS(); }
const SpatialReference* merc() { return mercator()->getSRS(); }

// Half the width of the spherical mercator square in metres: pi times the WGS84 equatorial radius
// of 6378137.
const double halfWorld = 20037508.342789244;

TEST(SpatialReference, MercatorIsProjectedAndSharedUnderItsNames)
{
    // The mercator system is created once and returned again under its other names, so the two
    // lookups below give the same pointer.
    osg::ref_ptr<SpatialReference> a = SpatialReference::create("spherical-mercator");
    ASSERT_TRUE(a.valid());
    EXPECT_EQ(SpatialReference::create("EPSG:3857"), a.get());
    EXPECT_EQ(SpatialReference::create("epsg:900913"), a.get());
    EXPECT_TRUE(a->isProjected());
    EXPECT_FALSE(a->isGeographic());
    EXPECT_TRUE(a->isSphericalMercator());
    EXPECT_EQ(a->getGeographicSRS(), wgs84());
    // Mercator shares its geographic base with WGS84 yet is not equivalent to it.
    EXPECT_FALSE(a->isEquivalentTo(wgs84()));
    EXPECT_TRUE(wgs84()->isGeographic());
    EXPECT_FALSE(wgs84()->isProjected());
}

// x grows linearly with longitude, so 180 maps to halfWorld and -90 to -halfWorld/2. Latitude
// 85.0511... is where y also reaches halfWorld, making the map square. z passes through unchanged
// as 7, and each point must transform back within 1e-9 degrees.
TEST(SpatialReference, MercatorFormulasBothWays)
{
    struct Case {
        double lon, lat, x, y;
    };
    const Case cases[] = {
        {0, 0, 0, 0},
        {180, 0, halfWorld, 0},
        {-90, 0, -halfWorld / 2, 0},
        {0, 85.05112877980659, 0, halfWorld},
        {45, -45, halfWorld / 4, -5621521.486192066},
    };
    for (const Case& c : cases) {
        osg::Vec3d m;
        ASSERT_TRUE(wgs84()->transform(osg::Vec3d(c.lon, c.lat, 7), merc(), m));
        EXPECT_NEAR(m.x(), c.x, 1e-6) << c.lon << "," << c.lat;
        EXPECT_NEAR(m.y(), c.y, 1e-5) << c.lon << "," << c.lat;
        EXPECT_EQ(m.z(), 7);
        osg::Vec3d g;
        ASSERT_TRUE(merc()->transform(m, wgs84(), g));
        EXPECT_NEAR(g.x(), c.lon, 1e-9);
        EXPECT_NEAR(g.y(), c.lat, 1e-9);
    }
    // Latitude 90 has no finite mercator y, so the transform fails and leaves the output as it
    // was; a null target also fails.
    osg::Vec3d untouched(1, 2, 3);
    EXPECT_FALSE(wgs84()->transform(osg::Vec3d(0, 90, 0), merc(), untouched));
    EXPECT_EQ(untouched, osg::Vec3d(1, 2, 3));
    EXPECT_FALSE(wgs84()->transform(osg::Vec3d(0, 0, 0), nullptr, untouched));
}

// A projected system's world frame is its own map plane, while geographic points go to geocentric
// coordinates: lon 0, lat 0, height 0 lands at x equal to the equatorial radius.
TEST(SpatialReference, ProjectedWorldIsFlat)
{
    osg::Vec3d world;
    ASSERT_TRUE(merc()->transformToWorld(osg::Vec3d(1000, 2000, 30), world));
    EXPECT_EQ(world, osg::Vec3d(1000, 2000, 30));
    ASSERT_TRUE(wgs84()->transformToWorld(osg::Vec3d(0, 0, 0), world));
    EXPECT_NEAR(world.x(), osg::WGS_84_RADIUS_EQUATOR, 1e-6);
}

// The type decides geocentric rendering, and a given profile wins over the default. Without a
// profile, projected maps default to spherical mercator and geocentric maps to global geodetic.
// The geographic flag follows the chosen profile's reference system, not the type.
TEST(Map, ProjectedMapsReportMercator)
{
    struct Case {
        const char* type;
        const char* profile;  // "" for none
        bool geocentric;
        bool geographic;
        const char* profileName;
    };
    const Case cases[] = {
        {"geocentric", "", true, true, "global-geodetic"},
        {"projected", "", false, false, "spherical-mercator"},
        {"projected", "spherical-mercator", false, false, "spherical-mercator"},
        {"projected", "global-geodetic", false, true, "global-geodetic"},
        {"geocentric", "spherical-mercator", true, false, "spherical-mercator"},
    };
    for (const Case& c : cases) {
        Config conf;
        conf.set("type", c.type);
        if (*c.profile) conf.set("profile", c.profile);
        osg::ref_ptr<Map> map = new Map(MapOptions(ConfigOptions(conf)));
        SCOPED_TRACE(std::string(c.type) + " " + c.profile);
        EXPECT_EQ(map->isGeocentric(), c.geocentric);
        ASSERT_NE(map->getSRS(), nullptr);
        EXPECT_EQ(map->getSRS()->isGeographic(), c.geographic);
        ASSERT_NE(map->getProfile(), nullptr);
        EXPECT_EQ(map->getProfile()->getName(), c.profileName);
        const MapInfo info = map->getMapInfo();
        EXPECT_EQ(info.isGeocentric(), c.geocentric);
        EXPECT_EQ(info.getProfile(), map->getProfile());
        EXPECT_FALSE(info.isPlateCarre());
    }
}

// Longitude 0..90 becomes 0..halfWorld/2, and latitude 45 becomes y 5621521.486 metres;
// transforming back recovers 45.
TEST(GeoExtent, TransformAndIntersects)
{
    const GeoExtent east(wgs84(), 0, 0, 90, 45);
    const GeoExtent m = east.transform(merc());
    ASSERT_TRUE(m.isValid());
    EXPECT_EQ(m.getSRS(), merc());
    EXPECT_NEAR(m.xMin(), 0, 1e-6);
    EXPECT_NEAR(m.xMax(), halfWorld / 2, 1e-6);
    EXPECT_NEAR(m.yMax(), 5621521.486192066, 1e-5);
    const GeoExtent back = m.transform(wgs84());
    EXPECT_NEAR(back.yMax(), 45, 1e-9);

    // The whole globe clamps to the mercator square.
    const GeoExtent world = GeoExtent(wgs84(), -180, -90, 180, 90).transform(merc());
    ASSERT_TRUE(world.isValid());
    EXPECT_NEAR(world.yMax(), halfWorld, 1e-5);

    // By default intersects compares in this extent's system, so the mercator box 1e6..2e6 metres
    // lies inside 0..90, 0..45 degrees. Unchecked compares the raw numbers, and values above 90
    // miss. An invalid extent never intersects.
    struct Case {
        GeoExtent other;
        bool checked, unchecked;
    };
    const Case cases[] = {
        {GeoExtent(wgs84(), 10, 10, 20, 20), true, true},
        {GeoExtent(wgs84(), 90, 0, 100, 10), false, false},  // shares an edge only
        {GeoExtent(wgs84(), -10, -10, -1, -1), false, false},
        {GeoExtent(merc(), 1e6, 1e6, 2e6, 2e6), true, false},  // in degrees it would miss
        {GeoExtent(), false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(east.intersects(c.other), c.checked) << c.other.xMin();
        EXPECT_EQ(east.intersects(c.other, false), c.unchecked) << c.other.xMin();
    }
    EXPECT_FALSE(GeoExtent().transform(merc()).isValid());
}

// Geodetic level 1 is 4 by 2 tiles, listed row by row with x changing fastest; the key string
// reads lod/x/y.
TEST(Profile, AllKeysAtLODInRowOrder)
{
    std::vector<TileKey> keys;
    geodetic()->getAllKeysAtLOD(1, keys);
    ASSERT_EQ(keys.size(), 8u);
    EXPECT_EQ(keys.front().str(), "1/0/0");
    EXPECT_EQ(keys[3].str(), "1/3/0");
    EXPECT_EQ(keys[4].str(), "1/0/1");
    keys.clear();
    mercator()->getAllKeysAtLOD(0, keys);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].getExtent().getSRS(), merc());
}

// Geodetic level 2 is 8 by 4 tiles of 45 degrees, so x 4 starts at lon 0 and row 1 from the top
// covers lat 0..45. Mercator level 3 is 8 by 8 tiles, each 45 degrees wide and halfWorld/4 tall.
// Latitude 45 reaches y 5.62e6, just past the first row's top at 5.01e6, so the extent touches
// rows 3 and 2.
TEST(Profile, IntersectingTilesAndClamping)
{
    // A geodetic level-2 tile (45 degrees wide) over mercator level 3 tiles.
    const TileKey key(2, 4, 1, geodetic());  // lon 0..45, lat 0..45
    std::vector<TileKey> keys;
    mercator()->getIntersectingTiles(key.getExtent(), mercator()->getEquivalentLOD(geodetic(), 2), keys);
    ASSERT_FALSE(keys.empty());
    for (const TileKey& k : keys) {
        EXPECT_EQ(k.getLOD(), 3u);
        EXPECT_EQ(k.getTileX(), 4u);  // 0..45 degrees is one eighth of the width
        EXPECT_TRUE(k.getExtent().intersects(key.getExtent()));
    }
    EXPECT_EQ(keys.size(), 2u);  // latitude 0..45 spans mercator rows 3 and 2 of 8

    // Latitudes above 85.0511 are clamped: 80..90 keeps its lower part, tops out at halfWorld and
    // sets the flag, while 86..90 lies wholly past the limit and gives an invalid extent.
    bool clamped = false;
    const GeoExtent polar = mercator()->clampAndTransformExtent(GeoExtent(wgs84(), 0, 80, 10, 90), &clamped);
    ASSERT_TRUE(polar.isValid());
    EXPECT_TRUE(clamped);
    EXPECT_NEAR(polar.yMax(), halfWorld, 1e-5);
    EXPECT_FALSE(mercator()->clampAndTransformExtent(GeoExtent(wgs84(), 0, 86, 10, 90)).isValid());
    std::vector<TileKey> none;
    // At level 40 no tiles are returned for this extent.
    mercator()->getIntersectingTiles(key.getExtent(), 40, none);
    EXPECT_TRUE(none.empty());
    // A geodetic level n tile matches a mercator level n+1 tile in width, because geodetic starts
    // with 2 tiles across and mercator with 1. So mercator 5 maps to geodetic 4, and level 0 stays
    // 0.
    EXPECT_EQ(geodetic()->getEquivalentLOD(mercator(), 0), 0u);
    EXPECT_EQ(geodetic()->getEquivalentLOD(mercator(), 5), 4u);
}

TEST(GeoPoint, WorldAndLocalFrames)
{
    // Lon 90 on the equator lies on the world y axis, so world y is the equatorial radius plus the
    // 100 metre height and x is 0.
    const GeoPoint p(wgs84(), 90, 0, 100);
    osg::Vec3d world;
    ASSERT_TRUE(p.toWorld(world));
    EXPECT_NEAR(world.x(), 0, 1e-6);
    EXPECT_NEAR(world.y(), osg::WGS_84_RADIUS_EQUATOR + 100, 1e-6);

    osg::Matrixd l2w;
    ASSERT_TRUE(p.createLocalToWorld(l2w));
    // Local up is the world's y here, local east is -x.
    EXPECT_NEAR((osg::Vec3d(0, 0, 10) * l2w - world).y(), 10, 1e-6);
    EXPECT_NEAR((osg::Vec3d(10, 0, 0) * l2w - world).x(), -10, 1e-6);

    GeoPoint back;
    // Reading the world point back recovers lon 90 and the 100 metre height.
    ASSERT_TRUE(back.fromWorld(wgs84(), world));
    EXPECT_NEAR(back.x(), 90, 1e-9);
    EXPECT_NEAR(back.z(), 100, 1e-6);

    // Lon 90 is a quarter of the full circle, giving mercator x halfWorld/2.
    const GeoPoint m = p.transform(merc());
    ASSERT_TRUE(m.isValid());
    EXPECT_NEAR(m.x(), halfWorld / 2, 1e-6);
    // A default GeoPoint is invalid, and toWorld fails on it.
    EXPECT_FALSE(GeoPoint().toWorld(world));
}

TEST(GeoLocator, UnitSquareToTheModelFrames)
{
    const TileKey key(1, 2, 0, geodetic());  // lon 0..90, lat 0..90
    // A Map built with default options gives a geocentric locator here, as the next assertion
    // requires.
    MapInfo geocentric(osg::ref_ptr<Map>(new Map()).get());
    osg::ref_ptr<GeoLocator> loc = GeoLocator::createForKey(key, geocentric);
    ASSERT_EQ(loc->getCoordinateSystemType(), osgTerrain::Locator::GEOCENTRIC);
    EXPECT_TRUE(loc->orientationOpenGL());

    osg::Vec3d model;
    ASSERT_TRUE(loc->unitToModel(osg::Vec3d(0, 0, 50), model));  // south-west corner: lon 0, lat 0
    EXPECT_NEAR(model.x(), osg::WGS_84_RADIUS_EQUATOR + 50, 1e-6);
    osg::Vec3d unit;
    // modelToUnit inverts the mapping and keeps the 50 metre height in z.
    ASSERT_TRUE(loc->modelToUnit(model, unit));
    EXPECT_NEAR(unit.x(), 0, 1e-9);
    EXPECT_NEAR(unit.y(), 0, 1e-9);
    EXPECT_NEAR(unit.z(), 50, 1e-6);

    // The geographic locator for the same key maps the unit square linearly onto lon 0..90 and lat
    // 0..90: (0.5, 0.25) gives 45, 22.5 and 67.5, 45 gives (0.75, 0.5).
    osg::ref_ptr<GeoLocator> geo = loc->getGeographicFromGeocentric();
    EXPECT_EQ(geo->getCoordinateSystemType(), osgTerrain::Locator::GEOGRAPHIC);
    ASSERT_TRUE(geo->convertLocalToModel(osg::Vec3d(0.5, 0.25, 3), model));
    EXPECT_NEAR(model.x(), 45, 1e-9);
    EXPECT_NEAR(model.y(), 22.5, 1e-9);
    ASSERT_TRUE(geo->convertModelToLocal(osg::Vec3d(67.5, 45, 0), unit));
    EXPECT_NEAR(unit.x(), 0.75, 1e-12);
    EXPECT_NEAR(unit.y(), 0.5, 1e-12);
    // Locators with different coordinate types are not equivalent, while two separately made
    // geographic ones are.
    EXPECT_FALSE(geo->isEquivalentTo(*loc));
    EXPECT_TRUE(geo->isEquivalentTo(*osg::ref_ptr<GeoLocator>(loc->getGeographicFromGeocentric())));

    // Texture coordinates of the key's centre in a mercator image of the same area are not
    // even in latitude: the mercator rows are taller towards the pole.
    const GeoExtent mercExtent = GeoExtent(wgs84(), 0, 0, 90, 85.05112877980659).transform(merc());
    // The mercator extent runs from y 0 to halfWorld, so a unit y in this image is mercator y
    // divided by halfWorld. The key's centre at lat 45 lands at about 0.28, not 0.5.
    osg::ref_ptr<MercatorLocator> image = new MercatorLocator(mercExtent);
    osg::Vec3d imageUnit;
    ASSERT_TRUE(osgTerrain::Locator::convertLocalCoordBetween(*loc, osg::Vec3d(0.5, 0.5, 0), *image, imageUnit));
    EXPECT_NEAR(imageUnit.x(), 0.5, 1e-9);
    const double yAt45 = 5621521.486192066 / halfWorld;
    EXPECT_NEAR(imageUnit.y(), yAt45, 1e-9);

    // A parent's image seen from its child: scale and bias of the child's window.
    osg::ref_ptr<GeoLocator> parent = GeoLocator::createForKey(TileKey(0, 1, 0, geodetic()), geocentric);
    osg::Matrixd sb;
    ASSERT_TRUE(parent->createScaleBiasMatrix(key.getExtent(), sb));
    EXPECT_NEAR((osg::Vec3d(0, 0, 0) * sb).x(), 0.0, 1e-12);   // child lon 0 is parent's west edge
    EXPECT_NEAR((osg::Vec3d(1, 1, 0) * sb).x(), 0.5, 1e-12);   // child lon 90 is parent's middle
    EXPECT_NEAR((osg::Vec3d(0, 0, 0) * sb).y(), 0.5, 1e-12);   // child lat 0 is parent's middle
    EXPECT_NEAR((osg::Vec3d(1, 1, 0) * sb).y(), 1.0, 1e-12);
}

// Mercator level 1 is 2 by 2 tiles counted from the top, so key 1/1/1 is the south-east quarter.
// Its unit corner (1, 1) is the north-east point: x halfWorld and y 0 in metres, with z kept as 5.
TEST(GeoLocator, ProjectedMapsKeepTheirUnits)
{
    Config conf;
    conf.set("type", "projected");
    osg::ref_ptr<Map> map = new Map(MapOptions(ConfigOptions(conf)));
    const TileKey key(1, 1, 1, mercator());
    osg::ref_ptr<GeoLocator> loc = GeoLocator::createForKey(key, map->getMapInfo());
    EXPECT_EQ(loc->getCoordinateSystemType(), osgTerrain::Locator::PROJECTED);
    osg::Vec3d model;
    ASSERT_TRUE(loc->unitToModel(osg::Vec3d(1, 1, 5), model));
    EXPECT_NEAR(model.x(), halfWorld, 1e-6);
    EXPECT_NEAR(model.y(), 0, 1e-6);
    EXPECT_EQ(model.z(), 5);
}

}  // namespace
