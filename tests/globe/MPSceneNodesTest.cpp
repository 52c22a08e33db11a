/*
 * Tests of the MP engine's scene nodes, drawn in a small window or built without one. Terrain
 * nodes give each engine's dead-tile registry a quick-release pass chained onto the camera's
 * post-draw callback. Paged tile nodes keep their tiles in a live registry and move expired or
 * discarded ones to a dead one. Tile groups swap in only complete updates and start renewing tiles
 * that are due and in view. Each test shares its registries across several nodes, and the order of
 * frames decides what has happened by each check.
 */
#include "globe_drivers/engine_mp/TerrainNode.h"
#include "globe_drivers/engine_mp/TileGroup.h"
#include "globe_drivers/engine_mp/TileModel.h"
#include "globe_drivers/engine_mp/TilePagedLOD.h"

#include "support/EarthLog.h"
#include "support/RenderWindow.h"
#include "support/ViewerWindow.h"

#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Texture2D>
#include <osgViewer/Viewer>

#include <cfloat>

using namespace osgEarth;
using namespace osgEarth::Drivers::MPTerrainEngine;
using skyvue::test::ScopedEarthLog;

namespace {

// Every tile key in these tests is made against this profile, so keys built with the same numbers
// name the same tile.
const Profile* geodetic() { return Profile::create("global-geodetic"); }

// A tile node drawing one textured square, so it owns a GL texture once drawn.
osg::ref_ptr<TileNode> texturedTile(const TileKey& key, osg::ref_ptr<osg::Texture2D>* textureOut = nullptr,
                                    TileModel* model = nullptr)
{
    // The model is optional; only the renewal test passes one.
    osg::ref_ptr<TileNode> tile = new TileNode(key, model);
    // A 2×2 RGBA image with every byte set to 200 is enough to make the tile own a texture once
    // drawn.
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(2, 2, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    std::fill(image->data(), image->data() + image->getTotalSizeInBytes(), 200);
    osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D(image.get());
    // The image data is kept after the first upload instead of being dropped with the texture's
    // apply.
    texture->setUnRefImageDataAfterApply(false);
    // The quad spans -1 to 1 in x and y on z = 0, well inside the Window's view, so one frame
    // draws it and creates the texture's GL object.
    osg::ref_ptr<osg::Geometry> quad = osg::createTexturedQuadGeometry(osg::Vec3(-1, -1, 0), osg::Vec3(2, 0, 0),
                                                                       osg::Vec3(0, 2, 0));
    quad->getOrCreateStateSet()->setTextureAttributeAndModes(0, texture.get());
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(quad.get());
    tile->addChild(geode.get());
    if (textureOut)
        *textureOut = texture;
    return tile;
}

// Counts a registry's tiles by running an operation over its map, since the size is read only
// through that map here.
struct TileCount : TileNodeRegistry::Operation {
    size_t count = 0;
    void operator()(TileNodeRegistry::TileNodeMap& tiles) override { count = tiles.size(); }
};
size_t sizeOf(TileNodeRegistry* registry)
{
    TileCount op;
    registry->runOperation(op);
    return op.count;
}
// True only when the registry's entry for the tile's key is this very node, not merely some tile
// with the same key.
bool holds(TileNodeRegistry* registry, TileNode* tile)
{
    osg::ref_ptr<TileNode> found;
    return registry->get(tile->getKey(), found) && found.get() == tile;
}

// A small window whose viewer draws in the thread that calls frame(), looking down at the square
// (-2, -2) to (2, 2) of the plane z = 0.
class Window {
public:
    Window() : _window(32, 32)
    {
        _ok = skyvue::test::attachViewer(viewer, _window);
        viewer.setThreadingModel(osgViewer::Viewer::SingleThreaded);
        // The eye sits at z = 5 looking at the origin with y up; the orthographic box of ±2 and
        // depth 1 to 10 holds the plane z = 0 at distance 5.
        viewer.getCamera()->setViewMatrixAsLookAt(osg::Vec3(0, 0, 5), osg::Vec3(), osg::Vec3(0, 1, 0));
        viewer.getCamera()->setProjectionMatrixAsOrtho(-2, 2, -2, 2, 1, 10);
    }
    bool ok() const { return _ok; }
    osgViewer::Viewer viewer;

private:
    skyvue::test::RenderWindow _window;
    bool _ok = false;
};

}  // namespace

// Two engines, each with its own dead registry, draw one tile each; the test checks that each
// installs one release pass, that a rebuilt terrain adds none, and that both textures are freed
// the frame after their tiles die.
TEST(MPSceneNodes, EachEnginesQuickReleaseDrainsItsOwnDeadTilesAfterTheFrame)
{
    Window window;
    ASSERT_TRUE(window.ok());
    osgViewer::Viewer& viewer = window.viewer;

    // Something the application had there before: it must keep running.
    struct Counting : osg::Camera::DrawCallback {
        // Mutable because a draw callback's call operator is const.
        mutable int calls = 0;
        void operator()(osg::RenderInfo&) const override { ++calls; }
    };
    osg::ref_ptr<Counting> previous = new Counting;
    viewer.getCamera()->setPostDrawCallback(previous.get());

    osg::ref_ptr<TileNodeRegistry> liveA = new TileNodeRegistry("live"), deadA = new TileNodeRegistry("dead");
    osg::ref_ptr<TileNodeRegistry> liveB = new TileNodeRegistry("live"), deadB = new TileNodeRegistry("dead");
    // Each terrain is tied to its engine's dead registry; rebuiltA later shares deadA with
    // terrainA.
    osg::ref_ptr<TerrainNode> terrainA = new TerrainNode(deadA.get()), terrainB = new TerrainNode(deadB.get());
    osg::ref_ptr<osg::Texture2D> texA, texB;
    // Both tiles have the same key, which is allowed because each lives in its own engine's
    // registry.
    osg::ref_ptr<TileNode> tileA = texturedTile(TileKey(1, 0, 0, geodetic()), &texA);
    osg::ref_ptr<TileNode> tileB = texturedTile(TileKey(1, 0, 0, geodetic()), &texB);
    terrainA->addChild(tileA.get());
    terrainB->addChild(tileB.get());
    liveA->add(tileA.get());
    liveB->add(tileB.get());
    osg::ref_ptr<osg::Group> root = new osg::Group;
    root->addChild(terrainA.get());
    root->addChild(terrainB.get());
    viewer.setSceneData(root.get());

    // DEBUG_INFO level is needed to capture the "Quick release enabled" messages counted below.
    ScopedEarthLog log(osg::DEBUG_INFO);
    viewer.frame();
    EXPECT_TRUE(terrainA->isQuickReleaseInstalled());
    EXPECT_TRUE(terrainB->isQuickReleaseInstalled());
    // Two messages for two engines, each installed during the first frame.
    EXPECT_EQ(log->count("[osgEarth]  [TerrainNode] Quick release enabled"), 2);
    EXPECT_TRUE(log->matching("Quick-released").empty()) << "empty registries log nothing";
    EXPECT_EQ(previous->calls, 1);
    // Texture objects are kept per graphics context, so the checks look them up by this context's
    // id.
    const unsigned contextID = viewer.getCamera()->getGraphicsContext()->getState()->getContextID();
    ASSERT_NE(texA->getTextureObject(contextID), nullptr);
    ASSERT_NE(texB->getTextureObject(contextID), nullptr);

    // A rebuilt terrain of engine A joins the pass already there instead of adding one.
    osg::ref_ptr<TerrainNode> rebuiltA = new TerrainNode(deadA.get());
    root->addChild(rebuiltA.get());
    viewer.frame();
    int releasePasses = 0;
    // Walks the post-draw chain: each nesting callback wraps the next, and the chain ends at the
    // first callback that does not nest, here the counting one installed before the frame.
    for (osg::Camera::DrawCallback* cb = viewer.getCamera()->getPostDrawCallback(); cb;) {
        releasePasses += dynamic_cast<QuickReleaseGLObjects*>(cb) ? 1 : 0;
        auto* nesting = dynamic_cast<NestingDrawCallback*>(cb);
        cb = nesting ? nesting->getNestedCallback() : nullptr;
        if (!nesting) {
            EXPECT_EQ(cb, nullptr);
        }
    }
    // One pass for engine A and one for B; the rebuilt terrain of A reused A's pass rather than
    // adding a third.
    EXPECT_EQ(releasePasses, 2);

    // Both tiles leave the scene: each engine's pass gives its texture back after the next frame.
    terrainA->removeChildren(0, 1);
    terrainB->removeChildren(0, 1);
    // Moving the tiles to the dead registries is what the release passes drain; removing them from
    // the scene alone would not be checked here.
    liveA->move(tileA.get(), deadA.get());
    liveB->move(tileB.get(), deadB.get());
    log->clear();
    viewer.frame();
    EXPECT_TRUE(deadA->empty());
    EXPECT_TRUE(deadB->empty());
    EXPECT_EQ(texA->getTextureObject(contextID), nullptr);
    EXPECT_EQ(texB->getTextureObject(contextID), nullptr);
    EXPECT_EQ(log->count("[osgEarth]  Quick-released 1 tiles"), 2);
    // Three frames in all, so the earlier callback ran once in every frame despite the passes
    // wrapped around it.
    EXPECT_EQ(previous->calls, 3);
}

// A paged tile node registers what it is given, expires its paged children into the dead registry,
// and an invalid answer stops it refining.
TEST(MPSceneNodes, PagedTilesRegisterExpireAndStopAtInvalidChildren)
{
    osg::ref_ptr<TileNodeRegistry> live = new TileNodeRegistry("live"), dead = new TileNodeRegistry("dead");
    const TileKey key(2, 1, 1, geodetic());
    osg::ref_ptr<TileNode> tile = texturedTile(key);
    osg::ref_ptr<TilePagedLOD> plod = new TilePagedLOD(4, live.get(), dead.get());
    // Adding the tile registers it in the live registry; a null child is refused.
    ASSERT_TRUE(plod->addChild(tile.get()));
    EXPECT_TRUE(holds(live.get(), tile.get()));
    EXPECT_FALSE(plod->addChild(nullptr));
    plod->setFileName(1, "2/1/1.4.osgearth_engine_mp_tile");
    // Child 0, the tile, is drawn beyond 100 units and child 1, the paged children, within 100.
    plod->setRange(0, 100.0f, FLT_MAX);
    plod->setRange(1, 0.0f, 100.0f);

    // Children arrive, wait out their expiry, then go with their tiles to the dead registry.
    osg::ref_ptr<osg::Group> children = new osg::Group;
    std::vector<osg::ref_ptr<TileNode>> kids;
    for (unsigned q = 0; q < 4; ++q) {
        kids.push_back(texturedTile(key.createChildKey(q)));
        live->add(kids.back().get());
        children->addChild(kids.back().get());
    }
    ASSERT_TRUE(plod->addChild(children.get()));
    // Zero lets the paged children expire; the tile itself still does not, as checked further on.
    plod->setNumChildrenThatCannotBeExpired(0);
    plod->setTimeStamp(1, 10.0);
    plod->setFrameNumber(1, 100);
    osg::NodeList removed;
    // With time stamp 10 and frame 100, a child expires only when both limits pass it: at time 5
    // the stamp is not older, at frame 50 the frame is not older, at time 20 and frame 200 both
    // are.
    EXPECT_FALSE(plod->removeExpiredChildren(5.0, 200, removed)) << "not old enough in time";
    EXPECT_FALSE(plod->removeExpiredChildren(20.0, 50, removed)) << "not old enough in frames";
    EXPECT_TRUE(removed.empty());
    ASSERT_TRUE(plod->removeExpiredChildren(20.0, 200, removed));
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].get(), children.get());
    EXPECT_EQ(plod->getNumChildren(), 1u);
    // Only the child is removed; its range and file name stay so the pager can ask for it again.
    EXPECT_EQ(plod->getNumRanges(), 2u) << "the paged range stays for the next request";
    for (const auto& kid : kids) {
        EXPECT_FALSE(holds(live.get(), kid.get()));
        EXPECT_TRUE(holds(dead.get(), kid.get()));
    }
    EXPECT_FALSE(plod->removeExpiredChildren(1e9, ~0u, removed)) << "the tile itself never expires";

    // An invalid answer stops refinement for good, and adds nothing.
    osg::ref_ptr<TileNode> invalid = new InvalidTileNode(key.createChildKey(0));
    ASSERT_TRUE(plod->addChild(invalid.get()));
    EXPECT_EQ(plod->getNumChildren(), 1u);
    EXPECT_EQ(plod->getFileName(1), "");
    EXPECT_EQ(plod->getMinRange(0), 0.0f);
    EXPECT_EQ(plod->getMaxRange(0), FLT_MAX);
    EXPECT_EQ(plod->getMinRange(1), 0.0f);
    EXPECT_EQ(plod->getMaxRange(1), 0.0f);

    // The tile left in the paged node goes to the dead registry with it.
    plod = nullptr;
    EXPECT_FALSE(holds(live.get(), tile.get()));
    EXPECT_TRUE(holds(dead.get(), tile.get()));

    // Without registries nothing is registered or moved.
    osg::ref_ptr<TilePagedLOD> bare = new TilePagedLOD(4, nullptr, nullptr);
    EXPECT_TRUE(bare->addChild(texturedTile(key).get()));
    // The live registry was already empty here, and adding through the bare node leaves it empty.
    EXPECT_EQ(sizeOf(live.get()), 0u);
}

