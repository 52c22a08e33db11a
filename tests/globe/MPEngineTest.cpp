// The MP engine through osgDB, as osgEarth and the pager use it: the driver's answers to tile
// pseudo-files, failing tiles held until their sources allow, two engines side by side, and how layer
// changes and region invalidation reach the terrain.

#include "globe_drivers/engine_mp/KeyNodeFactory.h"
#include "globe_drivers/engine_mp/MPTerrainEngineDriver.h"
#include "globe_drivers/engine_mp/MPTerrainEngineNode.h"
#include "globe_drivers/engine_mp/TileModel.h"
#include "globe_drivers/engine_mp/TileNode.h"
#include "globe_drivers/engine_mp/TilePagedLOD.h"

#include "GlobeFixture.h"
#include "support/EarthLog.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <osg/ClusterCullingCallback>
#include <osg/CoordinateSystemNode>
#include <osg/PagedLOD>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgUtil/UpdateVisitor>

#include <cfloat>
#include <cmath>

#include <ostream>

using namespace osgEarth;
using namespace osgEarth::Drivers::MPTerrainEngine;
using namespace skyvue::test::globe;

namespace {

osgDB::ReaderWriter* engineDriver()
{
    return osgDB::Registry::instance()->getReaderWriterForExtension("osgearth_engine_mp_tile");
}

struct Globe {
    osg::ref_ptr<HemisphereSource> source;
    osg::ref_ptr<Map> map;
    osg::ref_ptr<MapNode> mapNode;
    MPTerrainEngineNode* engine = nullptr;

    explicit Globe(int maxLevel, osgEarth::MapNodeOptions options = terrainWith({}))
        : source(new HemisphereSource(maxLevel)), map(hemisphereMap(source.get())),
          mapNode(new MapNode(map.get(), options))
    {
        engine = dynamic_cast<MPTerrainEngineNode*>(mapNode->getTerrainEngine());
    }
    std::string name(const std::string& key, const char* extension = "osgearth_engine_mp_tile") const
    {
        return key + "." + std::to_string(engine->getUID()) + "." + extension;
    }
};

// One update traversal, where the engine makes the changes that layers asked for.
void update(osg::Node* node)
{
    osgUtil::UpdateVisitor uv;
    node->accept(uv);
}

// Reads the terrain's root tiles into their paged slots, as the pager does.
void pageInRootTiles(MPTerrainEngineNode* engine)
{
    TerrainNode* terrain = engine->getTerrainNode();
    for (unsigned i = 0; i < terrain->getNumChildren(); ++i) {
        auto* root = dynamic_cast<osg::PagedLOD*>(terrain->getChild(i));
        if (!root || root->getNumChildren() > 0)
            continue;
        osg::ref_ptr<osg::Node> tiles = osgDB::readRefNodeFile(
            root->getFileName(0), dynamic_cast<const osgDB::Options*>(root->getDatabaseOptions()));
        if (tiles)
            root->addChild(tiles.get());
    }
}

enum class Answer { Tiles, Invalid, NotFound, NotHandled };

std::ostream& operator<<(std::ostream& out, Answer answer)
{
    const char* names[] = {"Tiles", "Invalid", "NotFound", "NotHandled"};
    return out << names[int(answer)];
}

Answer answerOf(osgDB::ReaderWriter::ReadResult rr)
{
    if (rr.status() == osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED)
        return Answer::NotHandled;
    if (rr.status() != osgDB::ReaderWriter::ReadResult::FILE_LOADED || !rr.getNode())
        return Answer::NotFound;
    if (auto* tile = dynamic_cast<const TileNode*>(rr.getNode()))
        return tile->isValid() ? Answer::Tiles : Answer::Invalid;
    return rr.getNode()->asGroup() && rr.getNode()->asGroup()->getNumChildren() == 4 ? Answer::Tiles
                                                                                     : Answer::Invalid;
}

}  // namespace

