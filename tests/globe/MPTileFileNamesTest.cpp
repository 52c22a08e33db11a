/*
 * Tests for tile file names of the form "level/x/y.uid.extension": makeTileFileName writes them,
 * parseTileFileName reads them back into a TileFileName, and tileKeyOf turns the result into a
 * TileKey on a profile. Parsing accepts only four unsigned decimals within range and, on
 * rejection, leaves its output untouched. Key building also rejects tiles that fall off the given
 * profile's grid.
 */
#include "globe_drivers/engine_mp/TileFileNames.h"

#include <gtest/gtest.h>

#include <osgEarth/Profile>

using namespace osgEarth;
using namespace osgEarth::Drivers::MPTerrainEngine;

TEST(MPTileFileNames, NamesCarryTheKeyTheUIDAndTheKind)
{
    const Profile* geodetic = Profile::create("global-geodetic");
    const TileKey key(3, 5, 2, geodetic);
    // The uid sits between the tile key and the extension. The extension alone tells a standalone
    // tile from a normal one.
    EXPECT_EQ(makeTileFileName(key, 1, false), "3/5/2.1.osgearth_engine_mp_tile");
    EXPECT_EQ(makeTileFileName(key, 1, true), "3/5/2.1.osgearth_engine_mp_standalone_tile");

    TileFileName parsed;
    // A round trip: the written name parses back to the same key and the same uid.
    ASSERT_TRUE(parseTileFileName(makeTileFileName(key, 12, true), parsed));
    EXPECT_EQ(tileKeyOf(parsed, geodetic), key);
    EXPECT_EQ(parsed.engineUID, 12u);
}

TEST(MPTileFileNames, OnlyFourIntegersInRangeParse)
{
    struct Case {
        const char* name;
        bool parses;
        // Rejected cases give only a name. The numbers default to zero and are never read for
        // them.
        unsigned level = 0, x = 0, y = 0, uid = 0;
    };
    // The extension is matched without regard to case, and any extension parses, even "x". A level
    // may be at most 30. An x of 2 at level 0, or an x or y of 8 at level 2, is off every
    // profile's grid. 2147483647 is the largest uid accepted, one step above is rejected, and a
    // 20-digit level overflows.
    const Case cases[] = {
        {"0/0/0.0.osgearth_engine_mp_tile", true, 0, 0, 0, 0},
        {"0/1/0.4.osgearth_engine_mp_tile", true, 0, 1, 0, 4},
        {"2/1/0.5.OSGEARTH_ENGINE_MP_TILE", true, 2, 1, 0, 5},
        {"30/2147483647/0.2147483647.x", true, 30, 2147483647u, 0, 2147483647u},
        {"3/5/2.1.osgearth_engine_mp_standalone_tile", true, 3, 5, 2, 1},
        // Signs, blanks and missing parts.
        {"-1/0/0.1.osgearth_engine_mp_tile", false},
        {"2/-1/0.1.osgearth_engine_mp_tile", false},
        {"2/1/-3.1.osgearth_engine_mp_tile", false},
        {"2/1/0.-1.osgearth_engine_mp_tile", false},
        {"+2/1/0.1.osgearth_engine_mp_tile", false},
        {" 2/1/0.1.osgearth_engine_mp_tile", false},
        {"2/ 1/0.1.osgearth_engine_mp_tile", false},
        {"2/1/0.osgearth_engine_mp_tile", false},
        {"2/1.1.osgearth_engine_mp_tile", false},
        {"2/1/0.1", false},
        {"2/1/0.1.", false},
        {"2/1/0.1x.osgearth_engine_mp_tile", false},
        {"a/b/c.d.osgearth_engine_mp_tile", false},
        {"", false},
        {"server:2/1/0.5.osgearth_engine_mp_tile", false},
        // Out of range: levels past the deepest, tiles off every profile's grid, UIDs past int.
        {"31/0/0.1.osgearth_engine_mp_tile", false},
        {"0/2/0.1.osgearth_engine_mp_tile", false},
        {"2/8/0.1.osgearth_engine_mp_tile", false},
        {"2/0/8.1.osgearth_engine_mp_tile", false},
        {"2/1/0.2147483648.osgearth_engine_mp_tile", false},
        {"99999999999999999999/0/0.1.osgearth_engine_mp_tile", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TileFileName parsed;
        // The 77 is a marker: a rejected name must leave it in place.
        parsed.level = 77;
        EXPECT_EQ(parseTileFileName(c.name, parsed), c.parses);
        if (c.parses) {
            EXPECT_EQ(parsed.level, c.level);
            EXPECT_EQ(parsed.x, c.x);
            EXPECT_EQ(parsed.y, c.y);
            EXPECT_EQ(parsed.engineUID, c.uid);
        } else {
            EXPECT_EQ(parsed.level, 77u) << "a rejected name leaves the output alone";
        }
    }
}

TEST(MPTileFileNames, KeysStayOnTheProfilesGrid)
{
    const Profile* geodetic = Profile::create("global-geodetic");
    const Profile* mercator = Profile::create("spherical-mercator");
    struct Case {
        const Profile* profile;
        TileFileName name;
        bool valid;
    };
    // The global-geodetic profile is 2x1 tiles at level 0 and 8x4 at level 2. Spherical mercator
    // is 1x1 and 4x4. So geodetic x=1 at level 0 is valid and mercator's is not, geodetic y=4 at
    // level 2 is off the grid, mercator x=4 is off its grid, and a null profile or level 31 is
    // never valid.
    const Case cases[] = {
        {geodetic, {0, 1, 0, 0}, true},  {mercator, {0, 1, 0, 0}, false}, {mercator, {0, 0, 0, 0}, true},
        {geodetic, {2, 7, 3, 0}, true},  {geodetic, {2, 7, 4, 0}, false}, {mercator, {2, 3, 3, 0}, true},
        {mercator, {2, 4, 0, 0}, false}, {nullptr, {0, 0, 0, 0}, false},  {geodetic, {31, 0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.name.level) + "/" + std::to_string(c.name.x) + "/" + std::to_string(c.name.y));
        const TileKey key = tileKeyOf(c.name, c.profile);
        EXPECT_EQ(key.valid(), c.valid);
        if (c.valid) {
            // A valid key prints as "level/x/y", the same numbers that went in.
            EXPECT_EQ(key.str(), std::to_string(c.name.level) + "/" + std::to_string(c.name.x) + "/" +
                                     std::to_string(c.name.y));
        }
    }
}
