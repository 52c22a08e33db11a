// The tile registries: replacement by key, removal of the registered node only, revisions and
// dirty marks; and the same registries under several builder threads with a culling reader.

#include "globe_drivers/engine_mp/TileModel.h"
#include "globe_drivers/engine_mp/TileNodeRegistry.h"

#include <gtest/gtest.h>

#include <osgEarth/Profile>

#include <atomic>
#include <thread>
#include <vector>

using namespace osgEarth;
using namespace osgEarth::Drivers::MPTerrainEngine;

namespace {

const Profile* geodetic() { return Profile::create("global-geodetic"); }

TileNode* tile(unsigned lod, unsigned x, unsigned y, int revision = 0)
{
    return new TileNode(TileKey(lod, x, y, geodetic()), new TileModel(revision, MapInfo()));
}

}  // namespace

TEST(TileNodeRegistry, AddReplaceRemoveMove)
{
    osg::ref_ptr<TileNodeRegistry> live = new TileNodeRegistry("live");
    osg::ref_ptr<TileNodeRegistry> dead = new TileNodeRegistry("dead");
    EXPECT_TRUE(live->empty());
    live->add(nullptr);
    live->remove(nullptr);
    live->move(nullptr, dead.get());
    EXPECT_TRUE(live->empty());

    osg::ref_ptr<TileNode> first = tile(2, 1, 1), second = tile(2, 1, 1);
    EXPECT_EQ(first->getName(), "2/1/1");
    live->add(first.get());
    live->add(second.get());  // replaces the first under the key
    osg::ref_ptr<TileNode> found;
    ASSERT_TRUE(live->get(first->getKey(), found));
    EXPECT_EQ(found.get(), second.get());

    // Removing the replaced tile leaves its successor registered.
    live->remove(first.get());
    ASSERT_TRUE(live->get(first->getKey(), found));
    EXPECT_EQ(found.get(), second.get());

    live->move(second.get(), dead.get());
    EXPECT_TRUE(live->empty());
    EXPECT_FALSE(dead->empty());
    osg::ref_ptr<TileNode> untouched = first;
    EXPECT_FALSE(live->get(second->getKey(), untouched));
    EXPECT_EQ(untouched.get(), first.get());

    struct Count : TileNodeRegistry::Operation {
        size_t n = 0;
        void operator()(TileNodeRegistry::TileNodeMap& tiles) override { n = tiles.size(), tiles.clear(); }
    } count;
    dead->runOperation(count);
    EXPECT_EQ(count.n, 1u);
    EXPECT_TRUE(dead->empty());

    osg::ref_ptr<InvalidTileNode> invalid = new InvalidTileNode(TileKey(3, 0, 0, geodetic()));
    EXPECT_FALSE(invalid->isValid());
    EXPECT_TRUE(first->isValid());
    EXPECT_EQ(invalid->getTileModel(), nullptr);
}

TEST(TileNodeRegistry, RevisionsAndDirtyMarks)
{
    osg::ref_ptr<TileNodeRegistry> live = new TileNodeRegistry("live");
    osg::ref_ptr<TileNode> a = tile(1, 0, 0, 4), b = tile(1, 3, 1, 4), deep = tile(5, 0, 0, 4);
    EXPECT_EQ(a->getMapRevision(), 4);  // the model's revision until a registry says otherwise
    for (TileNode* t : {a.get(), b.get(), deep.get()})
        live->add(t);

    live->applyMapRevision(7, false);  // revisioning off: nothing happens
    EXPECT_EQ(live->getMapRevision(), -1);
    EXPECT_EQ(a->getMapRevision(), 4);

    live->enableRevisioning(true);
    live->applyMapRevision(7, false);
    for (TileNode* t : {a.get(), b.get(), deep.get()}) {
        EXPECT_EQ(t->getMapRevision(), 7);
        EXPECT_FALSE(t->isDirty());
    }
    osg::ref_ptr<TileNode> later = tile(1, 1, 0, 3);
    live->add(later.get());
    EXPECT_EQ(later->getMapRevision(), 7);

    // Dirty marks by extent and level: the west half of the world at levels 0..2.
    live->markDirty(GeoExtent(geodetic()->getSRS(), -180, -90, -1, 90), 0, 2);
    EXPECT_TRUE(a->isDirty());
    EXPECT_FALSE(b->isDirty());      // east
    EXPECT_FALSE(deep->isDirty());   // level 5
    EXPECT_TRUE(later->isDirty());   // 1/1/0 spans -90..0: meets -180..-1
    live->applyMapRevision(7, true);
    EXPECT_TRUE(b->isDirty() && deep->isDirty() && later->isDirty());
}