// A tile group replaces its four children only when the update is a TileGroup with exactly four;
// odd slots wrap their tile in a paged node, so the swap must reach inside it.
TEST(MPSceneNodes, TileGroupsSwapInWholeUpdatesOnly)
{
    ScopedEarthLog log;
    osg::ref_ptr<TileNodeRegistry> live = new TileNodeRegistry("live"), dead = new TileNodeRegistry("dead");
    const TileKey parent(3, 5, 2, geodetic());
    osg::ref_ptr<TileGroup> group = new TileGroup(parent, 1, live.get(), dead.get());
    // The group's name is the parent key's level, x and y joined by slashes.
    EXPECT_EQ(group->getName(), "3/5/2");
    std::vector<osg::ref_ptr<TileNode>> old;
    for (unsigned q = 0; q < 4; ++q) {
        old.push_back(texturedTile(parent.createChildKey(q)));
        if (q % 2) {
            osg::ref_ptr<TilePagedLOD> plod = new TilePagedLOD(1, live.get(), dead.get());
            plod->addChild(old.back().get());
            group->addChild(plod.get());
        } else {
            live->add(old.back().get());
            group->addChild(old.back().get());
        }
    }
    auto update = [&](unsigned n) {
        // Updates are built without registries; installing one must register the new tiles itself.
        osg::ref_ptr<TileGroup> fresh = new TileGroup(parent, 1, nullptr, nullptr);
        for (unsigned q = 0; q < n; ++q)
            fresh->addChild(texturedTile(parent.createChildKey(q)).get());
        return fresh;
    };

    struct Bad {
        osg::ref_ptr<osg::Node> update;
        const char* warning;
    };
    const Bad bad[] = {
        {new osg::Group, "[osgEarth]* [TileGroup] Internal error: update was not a TileGroup"},
        {update(3), "[osgEarth]* [TileGroup] Internal error: update did not have 4 children"},
    };
    // Each bad update only logs its warning; the checks after show that no old tile left the live
    // registry.
    for (const Bad& b : bad) {
        group->installUpdate(b.update.get());
        EXPECT_TRUE(log->has(b.warning)) << b.warning;
    }
    for (unsigned q = 0; q < 4; ++q)
        EXPECT_TRUE(holds(live.get(), old[q].get())) << "nothing swapped " << q;

    osg::ref_ptr<TileGroup> fresh = update(4);
    group->installUpdate(fresh.get());
    for (unsigned q = 0; q < 4; ++q) {
        auto* now = dynamic_cast<TileNode*>(group->getChild(q));
        // In odd slots the new tile sits inside the existing paged node rather than replacing it.
        if (auto* plod = dynamic_cast<TilePagedLOD*>(group->getChild(q)))
            now = dynamic_cast<TileNode*>(plod->getChild(0));
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(now, fresh->getChild(q));
        EXPECT_TRUE(holds(live.get(), now));
        // Each old tile ends in the dead registry while its replacement is live, and the group has
        // no update left pending.
        EXPECT_TRUE(holds(dead.get(), old[q].get()));
    }
    EXPECT_FALSE(group->hasPendingUpdate());
}

