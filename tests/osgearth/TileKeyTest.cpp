/*
 * Tests the named tiling profiles and the tile keys built on them. Profiles are expected to be
 * shared instances looked up by name regardless of case, with grids that double in each direction
 * per level. Keys turn a level, column and row into an extent, with rows counted down from the
 * north edge. They also yield children, parents and neighbours, and sort by level, then column,
 * then row. The two helpers return the shared profile on every call, so tests compare profiles by
 * pointer.
 */
#include <osgEarth/Profile>
#include <osgEarth/TileKey>

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

using namespace osgEarth;

namespace {

// Returns the same pointer on every call, as the next test asserts, so keys built from separate
// calls still compare equal.
const Profile* geodetic() { return Profile::create("global-geodetic"); }
const Profile* mercator() { return Profile::create("spherical-mercator"); }

// Names that differ only in case must give the identical object, while an unknown or empty name
// gives null. Equivalence with null is false rather than a crash.
TEST(Profile, NamedProfilesAreSharedAndOthersUnknown)
{
    ASSERT_NE(geodetic(), nullptr);
    ASSERT_NE(mercator(), nullptr);
    EXPECT_EQ(Profile::create("Global-Geodetic"), geodetic());
    EXPECT_EQ(Profile::create("SPHERICAL-MERCATOR"), mercator());
    EXPECT_EQ(Profile::create("plate-carre"), nullptr);
    EXPECT_EQ(Profile::create(""), nullptr);
    EXPECT_TRUE(geodetic()->isEquivalentTo(geodetic()));
    EXPECT_FALSE(geodetic()->isEquivalentTo(mercator()));
    EXPECT_FALSE(geodetic()->isEquivalentTo(nullptr));
}

TEST(Profile, TilesDoublePerLevelFromTheirLevelZeroGrid)
{
    struct Case {
        const Profile* profile;
        unsigned lod, wide, high;
    };
    // Level n has the level-zero grid times 2^n in each direction. For example, geodetic level 3
    // is 2×8 = 16 columns by 1×8 = 8 rows. Geodetic level 30 already needs 2^31 columns. At level
    // 31 the count would be 2^32, which no 32-bit unsigned holds, so zero by zero is expected
    // instead of a wrapped count.
    const Case cases[] = {
        {geodetic(), 0, 2, 1}, {geodetic(), 1, 4, 2},   {geodetic(), 3, 16, 8},
        {geodetic(), 10, 2048, 1024}, {mercator(), 0, 1, 1}, {mercator(), 1, 2, 2},
        {mercator(), 3, 8, 8},
        // The deepest level 32-bit tile numbers reach; past it there are no tiles to number.
        {geodetic(), 30, 2u << 30, 1u << 30}, {mercator(), 30, 1u << 30, 1u << 30},
        {geodetic(), 31, 0, 0}, {mercator(), 40, 0, 0},
    };
    for (const Case& c : cases) {
        // Starting at zero means the zero cases also pass if getNumTiles leaves its outputs
        // untouched for a level that is too deep.
        unsigned wide = 0, high = 0;
        c.profile->getNumTiles(c.lod, wide, high);
        EXPECT_EQ(wide, c.wide) << c.profile->getName() << " level " << c.lod;
        EXPECT_EQ(high, c.high) << c.profile->getName() << " level " << c.lod;
    }
    std::vector<TileKey> keys;
    // Asking for every key at a level with no countable tiles must give an empty list instead of
    // enumerating a wrapped grid.
    mercator()->getAllKeysAtLOD(40, keys);
    EXPECT_TRUE(keys.empty());
}

TEST(Profile, ExtentsAndReferenceSystems)
{
    const GeoExtent& g = geodetic()->getExtent();
    EXPECT_DOUBLE_EQ(g.xMin(), -180.0);
    EXPECT_DOUBLE_EQ(g.yMin(), -90.0);
    EXPECT_DOUBLE_EQ(g.xMax(), 180.0);
    EXPECT_DOUBLE_EQ(g.yMax(), 90.0);
    ASSERT_NE(geodetic()->getSRS(), nullptr);
    EXPECT_TRUE(geodetic()->getSRS()->isEquivalentTo(SpatialReference::create("wgs84")));

    // Spherical mercator is a square of the projected equator, ending near 85.0511 degrees.
    const GeoExtent& m = mercator()->getExtent();
    // The half-width equals pi times the 6378137 m equatorial radius. Height uses the same value,
    // which makes the extent square.
    EXPECT_NEAR(m.xMax(), 20037508.342789244, 1e-6);
    EXPECT_DOUBLE_EQ(m.xMin(), -m.xMax());
    EXPECT_DOUBLE_EQ(m.yMax(), m.xMax());
    EXPECT_DOUBLE_EQ(m.yMin(), -m.xMax());
    ASSERT_NE(mercator()->getSRS(), nullptr);
    EXPECT_TRUE(mercator()->getSRS()->isProjected());
    EXPECT_FALSE(mercator()->getSRS()->isGeographic());
    // The latitude where the projected y reaches the half-width. This is why the square ends short
    // of the poles.
    EXPECT_NEAR(mercator()->getLatLongExtent().yMax(), 85.0511287798, 1e-9);
    EXPECT_DOUBLE_EQ(mercator()->getLatLongExtent().xMin(), -180.0);
}

TEST(TileKey, TextAndCoordinates)
{
    const TileKey key(5, 17, 9, geodetic());
    EXPECT_TRUE(key.valid());
    EXPECT_EQ(key.str(), "5/17/9");
    EXPECT_EQ(key.getLOD(), 5u);
    unsigned x = 0, y = 0;
    key.getTileXY(x, y);
    EXPECT_EQ(x, 17u);
    EXPECT_EQ(y, 9u);
    EXPECT_EQ(key.getProfile(), geodetic());

    EXPECT_FALSE(TileKey().valid());
    EXPECT_FALSE(TileKey::INVALID.valid());
    // A null profile makes the key invalid even though level, column and row are all in range.
    EXPECT_EQ(TileKey(1, 0, 0, nullptr).valid(), false);
}

// Worked case: geodetic level 2 has 8×4 tiles of 45 degrees. Column 5 spans -180+5×45 = 45 to 90.
// Row 1 spans from 90-45 = 45 down to 0, because rows start at the north edge.
TEST(TileKey, RowsCountFromTheNorthEdge)
{
    struct Case {
        TileKey key;
        double xmin, ymin, xmax, ymax;
    };
    // The mercator extent is square, so one half-width serves both axes.
    const double h = mercator()->getExtent().xMax();
    const Case cases[] = {
        {TileKey(0, 0, 0, geodetic()), -180, -90, 0, 90},
        {TileKey(0, 1, 0, geodetic()), 0, -90, 180, 90},
        {TileKey(1, 0, 0, geodetic()), -180, 0, -90, 90},
        {TileKey(1, 3, 1, geodetic()), 90, -90, 180, 0},
        {TileKey(2, 5, 1, geodetic()), 45, 0, 90, 45},
        {TileKey(0, 0, 0, mercator()), -h, -h, h, h},
        {TileKey(1, 0, 0, mercator()), -h, 0, 0, h},
        {TileKey(1, 1, 1, mercator()), 0, -h, h, 0},
    };
    for (const Case& c : cases) {
        const GeoExtent e = c.key.getExtent();
        ASSERT_TRUE(e.isValid()) << c.key.str();
        EXPECT_NEAR(e.xMin(), c.xmin, 1e-6) << c.key.str();
        EXPECT_NEAR(e.yMin(), c.ymin, 1e-6) << c.key.str();
        EXPECT_NEAR(e.xMax(), c.xmax, 1e-6) << c.key.str();
        EXPECT_NEAR(e.yMax(), c.ymax, 1e-6) << c.key.str();
        EXPECT_EQ(e.getSRS(), c.key.getProfile()->getSRS());
    }
    // A default key has no profile, so it cannot produce a valid extent.
    EXPECT_FALSE(TileKey().getExtent().isValid());
}

TEST(TileKey, ChildrenCoverTheirParentInQuadrantOrder)
{
    const TileKey parent(3, 5, 2, geodetic());
    const std::string expected[] = {"4/10/4", "4/11/4", "4/10/5", "4/11/5"};
    const GeoExtent pe = parent.getExtent();
    // The child of quadrant q is at column 2x+(q&1) and row 2y+(q>>1). For parent 3/5/2, q=3 gives
    // 4/11/5. Bit 1 picks the east column and bit 2 the south row.
    for (unsigned q = 0; q < 4; ++q) {
        const TileKey child = parent.createChildKey(q);
        EXPECT_EQ(child.str(), expected[q]);
        EXPECT_EQ(child.createParentKey(), parent);
        const GeoExtent ce = child.getExtent();
        // West quadrants share the parent's west edge, north quadrants its north edge.
        EXPECT_DOUBLE_EQ((q & 1) ? ce.xMax() : ce.xMin(), (q & 1) ? pe.xMax() : pe.xMin());
        EXPECT_DOUBLE_EQ((q & 2) ? ce.yMin() : ce.yMax(), (q & 2) ? pe.yMin() : pe.yMax());
    }
    // Quadrant indices run 0 to 3, and a level-zero key has no parent. Both cases must give
    // invalid keys. Going up halves column and row: 1/3/1 gives 0/1/0.
    EXPECT_FALSE(parent.createChildKey(4).valid());
    EXPECT_FALSE(TileKey(0, 1, 0, geodetic()).createParentKey().valid());
    EXPECT_EQ(TileKey(1, 3, 1, geodetic()).createParentKey().str(), "0/1/0");
}

// Columns wrap modulo the row width because longitude is circular, while rows do not wrap.
// Geodetic level 2 has 8 columns, so 0-17 wraps to 7, since -17 = -3×8+7. The single mercator
// level-zero tile wraps onto itself.
TEST(TileKey, NeighboursWrapInXAndEndAtThePoles)
{
    struct Case {
        TileKey key;
        int dx, dy;
        const char* expected;  // null: invalid
    };
    const Case cases[] = {
        {TileKey(2, 3, 1, geodetic()), 1, 0, "2/4/1"},
        {TileKey(2, 3, 1, geodetic()), 0, -1, "2/3/0"},  // north
        {TileKey(2, 3, 1, geodetic()), 0, 1, "2/3/2"},   // south
        {TileKey(2, 7, 1, geodetic()), 1, 0, "2/0/1"},   // east across the date line
        {TileKey(2, 0, 1, geodetic()), -1, 0, "2/7/1"},  // west across the date line
        {TileKey(2, 0, 1, geodetic()), -17, 0, "2/7/1"},
        {TileKey(2, 0, 0, geodetic()), 0, -1, nullptr},  // beyond the north pole
        {TileKey(2, 0, 3, geodetic()), 0, 1, nullptr},   // beyond the south pole
        {TileKey(0, 0, 0, mercator()), 1, 0, "0/0/0"},
        {TileKey(0, 0, 0, mercator()), 0, 1, nullptr},
        {TileKey(), 1, 0, nullptr},
    };
    for (const Case& c : cases) {
        const TileKey n = c.key.createNeighborKey(c.dx, c.dy);
        if (c.expected) {
            EXPECT_TRUE(n.valid());
            EXPECT_EQ(n.str(), c.expected) << c.key.str() << " + (" << c.dx << "," << c.dy << ")";
            EXPECT_EQ(n.getProfile(), c.key.getProfile());
        } else {
            EXPECT_FALSE(n.valid()) << c.key.str() << " + (" << c.dx << "," << c.dy << ")";
        }
    }
}

// The set orders keys with the key's less-than operator. The duplicate 1/0/0 collapses, leaving
// five keys.
TEST(TileKey, KeysOrderByLevelThenXThenY)
{
    const std::set<TileKey> keys = {TileKey(1, 0, 1, geodetic()), TileKey(0, 1, 0, geodetic()),
                                    TileKey(1, 1, 0, geodetic()), TileKey(1, 0, 0, geodetic()),
                                    TileKey(0, 0, 0, geodetic()), TileKey(1, 0, 0, geodetic())};
    std::string order;
    for (const TileKey& k : keys) order += k.str() + " ";
    EXPECT_EQ(order, "0/0/0 0/1/0 1/0/0 1/0/1 1/1/0 ");
    // Equal level, column and row in different profiles must not make equal keys.
    EXPECT_NE(TileKey(1, 0, 0, geodetic()), TileKey(1, 0, 0, mercator()));
}

}  // namespace
