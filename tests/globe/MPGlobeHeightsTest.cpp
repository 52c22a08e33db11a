// Elevation tiles as real tile sets hold them: blank and no-data posts, heights no planet has,
// ground below the ellipsoid in 16-bit files.
// The whole globe drawn from space in a real window stays drawn with a finite bound, the culling
// meets no NaN, and the ground where such a post stood is filled from the posts around it, or
// lies on the ellipsoid where no post has a height. The pager's threads build the tiles, so this
// also runs under ThreadSanitizer.

#include "engine/BimRegistration.h"

#include "MPGlobeView.h"
#include "support/GlobeTileSet.h"
#include "support/TileBytes.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <osgEarth/MapNode>

#include <osg/Notify>
#include <osgDB/DatabasePager>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>
#include <osgUtil/LineSegmentIntersector>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>

using namespace osgEarth;
using namespace skyvue::test::globe;

namespace {

// Counts the lines of OSG's log that report a NaN met while culling.
class NaNLines : public osg::NotifyHandler
{
public:
    void notify(osg::NotifySeverity, const char* message) override
    {
        if (std::string(message).find("detected NaN") != std::string::npos) {
            std::lock_guard<std::mutex> lock(_mutex);
            ++_count;
        }
    }
    int count()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _count;
    }

private:
    std::mutex _mutex;
    int _count = 0;
};

constexpr double kLon = 45.0, kLat = 45.0;

// The post of a tile of the fixture's layout at (kLon, kLat), or false when the tile lies elsewhere.
bool postAtPlace(unsigned z, unsigned x, unsigned y, unsigned posts, unsigned& column, unsigned& row)
{
    const double size = 180.0 / double(1u << z);
    const double west = -180.0 + x * size, south = 90.0 - (y + 1) * size;
    if (kLon < west || kLon > west + size || kLat < south || kLat > south + size)
        return false;
    column = unsigned(std::lround((kLon - west) / size * (posts - 1)));
    row = unsigned(std::lround((kLat - south) / size * (posts - 1)));
    return true;
}

