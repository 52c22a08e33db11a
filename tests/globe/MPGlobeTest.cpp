// A globe from an earth file whose imagery and elevation come from tiles served on 127.0.0.1,
// drawn in a real window: known colours from space, finer tiles paged in on the way down with the
// terrain at the data's height, and everything fine released again on the way out. The pager's
// threads build the tiles, so this also runs under ThreadSanitizer.

#include "globe_drivers/engine_mp/MPTerrainEngineNode.h"
#include "globe_drivers/engine_mp/TileModel.h"

#include "GlobeFixture.h"
#include "MPGlobeView.h"
#include "support/GlobeTileSet.h"
#include "support/HttpTestServer.h"
#include "support/RenderWindow.h"
#include "support/TestEnv.h"
#include "support/ViewerWindow.h"

#include <gtest/gtest.h>

#include <osgEarth/MapNode>

#include <osg/Texture>
#include <osgDB/DatabasePager>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgUtil/LineSegmentIntersector>
#include <osgViewer/Viewer>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>

using namespace osgEarth;
using namespace osgEarth::Drivers::MPTerrainEngine;
using namespace skyvue::test::globe;
using skyvue::test::FrameCapture;
using skyvue::test::HttpTestServer;
using skyvue::test::RenderWindow;

namespace {

struct LiveLevels : TileNodeRegistry::Operation {
    unsigned deepest = 0;
    size_t count = 0;
    void operator()(TileNodeRegistry::TileNodeMap& tiles) override
    {
        count = tiles.size();
        for (const auto& t : tiles)
            deepest = std::max(deepest, t.first.getLOD());
    }
};

// Counts the pager's tile reads per name, and the answers that were "not found" (each of which
// the pager logs as an error in reading the file).
class TileReads : public osgDB::Registry::ReadFileCallback
{
public:
    TileReads() : _previous(osgDB::Registry::instance()->getReadFileCallback())
    {
        osgDB::Registry::instance()->setReadFileCallback(this);
    }
    void restore() { osgDB::Registry::instance()->setReadFileCallback(_previous.get()); }

    osgDB::ReaderWriter::ReadResult readNode(const std::string& name, const osgDB::Options* options) override
    {
        osgDB::ReaderWriter::ReadResult rr = _previous.valid() ? _previous->readNode(name, options)
                                                               : osgDB::Registry::instance()->readNodeImplementation(name, options);
        if (name.find(".osgearth_engine_mp") != std::string::npos) {
            std::lock_guard<std::mutex> lock(_mutex);
            ++_reads[name];
            if (rr.status() == osgDB::ReaderWriter::ReadResult::FILE_NOT_FOUND)
                ++_notFound;
        }
        return rr;
    }
    // The names read more than once, and how often.
    std::map<std::string, int> repeated() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        std::map<std::string, int> out;
        for (const auto& r : _reads)
            if (r.second > 1)
                out.insert(r);
        return out;
    }
    int reads(const std::string& prefix) const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        int n = 0;
        for (const auto& r : _reads)
            n += r.first.compare(0, prefix.size(), prefix) == 0 ? r.second : 0;
        return n;
    }
    int notFound() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _notFound;
    }

private:
    osg::ref_ptr<osgDB::Registry::ReadFileCallback> _previous;
    mutable std::mutex _mutex;
    std::map<std::string, int> _reads;
    int _notFound = 0;
};


}  // namespace