// Tiles built while a layer's tile could not be read yet are renewed once the time their
// sources gave has come, and only where they are drawn: a tile due in view starts its group's
// update; one not yet due, one never to be renewed and one out of view do not.
TEST(MPSceneNodes, TileGroupsRenewTheirTilesOnceDue)
{
    Window window;
    ASSERT_TRUE(window.ok());
    osgViewer::Viewer& viewer = window.viewer;

    using Clock = TileNode::Clock;
    // One shared moment so the due and not-yet-due times are fixed relative to each other.
    const Clock::time_point now = Clock::now();
    struct Case {
        const char* what;
        Clock::time_point renewAt;
        bool inView;
        bool renewed;
    };
    // time_point::max stands for a tile that is never to be renewed.
    const Case cases[] = {
        {"due, in view", now - std::chrono::seconds(1), true, true},
        {"not yet due", now + std::chrono::hours(1), true, false},
        {"never", Clock::time_point::max(), true, false},
        {"due, out of view", now - std::chrono::seconds(1), false, false},
    };
    osg::ref_ptr<TileNodeRegistry> live = new TileNodeRegistry("live"), dead = new TileNodeRegistry("dead");
    const TileKey parent(3, 5, 2, geodetic());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        osg::ref_ptr<TileGroup> group = new TileGroup(parent, 1, live.get(), dead.get());
        for (unsigned q = 0; q < 4; ++q) {
            osg::ref_ptr<TileNode> tile = texturedTile(parent.createChildKey(q), nullptr, new TileModel(0, MapInfo()));
            // A shift of 100 in x puts the tiles far outside the view's ±2 box, so they are not
            // drawn.
            tile->setMatrix(osg::Matrix::translate(c.inView ? 0.0 : 100.0, 0.0, 0.0));
            group->addChild(tile.get());
        }
        // The group is given the time its tiles are due for renewal.
        group->setRenewAt(c.renewAt);
        viewer.setSceneData(group.get());
        // The first frame finds a tile out of date, the next starts the update.
        viewer.frame();
        viewer.frame();
        EXPECT_EQ(group->hasPendingUpdate(), c.renewed);
    }
}