TEST(MPEngine, DriverAnswersTileNamesAsTheyDeserve)
{
    osgDB::ReaderWriter* driver = engineDriver();
    ASSERT_NE(driver, nullptr) << "the engine driver is registered when Bim loads";
    EXPECT_STREQ(driver->className(), "osgEarth MP Terrain Engine");
    Globe globe(6);
    ASSERT_NE(globe.engine, nullptr);
    ASSERT_NE(globe.engine->getTerrainNode(), nullptr);

    struct Case {
        std::string name;
        Answer answer;
    };
    const std::string uid = std::to_string(globe.engine->getUID());
    const Case cases[] = {
        {globe.name("2/1/0"), Answer::Tiles},
        {"server:" + globe.name("2/1/0"), Answer::Tiles},
        {globe.name("2/1/0", "osgearth_engine_mp_standalone_tile"), Answer::Tiles},
        {globe.name("2/1/0", "OSGEARTH_ENGINE_MP_TILE"), Answer::Invalid},
        {globe.name("0/1/0", "OSGEARTH_ENGINE_MP_TILE"), Answer::NotFound},
        {"2/1/0.987654.osgearth_engine_mp_tile", Answer::NotFound},
        {"-2/1/0." + uid + ".osgearth_engine_mp_tile", Answer::NotFound},
        {"2/-1/0." + uid + ".osgearth_engine_mp_tile", Answer::NotFound},
        {"2/1." + uid + ".osgearth_engine_mp_tile", Answer::NotFound},
        {"2/99/0." + uid + ".osgearth_engine_mp_tile", Answer::NotFound},
        {"2/1/0.x.osgearth_engine_mp_tile", Answer::NotFound},
        {".osgearth_engine_mp_tile", Answer::NotFound},
        {"server:", Answer::NotHandled},
        {globe.name("2/1/0", "png"), Answer::NotHandled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(answerOf(driver->readNode(c.name, nullptr)), c.answer);
    }
    // readObject makes engines, and reads tiles like readNode.
    osgDB::ReaderWriter::ReadResult made = driver->readObject(".osgearth_engine_mp", nullptr);
    EXPECT_NE(dynamic_cast<MPTerrainEngineNode*>(made.getObject()), nullptr);
    EXPECT_EQ(answerOf(driver->readObject(globe.name("2/1/0"), nullptr)), Answer::Tiles);
}

// Making the engine reads no tile: each root key gets a paged slot that the pager fills like any
// finer level, always in range, never expiring, with the key's ground as its bound meanwhile.
TEST(MPEngine, RootTilesArePagedNotBuiltWithTheEngine)
{
    Globe globe(6);
    ASSERT_NE(globe.engine, nullptr);
    EXPECT_EQ(globe.source->imageCalls, 0);
    EXPECT_EQ(globe.source->heightCalls, 0);
    TerrainNode* terrain = globe.engine->getTerrainNode();
    ASSERT_NE(terrain, nullptr);
    ASSERT_EQ(terrain->getNumChildren(), 2u) << "two root keys at level 0";
    for (unsigned i = 0; i < 2; ++i) {
        auto* root = dynamic_cast<osg::PagedLOD*>(terrain->getChild(i));
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->getNumChildren(), 0u);
        EXPECT_EQ(root->getFileName(0), globe.name("0/" + std::to_string(i) + "/0"));
        EXPECT_EQ(root->getMinRange(0), 0.0f);
        EXPECT_EQ(root->getMaxRange(0), FLT_MAX);
        EXPECT_EQ(root->getNumChildrenThatCannotBeExpired(), 1u);
    }
    // The globe has its bound at once: around the whole earth, and not much more.
    const double earth = osg::WGS_84_RADIUS_EQUATOR;
    const osg::BoundingSphere bound = globe.engine->getBound();
    EXPECT_GE(bound.radius(), bound.center().length() + earth);
    EXPECT_LT(bound.radius(), 2.0 * earth);

    pageInRootTiles(globe.engine);
    EXPECT_GT(globe.source->imageCalls, 0);
    osg::ref_ptr<TileNode> tile;
    EXPECT_TRUE(globe.engine->getLiveTiles()->get(TileKey(1, 3, 1, globe.engine->getTileProfile()), tile));
    for (unsigned i = 0; i < 2; ++i) {
        auto* root = dynamic_cast<osg::PagedLOD*>(terrain->getChild(i));
        ASSERT_EQ(root->getNumChildren(), 1u);
        osg::NodeList removed;
        EXPECT_FALSE(root->removeExpiredChildren(1.0e9, 1000000u, removed)) << "root tiles never expire";
    }
}