TEST(MPGlobe, EarthFileOverServedTilesDrawsPagesFinerAndLetsGoOnTheWayOut)
{
    const std::string dir = skyvue::test::makeTempDir("mp-globe");
    TileSetLayout layout;
    ASSERT_TRUE(writeFixtureTileSet(dir + "/world", layout));
    HttpTestServer server;
    server.serveFolder("/world/", dir + "/world");
    std::ofstream(dir + "/world.earth") << fixtureEarthFile(server.url("/world"));

    osg::ref_ptr<osg::Node> loaded = osgDB::readNodeFile(dir + "/world.earth");
    osg::ref_ptr<MapNode> mapNode = MapNode::findMapNode(loaded.get());
    ASSERT_TRUE(mapNode.valid());
    auto* engine = dynamic_cast<MPTerrainEngineNode*>(mapNode->getTerrainEngine());
    ASSERT_NE(engine, nullptr);
    const SpatialReference* srs = mapNode->getMapSRS();

    GlobeView view;
    ASSERT_TRUE(view.ok());
    view.viewer.setSceneData(loaded.get());
    const unsigned contextID = view.viewer.getCamera()->getGraphicsContext()->getState()->getContextID();

    // From space: land east, sea west, at the middle of the picture.
    view.lookDownAt(srs, 90.0, 30.0, 2.5e7);
    EXPECT_TRUE(view.frameUntil([&] { return near(view.centre(), 0, 200, 0); }, 60.0))
        << "land colour at the centre, got " << int(view.centre().r()) << "," << int(view.centre().g()) << ","
        << int(view.centre().b());
    view.lookDownAt(srs, -90.0, 30.0, 2.5e7);
    EXPECT_TRUE(view.frameUntil([&] { return near(view.centre(), 0, 0, 200); }, 60.0)) << "sea colour";

    // Down to a few kilometres over the land: the deepest tiles around the place page in.
    // Straight over a height post of the deepest data, near the focus.
    const double size = 180.0 / double(1u << layout.deepest);
    const unsigned column = unsigned((layout.focusLon + 180.0) / size), row = unsigned((90.0 - layout.focusLat) / size);
    const double lon = -180.0 + (column + 0.5) * size, lat = 90.0 - (row + 0.5) * size;
    const double ground = fixtureHeight(lon, lat);
    view.lookDownAt(srs, lon, lat, ground + 3000.0);
    const TileKey deepKey(layout.deepest, column, row, engine->getTileProfile());
    osg::ref_ptr<TileNode> deepTile;
    ASSERT_TRUE(view.frameUntil([&] { return engine->getLiveTiles()->get(deepKey, deepTile); }))
        << "tile " << deepKey.str() << " never became live";
    // Let the pager settle, then the terrain under the camera stands at the data's height.
    view.frameUntil([&] { return !view.viewer.getDatabasePager()->requiresUpdateSceneGraph() &&
                                 view.viewer.getDatabasePager()->getFileRequestListSize() == 0; },
                    30.0);
    // The finest tile under the camera (intersecting the whole graph would also meet the coarser
    // tiles its paged parents still hold).
    osg::ref_ptr<osgUtil::LineSegmentIntersector> ray =
        new osgUtil::LineSegmentIntersector(view.eye(), osg::Vec3d(0, 0, 0));
    osgUtil::IntersectionVisitor iv(ray.get());
    deepTile->accept(iv);
    ASSERT_TRUE(ray->containsIntersections());
    osg::Vec3d hit;
    srs->transformFromWorld(ray->getFirstIntersection().getWorldIntersectPoint(), hit);
    EXPECT_NEAR(hit.z(), ground, 2.0);
    EXPECT_TRUE(near(view.centre(), 0, 200, 0));

    // The deep tile's texture, to see it go.
    osg::observer_ptr<osg::Texture> deepTexture;
    ASSERT_TRUE(deepTile->getTileModel());
    for (const auto& entry : deepTile->getTileModel()->colorData())
        deepTexture = entry.second.getTexture();
    ASSERT_TRUE(deepTexture.valid());
    deepTile = nullptr;
    EXPECT_TRUE(view.frameUntil([&] { return deepTexture.valid() && deepTexture->getTextureObject(contextID); }, 10.0));

    // Back to space: the fine tiles expire, the dead registry drains and the texture is gone.
    view.lookDownAt(srs, 90.0, 30.0, 2.5e7);
    LiveLevels live;
    EXPECT_TRUE(view.frameUntil([&] {
        live = LiveLevels();
        engine->getLiveTiles()->runOperation(live);
        return live.deepest < 4 && engine->getDeadTiles()->empty() &&
               (!deepTexture.valid() || !deepTexture->getTextureObject(contextID));
    }, 60.0)) << "deepest live level " << live.deepest << ", dead tiles " << !engine->getDeadTiles()->empty()
              << ", texture " << (deepTexture.valid() ? (deepTexture->getTextureObject(contextID) ? "held" : "released") : "gone");
    EXPECT_TRUE(near(view.centre(), 0, 200, 0));
}

