// The plug-in's globe outlives its window: detached from one viewer and bound to the next, its
// terrain draws in the new window and still gives back the tiles that leave the scene; and earth
// files loaded one after the other leave one quick-release pass on the camera, not one each.

#include "globe_drivers/engine_mp/MPTerrainEngineNode.h"
#include "globe_drivers/engine_mp/TerrainNode.h"

#include "MPGlobeView.h"
#include "pluginearth/PluginEarth.h"
#include "support/GlobeTileSet.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <fstream>
#include <memory>

using namespace osgEarth;
using namespace osgEarth::Drivers::MPTerrainEngine;
using namespace skyvue::test::globe;

namespace {

MPTerrainEngineNode* engineOf(PluginEarth& globe)
{
    return globe.getMapNode() ? dynamic_cast<MPTerrainEngineNode*>(globe.getMapNode()->getTerrainEngine()) : nullptr;
}

int releasePasses(osg::Camera* camera)
{
    int passes = 0;
    for (osg::Camera::DrawCallback* cb = camera->getPostDrawCallback(); cb;) {
        passes += dynamic_cast<QuickReleaseGLObjects*>(cb) ? 1 : 0;
        auto* nesting = dynamic_cast<NestingDrawCallback*>(cb);
        cb = nesting ? nesting->getNestedCallback() : nullptr;
    }
    return passes;
}

// A viewer over a root group that the globe is bound to, as the plug-in's engine has.
struct BoundView {
    GlobeView view;
    osg::ref_ptr<osg::Group> root = new osg::Group;

    explicit BoundView(PluginEarth& globe)
    {
        view.viewer.setSceneData(root.get());
        globe.initPlugin(&view.viewer, root.get());
    }
};

// Down to the deepest tile at the focus and back to space: true when that tile came and, after
// the flight out, was released and freed.
bool flightReleasesTheDeepTile(GlobeView& view, PluginEarth& globe, const TileSetLayout& layout)
{
    MPTerrainEngineNode* engine = engineOf(globe);
    if (!engine)
        return false;
    const SpatialReference* srs = globe.getMapNode()->getMapSRS();
    const double size = 180.0 / double(1u << layout.deepest);
    const unsigned column = unsigned((layout.focusLon + 180.0) / size), row = unsigned((90.0 - layout.focusLat) / size);
    const TileKey deepKey(layout.deepest, column, row, engine->getTileProfile());
    view.lookDownAt(srs, -180.0 + (column + 0.5) * size, 90.0 - (row + 0.5) * size, kLandHeight + 3000.0);
    osg::ref_ptr<TileNode> deep;
    if (!view.frameUntil([&] { return engine->getLiveTiles()->get(deepKey, deep); }, 60.0))
        return false;
    osg::observer_ptr<TileNode> watched = deep.get();
    deep = nullptr;
    view.lookDownAt(srs, layout.focusLon, layout.focusLat, 2.5e7);
    return view.frameUntil([&] { return !watched.valid() && engine->getDeadTiles()->empty(); }, 30.0);
}

}  // namespace

TEST(MPGlobeReattach, RetiredTilesAreReleasedUnderEachNewCameraAndPassesDoNotPileUp)
{
    const std::string dir = skyvue::test::makeTempDir("mp-globe-reattach");
    TileSetLayout layout;
    layout.everywhere = 2;
    layout.deepest = 4;
    ASSERT_TRUE(writeFixtureTileSet(dir + "/world", layout));
    std::string earthFile = dir + "/world.earth";
    std::ofstream(earthFile) << fixtureEarthFile(dir + "/world");

    osg::ref_ptr<PluginEarth> globe =
        dynamic_cast<PluginEarth*>(osgDB::readObjectFile(".PluginEarth", osgDB::Registry::instance()->getOptions()));
    ASSERT_TRUE(globe.valid());
    {
        BoundView first(*globe);
        ASSERT_TRUE(first.view.ok());
        globe->loadearthfile(earthFile);
        ASSERT_NE(engineOf(*globe), nullptr);
        first.view.lookDownAt(globe->getMapNode()->getMapSRS(), layout.focusLon, layout.focusLat, 2.5e7);
        EXPECT_TRUE(first.view.frameUntil([&] { return near(first.view.centre(), 0, 200, 0); }, 20.0));
        EXPECT_TRUE(flightReleasesTheDeepTile(first.view, *globe, layout)) << "under the first camera";
        globe->detachPlugin();
    }

    // The same globe in a new window, as after the page's detach and attach: drawn in its new
    // context (its tiles' textures let go of their images when the first context took them).
    BoundView second(*globe);
    ASSERT_TRUE(second.view.ok());
    second.view.lookDownAt(globe->getMapNode()->getMapSRS(), layout.focusLon, layout.focusLat, 2.5e7);
    EXPECT_TRUE(second.view.frameUntil([&] { return near(second.view.centre(), 0, 200, 0); }, 20.0))
        << "land at the centre after the re-attach, got " << int(second.view.centre().r()) << ","
        << int(second.view.centre().g()) << "," << int(second.view.centre().b());
    EXPECT_TRUE(flightReleasesTheDeepTile(second.view, *globe, layout)) << "under the camera of the re-attach";
    EXPECT_EQ(releasePasses(second.view.viewer.getCamera()), 1);

    // Five earth files loaded one after another: the passes of the engines that went leave too.
    for (int load = 0; load < 5; ++load) {
        globe->loadearthfile(earthFile);
        for (int frame = 0; frame < 5; ++frame)
            second.view.viewer.frame();
    }
    osg::Camera* camera = second.view.viewer.getCamera();
    EXPECT_TRUE(second.view.frameUntil([&] { return releasePasses(camera) == 1; }, 20.0))
        << releasePasses(camera) << " quick-release passes on the camera";
    EXPECT_TRUE(flightReleasesTheDeepTile(second.view, *globe, layout)) << "the last load's terrain";
}