// A read that fails for a passing reason is held until the time its source gave, however long,
// and is never given up however often it fails; a root key without data is built again only
// now and then, and never given up.
TEST(MPEngine, FailingTilesWaitForTheirSourcesAndNoneIsGivenUp)
{
    osgDB::ReaderWriter* driver = engineDriver();
    ASSERT_NE(driver, nullptr);
    Globe failing(0);  // no data below the root
    Globe good(6);
    ASSERT_NE(failing.engine, nullptr);
    ASSERT_NE(good.engine, nullptr);
    EXPECT_NE(failing.engine->getUID(), good.engine->getUID());
    using Clock = TileRetryPolicy::Clock;
    Clock::time_point now = Clock::now();
    good.engine->getRetryPolicy().setClock([&now] { return now; });
    failing.engine->getRetryPolicy().setClock([&now] { return now; });

    // A server that is down fails every read for a passing reason: the read is built again at
    // the time the source gave, and answered "not found" until the source is back.
    good.source->down = true;
    const std::string tile = good.name("2/1/0");
    const std::chrono::seconds waits[] = {std::chrono::seconds(30), std::chrono::seconds(1), std::chrono::seconds(60),
                                          std::chrono::seconds(2), std::chrono::seconds(5)};
    for (const auto wait : waits) {
        good.source->askAgainAt = now + wait;
        const int calls = good.source->imageCalls;
        EXPECT_EQ(answerOf(driver->readNode(tile, nullptr)), Answer::NotFound);
        EXPECT_GT(good.source->imageCalls, calls) << "built at its time";
        now += wait - std::chrono::milliseconds(1);
        const int held = good.source->imageCalls;
        EXPECT_EQ(answerOf(driver->readNode(tile, nullptr)), Answer::NotFound);
        EXPECT_EQ(good.source->imageCalls, held) << "no build before the time its source gave";
        now += std::chrono::milliseconds(1);
    }
    EXPECT_EQ(good.engine->getRetryPolicy().size(), 1u);
    good.source->down = false;
    EXPECT_EQ(answerOf(driver->readNode(tile, nullptr)), Answer::Tiles) << "never given up";
    EXPECT_EQ(good.engine->getRetryPolicy().size(), 0u) << "a read that built leaves no entry";

    // The root is never given up, and is built again only now and then.
    const std::string root = failing.name("0/0/0");
    const int before = failing.source->imageCalls;
    int builds = 0;
    for (int i = 0; i < 120; ++i, now += std::chrono::seconds(1)) {
        const int seen = failing.source->imageCalls;
        EXPECT_EQ(answerOf(driver->readNode(root, nullptr)), Answer::NotFound);
        builds += failing.source->imageCalls != seen ? 1 : 0;
    }
    EXPECT_GT(failing.source->imageCalls, before);
    EXPECT_LE(builds, 3) << "a root without data is built again once a minute";

    // One engine gone leaves the other's tiles readable, and its own unreadable.
    const std::string goneName = failing.name("1/0/0");
    failing.mapNode = nullptr;
    failing.map = nullptr;
    EXPECT_EQ(answerOf(driver->readNode(goneName, nullptr)), Answer::NotFound);
    EXPECT_EQ(answerOf(driver->readNode(good.name("1/1/0"), nullptr)), Answer::Tiles);
}

// Root keys above level 0 (a terrain's "first_lod") are root slots too: a passing failure, or no
// data there, never closes them, and a slot that failed is filled once its source is back.
TEST(MPEngine, RootSlotsAboveLevelZeroAreNeverGivenUp)
{
    osgDB::ReaderWriter* driver = engineDriver();
    ASSERT_NE(driver, nullptr);
    using Clock = TileRetryPolicy::Clock;
    Clock::time_point now = Clock::now();
    for (const char* firstLOD : {"1", "2", "4"}) {
        SCOPED_TRACE(std::string("first_lod ") + firstLOD);
        const unsigned level = unsigned(std::atoi(firstLOD));
        Globe globe(3, terrainWith({{"first_lod", firstLOD}}));
        ASSERT_NE(globe.engine, nullptr);
        globe.engine->getRetryPolicy().setClock([&now] { return now; });
        const std::string root = globe.name(std::to_string(level) + "/1/0");

        globe.source->down = true;
        for (int failure = 0; failure < 5; ++failure) {
            globe.source->askAgainAt = now + std::chrono::seconds(1);
            EXPECT_EQ(answerOf(driver->readNode(root, nullptr)), Answer::NotFound) << failure;
            now += std::chrono::seconds(1);
        }
        globe.source->down = false;
        EXPECT_EQ(answerOf(driver->readNode(root, nullptr)), level < 3 ? Answer::Tiles : Answer::NotFound)
            << "the slot is filled once its source is back";

        // Past the end of the data (level 3 here) a root key has no tiles, and is asked again later.
        if (level >= 3) {
            EXPECT_TRUE(globe.engine->getRetryPolicy().holds(TileKey(level, 1, 0, globe.engine->getTileProfile())));
            now += std::chrono::seconds(61);
            const int calls = globe.source->imageCalls;
            EXPECT_EQ(answerOf(driver->readNode(root, nullptr)), Answer::NotFound);
            EXPECT_GT(globe.source->imageCalls, calls);
        }
        // A root slot stays open when its engine left the scene too.
        const osg::ref_ptr<MPTerrainEngineNode> engine = globe.engine;
        globe.mapNode->removeChildren(0, globe.mapNode->getNumChildren());
        ASSERT_EQ(engine->getNumParents(), 0u);
        EXPECT_EQ(answerOf(driver->readNode(root, nullptr)), Answer::NotFound);
    }
}

