/*
 * Checks how a map node creates its terrain engine from the driver named in its options. A probe
 * engine, served through a registered reader for the "osgearth_engine_probe" extension, records
 * each step the map node calls on it. The record shows that options are validated first, that
 * pre-initialisation runs before the engine is attached and that post-initialisation runs after.
 * Other tests cover a map node with an unknown driver, the texture compositor's unit reservations
 * and terrain callbacks that remove themselves while being notified.
 */
#include <osgEarth/MapNode>
#include <osgEarth/TerrainEngineNode>

#include <gtest/gtest.h>

#include <osgDB/FileNameUtils>
#include <osgDB/Registry>

#include <string>
#include <vector>

using namespace osgEarth;

namespace {

// An engine that writes down how the map node initialises it.
class ProbeEngine : public TerrainEngineNode
{
public:
    // Entries are appended in call order, and the first test compares the whole list.
    std::vector<std::string> calls;
    // Changes verticalScale to 2 so the test can see that the validated options are the ones used.
    void validateTerrainOptions(TerrainOptions& options) override
    {
        calls.push_back("validate");
        options.verticalScale() = 2.0f;
    }
    void preInitialize(const Map* map, const TerrainOptions& options) override
    {
        TerrainEngineNode::preInitialize(map, options);
        // getNumParents shows whether the engine is already attached when this runs.
        calls.push_back(std::string("pre, ") + (getNumParents() ? "in the scene" : "alone"));
    }
    void postInitialize(const Map* map, const TerrainOptions& options) override
    {
        TerrainEngineNode::postInitialize(map, options);
        // findMapNode looks upward from the engine, so it succeeds only once the engine hangs
        // under a map node.
        calls.push_back(std::string("post, ") + (MapNode::findMapNode(this) ? "under its map node" : "alone"));
    }
};

// Serves ".osgearth_engine_probe" with a new probe engine.
class ProbeDriver : public osgDB::ReaderWriter
{
public:
    ProbeDriver() { supportsExtension("osgearth_engine_probe", "test engine"); }
    ReadResult readObject(const std::string& name, const osgDB::Options*) const override
    {
        // Only the exact lower-case extension is served; anything else is left to other readers.
        if (osgDB::getLowerCaseFileExtension(name) != "osgearth_engine_probe")
            return ReadResult::FILE_NOT_HANDLED;
        return new ProbeEngine;
    }
};

// Keeps the driver in the registry for as long as this object lives, so each test registers it
// only where it needs the probe.
struct ProbeRegistration {
    osg::ref_ptr<ProbeDriver> driver = new ProbeDriver;
    ProbeRegistration() { osgDB::Registry::instance()->addReaderWriter(driver.get()); }
    ~ProbeRegistration() { osgDB::Registry::instance()->removeReaderWriter(driver.get()); }
};

// Builds map node options whose terrain driver is the given name, e.g. "probe" for the probe
// engine.
MapNodeOptions withEngine(const std::string& driver)
{
    TerrainOptions terrain;
    terrain.setDriver(driver);
    MapNodeOptions options;
    options.setTerrainOptions(terrain);
    return options;
}

}  // namespace

TEST(TerrainEngine, MapNodeMakesInitialisesAndHoldsTheEngineItsOptionsName)
{
    ProbeRegistration registration;
    osg::ref_ptr<Map> map = new Map;
    osg::ref_ptr<MapNode> mapNode = new MapNode(map.get(), withEngine("probe"));

    auto* engine = dynamic_cast<ProbeEngine*>(mapNode->getTerrainEngine());
    ASSERT_NE(engine, nullptr);
    // The order is validate, then pre while still detached, then post once under the map node.
    EXPECT_EQ(engine->calls,
              (std::vector<std::string>{"validate", "pre, alone", "post, under its map node"}));
    EXPECT_EQ(engine->getMap(), map.get());
    EXPECT_FLOAT_EQ(engine->getTerrainOptions().verticalScale().get(), 2.0f) << "validated options are used";
    EXPECT_FLOAT_EQ(mapNode->getTerrainOptions().verticalScale().get(), 2.0f);
    ASSERT_NE(mapNode->getTerrain(), nullptr);
    // The terrain wraps the engine as its graph, and both the engine and the model group end up
    // inside the map node.
    EXPECT_EQ(mapNode->getTerrain()->getGraph(), engine);
    ASSERT_NE(engine->getTextureCompositor(), nullptr);
    EXPECT_NE(engine->getSharedObject(), nullptr);
    ASSERT_NE(mapNode->getModelLayerGroup(), nullptr);
    EXPECT_TRUE(mapNode->containsNode(mapNode->getModelLayerGroup()));
    EXPECT_TRUE(mapNode->containsNode(engine));
}