struct Case {
    const char* name;
    // Changes one elevation tile of the set.
    std::function<void(unsigned z, unsigned x, unsigned y, osg::HeightField& hf)> change;
    bool png16;               // the tiles as 16-bit grey PNG files instead
    const char* layerKeys;    // more keys of the elevation layer
    bool groundFromAround;    // the ground at the place: near the fixture's height, else at ground
    float ground = 0.0f;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Sets the post at the place.
std::function<void(unsigned, unsigned, unsigned, osg::HeightField&)> atPlace(float h)
{
    return [h](unsigned z, unsigned x, unsigned y, osg::HeightField& hf) {
        unsigned c = 0, r = 0;
        if (postAtPlace(z, x, y, hf.getNumColumns(), c, r))
            hf.setHeight(c, r, h);
    };
}

std::function<void(unsigned, unsigned, unsigned, osg::HeightField&)> everywhere(float h)
{
    return [h](unsigned, unsigned, unsigned, osg::HeightField& hf) {
        for (float& v : *hf.getFloatArray()) v = h;
    };
}

// Rewrites every elevation tile of the set under dir with the case's change, as .osgb or as a
// 16-bit grey PNG of signed samples.
void changeTiles(const std::string& dir, const TileSetLayout& layout, const Case& c)
{
    for (unsigned z = 0; z <= layout.deepest; ++z)
        for (unsigned y = 0; y < (1u << z); ++y)
            for (unsigned x = 0; x < (2u << z); ++x) {
                const std::string name = dir + "/dem/" + std::to_string(z) + "/" + std::to_string(x) + "/" +
                                         std::to_string(y);
                osg::ref_ptr<osg::HeightField> hf = osgDB::readRefFile<osg::HeightField>(name + ".osgb");
                ASSERT_TRUE(hf.valid()) << name;
                c.change(z, x, y, *hf);
                if (!c.png16) {
                    ASSERT_TRUE(osgDB::writeObjectFile(*hf, name + ".osgb")) << name;
                    continue;
                }
                ASSERT_TRUE(osgDB::writeImageFile(*skyvue::test::heightImage16(*hf), name + ".png")) << name;
            }
}

// Each case a globe of its own: loaded, drawn from space, its ground read.
class MPGlobeHeights : public ::testing::TestWithParam<Case>
{
};

const Case kCases[] = {
    {"BlankPost", atPlace(1.70141e38f), false, "", true},
    {"FloatNoDataPost", atPlace(-3.40282306e38f), false, "", true},  // not quite -FLT_MAX
    {"HugeEverywhere", everywhere(1e30f), false, "", false},
    {"DeeperThanTheEarthEverywhere", everywhere(-1e7f), false, "", false},
    {"Minus32768InA16BitPng", atPlace(-32768.0f), true, "", true},
    // A depression below the ellipsoid (as the Dead Sea's shore): there, not 65 km above it.
    {"Minus400EverywhereInA16BitPng", everywhere(-400.0f), true, "", false, -400.0f},
    {"LayersOwnNoDataValue", atPlace(-9999.0f), false, "nodata_value=\"-9999\"", true},
};

TEST_P(MPGlobeHeights, NoDataAndImpossibleHeightsLeaveTheGlobeDrawnAndFinite)
{
    const Case& c = GetParam();
    ASSERT_FALSE(bimRegistrations().empty());  // loads the engine library's drivers
    const std::string dir = skyvue::test::makeTempDir("mp-globe-heights");
    TileSetLayout layout;
    layout.everywhere = 1;
    layout.deepest = 1;
    ASSERT_TRUE(writeFixtureTileSet(dir + "/world", layout));
    changeTiles(dir + "/world", layout, c);
    std::string earth = fixtureEarthFile(dir + "/world");
    if (c.png16)
        earth.replace(earth.find("{y}.osgb"), 8, "{y}.png");
    earth.insert(earth.find("name=\"relief\"") + 13, std::string(" ") + c.layerKeys);
    std::ofstream(dir + "/world.earth") << earth;

    osg::ref_ptr<NaNLines> nans = new NaNLines;
    osg::ref_ptr<osg::NotifyHandler> previous = osg::getNotifyHandler();
    osg::setNotifyHandler(nans.get());

    osg::ref_ptr<osg::Node> loaded = osgDB::readNodeFile(dir + "/world.earth");
    osg::ref_ptr<MapNode> mapNode = MapNode::findMapNode(loaded.get());
    ASSERT_TRUE(mapNode.valid());
    const SpatialReference* srs = mapNode->getMapSRS();
    {
        GlobeView view;
        ASSERT_TRUE(view.ok());
        view.viewer.setSceneData(loaded.get());
        view.lookDownAt(srs, kLon, kLat, 2.5e7);
        // Drawn: the land at the place, once every tile asked for is in.
        const bool drawn = view.frameUntil(
            [&] {
                return near(view.centre(), 0, 200, 0) && !view.viewer.getDatabasePager()->requiresUpdateSceneGraph() &&
                       view.viewer.getDatabasePager()->getFileRequestListSize() == 0;
            },
            30.0);
        EXPECT_TRUE(drawn) << "centre " << int(view.centre().r()) << "," << int(view.centre().g()) << ","
                           << int(view.centre().b());
        const osg::BoundingSphere bound = loaded->getBound();
        EXPECT_TRUE(bound.valid() && std::isfinite(bound.radius()) && bound.center().isNaN() == false &&
                    bound.radius() < 2.0e7)
            << "bound radius " << bound.radius();

        // The ground at the place, from the finest tiles loaded, down the plumb line through
        // the post (a line to the earth's centre would meet a coarse tile's flat facet beside
        // it, well below the ground).
        osg::Vec3d above, below;
        srs->transformToWorld(osg::Vec3d(kLon, kLat, 1.0e6), above);
        srs->transformToWorld(osg::Vec3d(kLon, kLat, -1.0e5), below);
        osg::ref_ptr<osgUtil::LineSegmentIntersector> ray = new osgUtil::LineSegmentIntersector(above, below);
        osgUtil::IntersectionVisitor iv(ray.get());
        loaded->accept(iv);
        EXPECT_TRUE(ray->containsIntersections()) << "no ground under the place";
        if (ray->containsIntersections()) {
            osg::Vec3d hit;
            srs->transformFromWorld(ray->getFirstIntersection().getWorldIntersectPoint(), hit);
            if (c.groundFromAround)
                EXPECT_NEAR(hit.z(), fixtureHeight(kLon, kLat), 2.0 * kHillHeight);
            else
                EXPECT_NEAR(hit.z(), c.ground, 1.0);
        }
        view.viewer.setSceneData(nullptr);
    }
    osg::setNotifyHandler(previous.get());
    EXPECT_EQ(nans->count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Tiles, MPGlobeHeights, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