TEST(MPEngine, TilesPastTheEndOfTheDataAreAnsweredOnceAndForAll)
{
    osgDB::ReaderWriter* driver = engineDriver();
    ASSERT_NE(driver, nullptr);
    Globe globe(2);  // data to level 2: the children of a level-2 tile hold only their ancestors'
    ASSERT_NE(globe.engine, nullptr);
    TileRetryPolicy::Clock::time_point now = TileRetryPolicy::Clock::now();
    globe.engine->getRetryPolicy().setClock([&now] { return now; });

    struct Case {
        std::string name;
        const char* extension;
        Answer answer;
    };
    const Case cases[] = {
        {"2/1/0", "osgearth_engine_mp_tile", Answer::Invalid},
        {"3/2/1", "osgearth_engine_mp_tile", Answer::Invalid},
        {"1/1/0", "osgearth_engine_mp_tile", Answer::Tiles},
        {"1/1/0", "osgearth_engine_mp_standalone_tile", Answer::Tiles},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + "." + c.extension);
        const int calls = globe.source->imageCalls;
        EXPECT_EQ(answerOf(driver->readNode(globe.name(c.name, c.extension), nullptr)), c.answer);
        EXPECT_GT(globe.source->imageCalls, calls) << "built at the first read";
        EXPECT_EQ(globe.engine->getRetryPolicy().size(), 0u) << "nothing left to retry";
    }

    // A passing failure of one kind of read does not hold back the other kind of the same key.
    globe.source->down = true;
    globe.source->askAgainAt = now + std::chrono::seconds(1);
    const std::string group = globe.name("1/0/0", "osgearth_engine_mp_standalone_tile");
    EXPECT_EQ(answerOf(driver->readNode(group, nullptr)), Answer::NotFound);
    globe.source->down = false;
    EXPECT_EQ(answerOf(driver->readNode(globe.name("1/0/0"), nullptr)), Answer::Tiles);
    EXPECT_EQ(answerOf(driver->readNode(group, nullptr)), Answer::NotFound) << "still backing off";
    now += std::chrono::seconds(1);
    EXPECT_EQ(answerOf(driver->readNode(group, nullptr)), Answer::Tiles);
}

namespace {

// The four children a tile read brought.
std::vector<osg::ref_ptr<osg::Node>> childrenOf(osgDB::ReaderWriter::ReadResult rr)
{
    std::vector<osg::ref_ptr<osg::Node>> children;
    osg::Group* group = rr.getNode() ? rr.getNode()->asGroup() : nullptr;
    for (unsigned i = 0; group && i < group->getNumChildren(); ++i)
        children.push_back(group->getChild(i));
    return children;
}

// The tile node of a read's child (a paged tile's tile, or a bare tile).
TileNode* tileOf(osg::Node* child)
{
    if (auto* plod = dynamic_cast<osg::PagedLOD*>(child))
        return plod->getNumChildren() ? dynamic_cast<TileNode*>(plod->getChild(0)) : nullptr;
    return dynamic_cast<TileNode*>(child);
}

}  // namespace

// A layer whose tiles below level 3 cannot be read yet while the other layer's can: the four
// tiles are built all the same, the ancestors' data standing in for that layer, and carry the
// time its source gave for their renewal. The renewal (the tile group's fresh copy) reads that
// layer again, since nothing that stood in was kept for the tiles (the heights were), and gets
// the tiles' own data.
TEST(MPEngine, TilesBuiltWithStandInsAreRenewedWithTheirOwnData)
{
    osgDB::ReaderWriter* driver = engineDriver();
    ASSERT_NE(driver, nullptr);
    using Clock = TileNode::Clock;
    struct Case {
        const char* what;
        bool elevation;  // the layer that fails
    };
    for (const Case c : {Case{"imagery", false}, Case{"elevation", true}}) {
        SCOPED_TRACE(c.what);
        osg::ref_ptr<HemisphereSource> images = new HemisphereSource(6), heights = new HemisphereSource(6);
        osg::ref_ptr<Map> map = new Map;
        map->addImageLayer(new ImageLayer(ImageLayerOptions(), images.get()));
        map->addElevationLayer(new ElevationLayer(ElevationLayerOptions(), heights.get()));
        osg::ref_ptr<MapNode> mapNode = new MapNode(map.get(), terrainWith({}));
        auto* engine = dynamic_cast<MPTerrainEngineNode*>(mapNode->getTerrainEngine());
        ASSERT_NE(engine, nullptr);
        const std::string name = "2/1/0." + std::to_string(engine->getUID());
        HemisphereSource* failing = c.elevation ? heights.get() : images.get();
        const auto calls = [&] { return c.elevation ? int(failing->heightCalls) : int(failing->imageCalls); };
        // Whether the tile shows its ancestors' data for the failing layer.
        const auto standsIn = [&](TileNode* tile) {
            const TileModel* model = tile->getTileModel();
            if (c.elevation)
                return model->elevationData().isFallbackData();
            return model->colorData().empty() || model->colorData().begin()->second.isFallbackData();
        };

        const Clock::time_point due = Clock::now() + std::chrono::seconds(30);
        failing->askAgainAt = due;
        failing->downFromLevel = 3;
        failing->down = true;
        const auto first = childrenOf(driver->readNode(name + ".osgearth_engine_mp_tile", nullptr));
        ASSERT_EQ(first.size(), 4u) << "built with stand-ins";
        for (const auto& child : first) {
            TileNode* tile = tileOf(child.get());
            ASSERT_NE(tile, nullptr);
            EXPECT_TRUE(standsIn(tile)) << tile->getKey().str();
            EXPECT_EQ(tile->getRenewAt(), due) << tile->getKey().str();
        }

        failing->down = false;
        const int before = calls();
        const auto renewed = childrenOf(driver->readNode(name + ".osgearth_engine_mp_standalone_tile", nullptr));
        ASSERT_EQ(renewed.size(), 4u);
        EXPECT_GE(calls(), before + 4) << "the failing layer read again for each tile";
        for (const auto& child : renewed) {
            TileNode* tile = tileOf(child.get());
            ASSERT_NE(tile, nullptr);
            EXPECT_FALSE(standsIn(tile)) << tile->getKey().str();
            EXPECT_EQ(tile->getRenewAt(), Clock::time_point::max()) << tile->getKey().str();
        }
    }
}