TEST(MPGlobe, IncrementalUpdatesRenewOnlyTheInvalidatedTilesInTheScene)
{
    const std::string dir = skyvue::test::makeTempDir("mp-globe-incremental");
    TileSetLayout layout;
    layout.everywhere = 3;
    layout.deepest = 3;
    ASSERT_TRUE(writeFixtureTileSet(dir + "/world", layout));
    std::ofstream(dir + "/world.earth") << fixtureEarthFile(dir + "/world", "incremental_update=\"true\"");
    osg::ref_ptr<osg::Node> loaded = osgDB::readNodeFile(dir + "/world.earth");
    osg::ref_ptr<MapNode> mapNode = MapNode::findMapNode(loaded.get());
    ASSERT_TRUE(mapNode.valid());
    auto* engine = dynamic_cast<MPTerrainEngineNode*>(mapNode->getTerrainEngine());
    ASSERT_NE(engine, nullptr);
    const SpatialReference* srs = mapNode->getMapSRS();
    const Profile* profile = engine->getTileProfile();

    GlobeView view;
    ASSERT_TRUE(view.ok());
    view.viewer.setSceneData(loaded.get());
    // Far enough that the level-1 tiles are the ones drawn (only drawn tiles notice they are out
    // of date).
    view.lookDownAt(srs, 90.0, 30.0, 6.0e7);

    // The four level-1 tiles of the eastern root and the western ones; remember them.
    std::vector<TileKey> east, west;
    for (unsigned y = 0; y < 2; ++y) {
        for (unsigned x = 0; x < 4; ++x)
            (x >= 2 ? east : west).push_back(TileKey(1, x, y, profile));
    }
    std::map<std::string, osg::ref_ptr<TileNode>> before;
    ASSERT_TRUE(view.frameUntil([&] {
        for (const TileKey& key : east) {
            osg::ref_ptr<TileNode> tile;
            if (!engine->getLiveTiles()->get(key, tile))
                return false;
            before[key.str()] = tile;
        }
        for (const TileKey& key : west) {
            osg::ref_ptr<TileNode> tile;
            if (!engine->getLiveTiles()->get(key, tile))
                return false;
            before[key.str()] = tile;
        }
        return true;
    }, 60.0));

    // Invalidate the eastern half at level 1: its tiles are paged anew and swapped in; the
    // western ones stay.
    engine->invalidateTerrainRegion(GeoExtent(srs, 1.0, -89.0, 179.0, 89.0), 1, 1);
    EXPECT_TRUE(view.frameUntil([&] {
        for (const TileKey& key : east) {
            osg::ref_ptr<TileNode> tile;
            if (!engine->getLiveTiles()->get(key, tile) || tile == before[key.str()] || tile->isDirty())
                return false;
        }
        return true;
    }, 120.0)) << "the eastern tiles were not renewed";
    for (const TileKey& key : west) {
        osg::ref_ptr<TileNode> tile;
        ASSERT_TRUE(engine->getLiveTiles()->get(key, tile));
        EXPECT_EQ(tile, before[key.str()]) << key.str();
    }
    EXPECT_TRUE(near(view.centre(), 0, 200, 0));
}

TEST(MPGlobe, NearViewHeldPastTheEndOfTheDataReadsEachTileOnce)
{
    // Data to level 2: the children of the level-2 tiles under the camera hold only their
    // ancestors' data, so those tiles are the finest there will ever be.
    osg::ref_ptr<HemisphereSource> source = new HemisphereSource(2);
    osg::ref_ptr<MapNode> mapNode = new MapNode(hemisphereMap(source.get()).get(), terrainWith({}));
    auto* engine = dynamic_cast<MPTerrainEngineNode*>(mapNode->getTerrainEngine());
    ASSERT_NE(engine, nullptr);

    GlobeView view;
    ASSERT_TRUE(view.ok());
    osg::ref_ptr<TileReads> reads = new TileReads;
    view.viewer.setSceneData(mapNode.get());
    view.lookDownAt(mapNode->getMapSRS(), 90.0, 30.0, 3000.0);

    // Until the end of the data has been asked for, then the view held (frames counted, not
    // time: the pager asks for an unanswered tile at every frame).
    const std::string end = "2/";
    const bool reached = view.frameUntil([&] { return reads->reads(end) > 0; }, 60.0);
    for (int frame = 0; reached && frame < 120; ++frame)
        view.viewer.frame();
    reads->restore();
    ASSERT_TRUE(reached) << "no tile past the end of the data was asked for";
    EXPECT_TRUE(reads->repeated().empty()) << reads->repeated().begin()->first << " read "
                                           << reads->repeated().begin()->second << " times";
    EXPECT_EQ(reads->notFound(), 0) << "reads answered \"not found\" (each one logged as an error)";
    EXPECT_EQ(engine->getRetryPolicy().size(), 0u);
    EXPECT_TRUE(near(view.centre(), 0, 200, 0)) << "the land under the camera";
}
