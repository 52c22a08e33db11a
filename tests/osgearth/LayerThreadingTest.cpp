/*
 * Runs osgEarth caches and lazily opened layer state from several threads at once: six threads
 * share an LRU cache, six tile builders read one procedural image source and one height source
 * through their own MapFrames, reader threads sync frames and add and remove callbacks while other
 * threads change the Map, and six threads ask a mask layer for its boundary. Each test starts its
 * workers with runThreads or plain std::thread and joins them all before it checks the atomic
 * counters, so every expectation runs after all work has finished.
 */
#include "support/ProceduralTileSource.h"

#include <osgEarth/Containers>
#include <osgEarth/ElevationLayer>
#include <osgEarth/ImageLayer>
#include <osgEarth/Map>
#include <osgEarth/MapFrame>
#include <osgEarth/MaskLayer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace osgEarth;

namespace {

// Every TileKey in these tests is built on this global geodetic profile.
const Profile* geodetic() { return Profile::create("global-geodetic"); }

// Starts count threads, each calling body with its own index from 0 to count-1, then joins them
// all; body is captured by reference, which holds only because every join happens before
// runThreads returns.
template <typename F>
void runThreads(int count, F&& body)
{
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) threads.emplace_back([&body, i] { body(i); });
    for (auto& t : threads) t.join();
}

TEST(LRUCacheThreaded, KeepsTheMostRecentEntriesUnderConcurrentUse)
{
    // 64 distinct keys go into a cache bounded at 32 entries, so eviction happens all the time
    // while other threads read.
    LRUCache<int, int> cache(true, 32);
    std::atomic<int> wrongValues{0};
    runThreads(6, [&](int id) {
        for (int i = 0; i < 2000; ++i) {
            // Example: thread 2 at i = 3 uses key (21 + 2) % 64 = 23; the stride 7 shares no
            // factor with 64, so each thread cycles through all 64 keys.
            const int key = (i * 7 + id) % 64;
            cache.insert(key, key * 3);
            LRUCache<int, int>::Record rec;
            // This reads a different key, which another thread may have inserted or evicted; a
            // miss is fine, and any hit must hold that key times 3, because every insert stores
            // key * 3.
            cache.get((key + 5) % 64, rec);
            if (rec.valid() && rec.value() != ((key + 5) % 64) * 3) ++wrongValues;
            // Setting the same bound again while other threads work runs setMaxSize under
            // contention without changing the bound checked below.
            if (i % 500 == 0) cache.setMaxSize(32);
        }
    });
    EXPECT_EQ(wrongValues, 0);
    EXPECT_LE(cache.size(), 32u);

    // Order of use decides what goes.
    LRUCache<int, int> small(true, 2);
    small.insert(1, 1);
    small.insert(2, 2);
    LRUCache<int, int>::Record rec;
    // Reading key 1 makes key 2 the least recently used, so the insert of 3 into this two-entry
    // cache evicts 2.
    small.get(1, rec);
    small.insert(3, 3);
    EXPECT_TRUE(small.has(1));
    EXPECT_FALSE(small.has(2));
    EXPECT_TRUE(small.has(3));
    small.erase(1);
    EXPECT_EQ(small.size(), 1u);
    small.clear();
    EXPECT_EQ(small.size(), 0u);
}

TEST(LayerThreaded, TileSourceOpensOnceWhileBuildersAskAtOnce)
{
    ProceduralTileSource::Settings s;
    s.color = ProceduralTileSource::solidColor(osg::Vec4ub(1, 2, 3, 255));
    s.height = ProceduralTileSource::flatHeight(10);
    // Two sources, so each layer's initialize count is checked on its own.
    osg::ref_ptr<ProceduralTileSource> imageSource = new ProceduralTileSource(s);
    osg::ref_ptr<ProceduralTileSource> heightSource = new ProceduralTileSource(s);
    osg::ref_ptr<Map> map = new Map();
    map->addImageLayer(new ImageLayer(ImageLayerOptions("img"), imageSource.get()));
    map->addElevationLayer(new ElevationLayer(ElevationLayerOptions("dem"), heightSource.get()));

    std::atomic<int> failures{0};
    runThreads(6, [&](int id) {
        // Each thread has its own MapFrame; frames are never shared between threads.
        MapFrame frame(map.get(), Map::TERRAIN_LAYERS);
        for (int i = 0; i < 20; ++i) {
            // x runs over 0..15 and y over 0..7 at level 3, so threads overlap on keys and ask for
            // the same tile at the same time; e.g. id 5, i 4 gives x (15 + 4) % 16 = 3, y 4.
            const TileKey key(3, (id * 3 + i) % 16, i % 8, geodetic());
            if (!frame.imageLayers()[0]->createImage(key).valid()) ++failures;
            osg::ref_ptr<osg::HeightField> hf;
            if (!frame.getHeightField(key, true, hf)) ++failures;
        }
    });
    EXPECT_EQ(failures, 0);
    // Six threads race on first use, yet each source is expected to be initialized exactly once.
    EXPECT_EQ(imageSource->initializeCalls(), 1);
    EXPECT_EQ(heightSource->initializeCalls(), 1);
    // 120 is 6 threads times 20 iterations, so every createImage call is expected to reach the
    // source.
    EXPECT_EQ(imageSource->imageRequests(), 120);
}