// A renewal that finds the layers have no data of the tiles' own any more (the tiles that could
// not be read yet are missing now) still gives the group its four tiles, with what stands in, and
// none of them is renewed again: the group is not left out of date with nothing to install.
TEST(MPEngine, ARenewalThatFindsNoDataOfTheTilesOwnKeepsWhatStandsIn)
{
    osgDB::ReaderWriter* driver = engineDriver();
    ASSERT_NE(driver, nullptr);
    using Clock = TileNode::Clock;
    // Two image layers (no heights, which the heightfield cache would keep).
    osg::ref_ptr<HemisphereSource> images = new HemisphereSource(6), others = new HemisphereSource(6);
    osg::ref_ptr<Map> map = new Map;
    map->addImageLayer(new ImageLayer(ImageLayerOptions(), images.get()));
    map->addImageLayer(new ImageLayer(ImageLayerOptions(), others.get()));
    osg::ref_ptr<MapNode> mapNode = new MapNode(map.get(), terrainWith({}));
    auto* engine = dynamic_cast<MPTerrainEngineNode*>(mapNode->getTerrainEngine());
    ASSERT_NE(engine, nullptr);
    const std::string name = "2/1/0." + std::to_string(engine->getUID());

    images->askAgainAt = Clock::now() + std::chrono::seconds(30);
    images->downFromLevel = 3;
    images->down = true;
    const auto first = childrenOf(driver->readNode(name + ".osgearth_engine_mp_tile", nullptr));
    ASSERT_EQ(first.size(), 4u) << "built with the first layer's stand-ins";

    // Both layers end above the tiles now: missing, nothing to ask again.
    for (HemisphereSource* source : {images.get(), others.get()}) {
        source->askAgainAt = Clock::time_point::max();
        source->downFromLevel = 3;
        source->down = true;
    }
    const auto renewed = childrenOf(driver->readNode(name + ".osgearth_engine_mp_standalone_tile", nullptr));
    ASSERT_EQ(renewed.size(), 4u) << "the renewal gives the group its four tiles";
    for (const auto& child : renewed) {
        TileNode* tile = tileOf(child.get());
        ASSERT_NE(tile, nullptr);
        EXPECT_TRUE(tile->isValid()) << tile->getKey().str();
        EXPECT_FALSE(tile->getTileModel()->hasNonFallbackData()) << tile->getKey().str();
        EXPECT_EQ(tile->getRenewAt(), Clock::time_point::max()) << tile->getKey().str();
    }
}

TEST(MPEngine, LayerChangesRebuildTheTerrainOnceOutsideIncrementalMode)
{
    Globe globe(6);
    ASSERT_NE(globe.engine, nullptr);
    const unsigned builds = globe.engine->getTerrainBuildCount();
    osg::ref_ptr<TerrainNode> first = globe.engine->getTerrainNode();

    globe.map->addImageLayer(new ImageLayer(ImageLayerOptions(), globe.source.get()));
    EXPECT_EQ(globe.engine->getTerrainBuildCount(), builds) << "the rebuild waits for the update traversal";
    EXPECT_EQ(globe.engine->getTerrainNode(), first.get());
    update(globe.mapNode.get());
    EXPECT_EQ(globe.engine->getTerrainBuildCount(), builds + 1);
    EXPECT_NE(globe.engine->getTerrainNode(), first.get());
    EXPECT_FALSE(globe.engine->containsNode(first.get())) << "the old terrain left the engine";

    globe.map->beginUpdate();
    globe.map->addImageLayer(new ImageLayer(ImageLayerOptions(), globe.source.get()));
    globe.map->addElevationLayer(new ElevationLayer(ElevationLayerOptions(), globe.source.get()));
    update(globe.mapNode.get());
    EXPECT_EQ(globe.engine->getTerrainBuildCount(), builds + 1) << "nothing during the batch";
    globe.map->endUpdate();
    update(globe.mapNode.get());
    EXPECT_EQ(globe.engine->getTerrainBuildCount(), builds + 2) << "once at its end";
    update(globe.mapNode.get());
    EXPECT_EQ(globe.engine->getTerrainBuildCount(), builds + 2) << "and only once";
}