TEST(TerrainEngine, WithoutADriverTheMapNodeHasNoEngineButStillItsModelGroup)
{
    osg::ref_ptr<MapNode> mapNode = new MapNode(new Map, withEngine("nosuchengine"));
    EXPECT_EQ(mapNode->getTerrainEngine(), nullptr);
    EXPECT_EQ(mapNode->getTerrain(), nullptr);
    ASSERT_NE(mapNode->getModelLayerGroup(), nullptr);
    // The one child left is the model group.
    EXPECT_EQ(mapNode->getNumChildren(), 1u);

    TerrainOptions none;
    EXPECT_EQ(TerrainEngineNodeFactory::create(none), nullptr) << "\"mp\" by default, not served here";
    // Once this is registered, the factory finds the probe by its short driver name.
    ProbeRegistration registration;
    TerrainOptions probe;
    probe.setDriver("probe");
    osg::ref_ptr<TerrainEngineNode> made = TerrainEngineNodeFactory::create(probe);
    EXPECT_NE(dynamic_cast<ProbeEngine*>(made.get()), nullptr);
}

TEST(TerrainEngine, CompositorHandsOutEachFreeUnitOnce)
{
    osg::ref_ptr<TextureCompositor> compositor = new TextureCompositor;
    std::vector<int> units;
    int unit = -1;
    // Reserving until failure hands out each unit once, in order 0, 1, 2 and so on up to MAX_UNITS
    // - 1.
    while (compositor->reserveTextureImageUnit(unit))
        units.push_back(unit);
    ASSERT_EQ(units.size(), static_cast<size_t>(TextureCompositor::MAX_UNITS));
    for (int i = 0; i < TextureCompositor::MAX_UNITS; ++i)
        EXPECT_EQ(units[i], i);
    unit = -7;
    EXPECT_FALSE(compositor->reserveTextureImageUnit(unit));
    EXPECT_EQ(unit, -7) << "a failed reservation leaves the unit alone";

    // Releasing 5 frees it, while 99 and -1 lie outside the range and are ignored, so the next
    // reservation returns 5.
    compositor->releaseTextureImageUnit(5);
    compositor->releaseTextureImageUnit(99);
    compositor->releaseTextureImageUnit(-1);
    EXPECT_FALSE(compositor->isReserved(5));
    ASSERT_TRUE(compositor->reserveTextureImageUnit(unit));
    EXPECT_EQ(unit, 5);
}

TEST(TerrainEngine, TerrainCallbacksMayChangeTheListWhileTold)
{
    struct Counter : TerrainCallback {
        int count = 0;
        std::string lastKey;
        osg::ref_ptr<TerrainCallback> removeOnCall;
        void onTileAdded(const TileKey& key, osg::Node*, Terrain* terrain) override
        {
            ++count;
            lastKey = key.str();
            if (removeOnCall.valid())
            {
                // a removes itself from inside its own notification, yet b must still be told in
                // that same round.
                terrain->removeTerrainCallback(removeOnCall.get());
                removeOnCall = nullptr;
            }
        }
    };
    osg::ref_ptr<osg::Group> graph = new osg::Group;
    osg::ref_ptr<Terrain> terrain = new Terrain(graph.get(), nullptr);
    osg::ref_ptr<Counter> a = new Counter, b = new Counter;
    a->removeOnCall = a;  // removes itself
    terrain->addTerrainCallback(a.get());
    terrain->addTerrainCallback(b.get());
    // A null callback is not added, so the count stays at 2.
    terrain->addTerrainCallback(nullptr);
    EXPECT_EQ(terrain->getNumTerrainCallbacks(), 2u);

    const TileKey key(1, 2, 1, Profile::create("global-geodetic"));
    terrain->notifyTileAdded(key, graph.get());
    terrain->notifyTileAdded(key, graph.get());
    // a is gone after the first notify: a saw 1 tile, b saw both and one callback is left.
    EXPECT_EQ(a->count, 1);
    EXPECT_EQ(b->count, 2);
    EXPECT_EQ(b->lastKey, "1/2/1");
    EXPECT_EQ(terrain->getNumTerrainCallbacks(), 1u);
}