// Counts every map model change and, separately, the TOGGLE_ELEVATION_LAYER ones; the counters are
// atomic because notifications come from whichever thread changes the map.
class CountingCallback : public MapCallback
{
public:
    void onMapModelChanged(const MapModelChange& change) override
    {
        ++changes;
        if (change.getAction() == MapModelChange::TOGGLE_ELEVATION_LAYER) ++toggles;
    }
    std::atomic<int> changes{0};
    std::atomic<int> toggles{0};
};

TEST(MapThreaded, ChangesWhileFramesSyncAndCallbacksComeAndGo)
{
    osg::ref_ptr<Map> map = new Map();
    osg::ref_ptr<CountingCallback> counter = new CountingCallback;
    map->addMapCallback(counter.get());
    osg::ref_ptr<ElevationLayer> toggled = new ElevationLayer(ElevationLayerOptions("t"));
    map->addElevationLayer(toggled.get());

    std::atomic<bool> done{false};
    std::atomic<int> badFrames{0};
    // Three readers sync their frames until done is set, and each round also adds and removes a
    // short-lived callback, so the callback list changes while the writers' notifications run
    // through it.
    std::thread readers[3];
    for (auto& r : readers)
        r = std::thread([&] {
            MapFrame frame(map.get());
            while (!done) {
                frame.sync();
                // A frame's lists are its own copies: consistent whatever the writers do.
                for (const auto& layer : frame.imageLayers())
                    if (!layer.valid()) ++badFrames;
                osg::ref_ptr<CountingCallback> passing = new CountingCallback;
                map->addMapCallback(passing.get());
                map->removeMapCallback(passing.get());
            }
        });
    const int rounds = 200;
    std::thread toggler([&] {
        // The test expects one toggle notification for each of these setVisible calls.
        for (int i = 0; i < rounds; ++i) toggled->setVisible(i % 2 == 1);
    });
    // The main thread adds each layer, moves it to the front, then removes it, so only these
    // layers pass through the image list.
    for (int i = 0; i < rounds; ++i) {
        osg::ref_ptr<ImageLayer> layer = new ImageLayer(ImageLayerOptions("l"));
        map->addImageLayer(layer.get());
        map->moveImageLayer(layer.get(), 0);
        map->removeImageLayer(layer.get());
    }
    toggler.join();
    // Set only after both writers have finished, so the readers keep syncing through every change.
    done = true;
    for (auto& r : readers) r.join();

    EXPECT_EQ(badFrames, 0);
    EXPECT_EQ(counter->toggles, rounds);
    // One add of the elevation layer, then add, move (unless already first) and remove per round.
    EXPECT_GE(counter->changes, 1 + rounds + 2 * rounds);
    MapFrame last(map.get());
    // Every round removed its layer, so a fresh frame sees an empty image list.
    EXPECT_TRUE(last.imageLayers().empty());
}

TEST(MaskLayerThreaded, BoundaryMadeOnceForConcurrentTiles)
{
    // Counts its calls and returns a new three-point outline each time.
    class Square : public MaskSource
    {
    public:
        osg::Vec3dArray* createBoundary(const SpatialReference*, ProgressCallback*) override
        {
            ++calls;
            osg::Vec3dArray* a = new osg::Vec3dArray;
            a->push_back({0, 0, 0});
            a->push_back({1, 0, 0});
            a->push_back({1, 1, 0});
            return a;
        }
        std::atomic<int> calls{0};
    };
    osg::ref_ptr<Square> source = new Square;
    osg::ref_ptr<MaskLayer> layer = new MaskLayer(MaskLayerOptions("m"), source.get());
    std::vector<osg::Vec3dArray*> seen(6);
    // Each thread writes only its own slot of seen, so the vector needs no lock.
    runThreads(6, [&](int id) { seen[id] = layer->getOrCreateBoundary(1.0f, nullptr); });
    EXPECT_EQ(source->calls, 1);
    // Every thread must get the same array, the one made by the single createBoundary call.
    for (auto* b : seen) EXPECT_EQ(b, seen[0]);
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0]->size(), 3u);
}

}  // namespace