TEST(MPEngine, IncrementalModeRenewsOnlyTheInvalidatedRegion)
{
    Globe globe(6, terrainWith({{"incremental_update", "true"}}));
    ASSERT_NE(globe.engine, nullptr);
    const unsigned builds = globe.engine->getTerrainBuildCount();
    globe.map->addImageLayer(new ImageLayer(ImageLayerOptions(), globe.source.get()));
    update(globe.mapNode.get());
    EXPECT_EQ(globe.engine->getTerrainBuildCount(), builds) << "layer changes never rebuild";
    pageInRootTiles(globe.engine);

    // The root tiles' children (level 1, four across) are live; mark the eastern half.
    const Profile* profile = globe.engine->getTileProfile();
    ASSERT_NE(profile, nullptr);
    globe.engine->invalidateTerrainRegion(GeoExtent(profile->getSRS(), 1.0, -80.0, 179.0, 80.0), 0, 5);
    for (unsigned x = 0; x < 4; ++x)
        for (unsigned y = 0; y < 2; ++y) {
            osg::ref_ptr<TileNode> tile;
            ASSERT_TRUE(globe.engine->getLiveTiles()->get(TileKey(1, x, y, profile), tile)) << x << "," << y;
            EXPECT_EQ(tile->isDirty(), x >= 2) << x << "," << y;
        }

    // Off, the call does nothing.
    Globe plain(6);
    pageInRootTiles(plain.engine);
    plain.engine->invalidateTerrainRegion(GeoExtent(profile->getSRS(), -180.0, -90.0, 180.0, 90.0), 0, 5);
    osg::ref_ptr<TileNode> tile;
    ASSERT_TRUE(plain.engine->getLiveTiles()->get(TileKey(1, 3, 0, profile), tile));
    EXPECT_FALSE(tile->isDirty());
}

TEST(MPEngine, ProfilingLogsEachTileReadsTimings)
{
    Globe globe(6);
    ASSERT_NE(globe.engine, nullptr);
    osg::ref_ptr<MPTerrainEngineDriver> quiet = new MPTerrainEngineDriver;
    osg::ref_ptr<MPTerrainEngineDriver> profiling;
    {
        skyvue::test::ScopedEnv env("OSGEARTH_MP_PROFILE", "");
        profiling = new MPTerrainEngineDriver;
    }
    ASSERT_TRUE(profiling->isProfiling());

    skyvue::test::ScopedEarthLog log(osg::NOTICE);
    EXPECT_EQ(answerOf(quiet->readNode(globe.name("2/1/0"), nullptr)), Answer::Tiles);
    EXPECT_TRUE(log->matching("tile: ").empty());
    EXPECT_EQ(answerOf(profiling->readNode(globe.name("2/1/0"), nullptr)), Answer::Tiles);
    EXPECT_TRUE(log->has("[osgEarth]  tile: 2/1/0." + std::to_string(globe.engine->getUID())));
    const auto loadTime = log->matching("   tile_load_time = ");
    ASSERT_EQ(loadTime.size(), 1u);
    EXPECT_NE(loadTime[0].find("(100%)"), std::string::npos) << loadTime[0];
}

TEST(MPEngine, WithoutQuickReleaseThereIsNoDeadRegistry)
{
    osgDB::ReaderWriter* driver = engineDriver();
    ASSERT_NE(driver, nullptr);
    Globe globe(6, terrainWith({{"quick_release_gl_objects", "false"}}));
    ASSERT_NE(globe.engine, nullptr);
    EXPECT_EQ(globe.engine->getDeadTiles(), nullptr);
    ASSERT_NE(globe.engine->getTerrainNode(), nullptr);
    EXPECT_EQ(globe.engine->getTerrainNode()->getNumChildrenRequiringUpdateTraversal(), 0u);
    EXPECT_EQ(answerOf(driver->readNode(globe.name("2/1/0"), nullptr)), Answer::Tiles);
}