// A region marks the tiles it overlaps, not those that only share an edge or a corner with it.
TEST(TileNodeRegistry, DirtyMarksNeedMoreThanASharedEdge)
{
    // Level 2 tiles are 45 degrees square; 2/4/1 spans 0..45 east, 0..45 north.
    struct Case {
        const char* what;
        double west, south, east, north;
        bool dirty;
    };
    const Case cases[] = {
        {"inside", 10, 10, 20, 20, true},
        {"over the west edge", -5, 10, 5, 20, true},
        {"the whole tile", 0, 0, 45, 45, true},
        {"west edge only", -10, 10, 0, 20, false},
        {"north edge only", 10, 45, 20, 60, false},
        {"south-west corner only", -10, -10, 0, 0, false},
        {"north-east corner only", 45, 45, 60, 60, false},
        {"elsewhere", 100, 10, 120, 20, false},
    };
    for (const Case& c : cases) {
        osg::ref_ptr<TileNodeRegistry> live = new TileNodeRegistry("live");
        osg::ref_ptr<TileNode> t = tile(2, 4, 1, 1);
        live->add(t.get());
        live->markDirty(GeoExtent(geodetic()->getSRS(), c.west, c.south, c.east, c.north), 0, 5);
        EXPECT_EQ(t->isDirty(), c.dirty) << c.what;
    }
}

// Builder threads add, replace, move and look up tiles while a culling thread reads every
// tile's flags and the registries' emptiness; revisions and dirty marks come from a third side.
TEST(TileNodeRegistry, ThreadedBuildersAndReaders)
{
    osg::ref_ptr<TileNodeRegistry> live = new TileNodeRegistry("live");
    osg::ref_ptr<TileNodeRegistry> dead = new TileNodeRegistry("dead");
    live->enableRevisioning(true);
    const int builders = 4, rounds = 300;
    std::atomic<bool> stop{false};
    std::atomic<int> seen{0};

    std::vector<std::thread> threads;
    for (int t = 0; t < builders; ++t)
        threads.emplace_back([&, t] {
            for (int r = 0; r < rounds; ++r) {
                osg::ref_ptr<TileNode> node = tile(4, unsigned((r * 7 + t) % 32), unsigned(r % 16), r);
                live->add(node.get());
                osg::ref_ptr<TileNode> got;
                if (live->get(node->getKey(), got))
                    seen += got->getKey() == node->getKey() ? 1 : 0;
                if (r % 3 == 0)
                    live->move(node.get(), dead.get());
            }
        });
    threads.emplace_back([&] {
        int revision = 0;
        while (!stop) {
            ++revision;
            live->applyMapRevision(revision, revision % 5 == 0);
            live->markDirty(GeoExtent(geodetic()->getSRS(), 0, 0, 90, 45), 3, 5);
            struct Release : TileNodeRegistry::Operation {
                void operator()(TileNodeRegistry::TileNodeMap& tiles) override { tiles.clear(); }
            } release;
            if (!dead->empty())
                dead->runOperation(release);
            // Builders must get the lock too when cores are few.
            std::this_thread::yield();
        }
    });
    threads.emplace_back([&] {
        while (!stop) {
            struct Read : TileNodeRegistry::Operation {
                int flags = 0;
                void operator()(TileNodeRegistry::TileNodeMap& tiles) override
                {
                    for (auto& [key, node] : tiles)
                        flags += node->isDirty() + node->getMapRevision() + node->isOutOfDate();
                }
            } read;
            live->runOperation(read);
            (void)live->empty();
            std::this_thread::yield();
        }
    });
    for (int t = 0; t < builders; ++t)
        threads[size_t(t)].join();
    stop = true;
    for (size_t t = size_t(builders); t < threads.size(); ++t)
        threads[t].join();
    EXPECT_EQ(seen.load(), builders * rounds);
    EXPECT_FALSE(live->empty());
}