TEST(MPEngine, ElevationLayersRefreshTheirEngineAndForgetItWhenItGoes)
{
    osg::ref_ptr<HemisphereSource> source = new HemisphereSource(6);
    osg::ref_ptr<Map> map = hemisphereMap(source.get());
    ElevationLayerVector elevations;
    map->getElevationLayers(elevations);
    ASSERT_EQ(elevations.size(), 1u);
    osg::ref_ptr<ElevationLayer> layer = elevations[0];

    osg::ref_ptr<MapNode> mapNode = new MapNode(map.get(), terrainWith({}));
    auto* engine = dynamic_cast<MPTerrainEngineNode*>(mapNode->getTerrainEngine());
    ASSERT_NE(engine, nullptr);
    const unsigned builds = engine->getTerrainBuildCount();
    layer->setVisible(false);
    update(mapNode.get());
    // Through the map's toggle notification and the layer's own callback alike.
    EXPECT_GT(engine->getTerrainBuildCount(), builds) << "a hidden elevation layer rebuilds the terrain";

    // The engine goes (neither the layer nor the map keeps it); the layer's later changes reach
    // nothing of it, and a new engine over the same map follows them.
    osg::observer_ptr<MPTerrainEngineNode> observed = engine;
    mapNode = nullptr;
    EXPECT_FALSE(observed.valid()) << "the engine outlived its map node";
    layer->setVisible(true);
    layer->setVisible(false);
    osg::ref_ptr<MapNode> next = new MapNode(map.get(), terrainWith({}));
    auto* nextEngine = dynamic_cast<MPTerrainEngineNode*>(next->getTerrainEngine());
    ASSERT_NE(nextEngine, nullptr);
    const unsigned nextBuilds = nextEngine->getTerrainBuildCount();
    layer->setVisible(true);
    update(next.get());
    EXPECT_GT(nextEngine->getTerrainBuildCount(), nextBuilds);
}

TEST(MPEngine, ForcedSubdivisionWithoutChildModelsMakesNoTiles)
{
    osgDB::ReaderWriter* driver = engineDriver();
    ASSERT_NE(driver, nullptr);
    // No layers at all: no child has a model, while "min_lod" asks for subdivision.
    osg::ref_ptr<MapNode> mapNode = new MapNode(new Map, terrainWith({{"min_lod", "3"}}));
    auto* engine = dynamic_cast<MPTerrainEngineNode*>(mapNode->getTerrainEngine());
    ASSERT_NE(engine, nullptr);
    ASSERT_NE(engine->getTerrainNode(), nullptr);
    const std::string name = "1/0/0." + std::to_string(engine->getUID()) + ".osgearth_engine_mp_tile";
    EXPECT_NE(answerOf(driver->readNode(name, nullptr)), Answer::Tiles);
}

// Each child tile that may be refined is a paged node whose switch-over follows its engine's own
// options: in distance mode the tile's ground radius times the range factor, in pixel mode the
// tile pixel size times the square root of two.
TEST(MPKeyNodeFactory, PagedChildrenSwitchAtTheirEnginesRanges)
{
    osgDB::ReaderWriter* driver = engineDriver();
    ASSERT_NE(driver, nullptr);
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> keys;
        double factor;     // distance mode when > 0
        float pixelSize;   // pixel mode otherwise
    };
    const Case cases[] = {
        {"distance, default factor", {}, 6.0, 0.0f},
        {"distance, factor 3", {{"min_tile_range_factor", "3"}}, 3.0, 0.0f},
        {"pixels, 256", {{"range_mode", "PIXEL_SIZE_ON_SCREEN"}, {"tile_pixel_size", "256"}}, 0.0, 256.0f},
        {"pixels, 128", {{"range_mode", "PIXEL_SIZE_ON_SCREEN"}, {"tile_pixel_size", "128"}}, 0.0, 128.0f},
    };
    osg::ref_ptr<osg::EllipsoidModel> wgs84 = new osg::EllipsoidModel;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        osgEarth::Config conf("terrain");
        conf.add("driver", "mp");
        for (const auto& k : c.keys)
            conf.add(k.first, k.second);
        osgEarth::MapNodeOptions options;
        options.setTerrainOptions(osgEarth::TerrainOptions(osgEarth::ConfigOptions(conf)));
        Globe globe(6, options);
        ASSERT_NE(globe.engine, nullptr);
        const auto children = childrenOf(driver->readNode(globe.name("2/1/0"), nullptr));
        ASSERT_EQ(children.size(), 4u);
        for (unsigned q = 0; q < 4; ++q) {
            auto* plod = dynamic_cast<TilePagedLOD*>(children[q].get());
            ASSERT_NE(plod, nullptr);
            ASSERT_EQ(plod->getNumRanges(), 2u);
            const TileKey key = TileKey(2, 1, 0, globe.engine->getTileProfile()).createChildKey(q);
            EXPECT_EQ(plod->getFileName(1), key.str() + "." + std::to_string(globe.engine->getUID()) +
                                                ".osgearth_engine_mp_tile");
            if (c.factor > 0.0) {
                const GeoExtent e = key.getExtent();
                osg::Vec3d sw, ne;
                wgs84->convertLatLongHeightToXYZ(osg::DegreesToRadians(e.yMin()), osg::DegreesToRadians(e.xMin()), 0.0,
                                                 sw.x(), sw.y(), sw.z());
                wgs84->convertLatLongHeightToXYZ(osg::DegreesToRadians(e.yMax()), osg::DegreesToRadians(e.xMax()), 0.0,
                                                 ne.x(), ne.y(), ne.z());
                const float range = float(0.5 * (ne - sw).length() * c.factor);
                EXPECT_EQ(plod->getRangeMode(), osg::LOD::DISTANCE_FROM_EYE_POINT);
                EXPECT_NEAR(plod->getMinRange(0), range, range * 1e-5);
                EXPECT_EQ(plod->getMaxRange(0), FLT_MAX);
                EXPECT_EQ(plod->getMinRange(1), 0.0f);
                EXPECT_NEAR(plod->getMaxRange(1), range, range * 1e-5);
            } else {
                const float size = c.pixelSize * std::sqrt(2.0f);
                EXPECT_EQ(plod->getRangeMode(), osg::LOD::PIXEL_SIZE_ON_SCREEN);
                EXPECT_EQ(plod->getMinRange(0), 0.0f);
                EXPECT_FLOAT_EQ(plod->getMaxRange(0), size);
                EXPECT_FLOAT_EQ(plod->getMinRange(1), size);
                EXPECT_EQ(plod->getMaxRange(1), FLT_MAX);
            }
        }
    }
}

// Tiles at "max_lod" are not refined: they come bare, without a paged node. Geocentric tiles
// with heights cull by their cluster when cluster culling is on.
TEST(MPKeyNodeFactory, MaxLevelAndClusterCulling)
{
    osgDB::ReaderWriter* driver = engineDriver();
    ASSERT_NE(driver, nullptr);
    struct Case {
        const char* what;
        std::initializer_list<std::pair<std::string, std::string>> keys;
        const char* parent;
        bool paged;
        bool clusterCulled;
    };
    const Case cases[] = {
        {"below max_lod", {{"max_lod", "3"}}, "1/1/0", true, true},
        {"at max_lod", {{"max_lod", "3"}}, "2/1/0", false, false},
        {"no max_lod", {}, "2/1/0", true, true},
        {"cluster culling off", {{"cluster_culling", "false"}}, "2/1/0", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Globe globe(6, terrainWith(c.keys));
        ASSERT_NE(globe.engine, nullptr);
        const auto children = childrenOf(driver->readNode(globe.name(c.parent), nullptr));
        ASSERT_EQ(children.size(), 4u);
        for (const auto& child : children) {
            auto* plod = dynamic_cast<TilePagedLOD*>(child.get());
            EXPECT_EQ(plod != nullptr, c.paged);
            EXPECT_EQ(dynamic_cast<TileNode*>(child.get()) != nullptr, !c.paged);
            EXPECT_EQ(dynamic_cast<osg::ClusterCullingCallback*>(child->getCullCallback()) != nullptr,
                      c.clusterCulled);
        }
    }
}

// The pager reads a tile file on its local thread only when all four children come from caches.
TEST(MPKeyNodeFactory, FileLocationsFollowTheEnginesCaches)
{
    Globe sourced(6);
    ASSERT_NE(sourced.engine, nullptr);
    osg::ref_ptr<MapNode> bare = new MapNode(new Map, terrainWith({}));
    auto* bareEngine = dynamic_cast<MPTerrainEngineNode*>(bare->getTerrainEngine());
    ASSERT_NE(bareEngine, nullptr);
    const std::string bareUID = std::to_string(bareEngine->getUID());
    struct Case {
        std::string name;
        osgDB::FileLocationCallback::Location location;
    };
    const Case cases[] = {
        {sourced.name("3/5/2"), osgDB::FileLocationCallback::REMOTE_FILE},  // layers with sources: no cache here
        {"3/5/2." + bareUID + ".osgearth_engine_mp_tile", osgDB::FileLocationCallback::LOCAL_FILE},
        {"3/5/2.987654.osgearth_engine_mp_tile", osgDB::FileLocationCallback::REMOTE_FILE},  // no such engine
        {"3/5.osgearth_engine_mp_tile", osgDB::FileLocationCallback::REMOTE_FILE},
        {"3/99/2." + bareUID + ".osgearth_engine_mp_tile", osgDB::FileLocationCallback::REMOTE_FILE},
    };
    osg::ref_ptr<FileLocationCallback> callback = new FileLocationCallback;
    EXPECT_FALSE(callback->useFileCache());
    for (const Case& c : cases)
        EXPECT_EQ(callback->fileLocation(c.name, nullptr), c.location) << c.name;
}
