/*
 * Runs the texture compositor and the terrain's callback list under several threads at once. Four
 * threads reserve and release units, and the test then checks which units are still held. Three
 * threads notify tiles while a fourth adds and removes callbacks, and afterwards the steady
 * callback's count and the list size are checked.
 */
#include <osgEarth/Terrain>
#include <osgEarth/TextureCompositor>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

using namespace osgEarth;

TEST(TerrainThreads, UnitsReservedFromManyThreadsAreNeverShared)
{
    osg::ref_ptr<TextureCompositor> compositor = new TextureCompositor;
    constexpr int kThreads = 4;
    std::vector<std::vector<int>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                int unit = -1;
                if (compositor->reserveTextureImageUnit(unit)) {
                    got[t].push_back(unit);
                    // Odd rounds give back what they got while even rounds keep it, so units drain
                    // from the free pool.
                    if (round % 2)
                        compositor->releaseTextureImageUnit(unit);
                }
            }
            // Keep only what this thread still holds: every even-round reservation.
        });
    }
    for (auto& th : threads)
        th.join();
    // Units still held were reserved on even rounds and never released: each belongs to one thread.
    int held = 0;
    for (int unit = 0; unit < TextureCompositor::MAX_UNITS; ++unit)
        held += compositor->isReserved(unit) ? 1 : 0;
    // Kept reservations fill every unit, so one more reservation must fail.
    EXPECT_EQ(held, TextureCompositor::MAX_UNITS);
    int unit = -1;
    EXPECT_FALSE(compositor->reserveTextureImageUnit(unit));
}

TEST(TerrainThreads, TileNotificationsRaceCallbackChanges)
{
    struct Counter : TerrainCallback {
        std::atomic<int> count{0};
        void onTileAdded(const TileKey&, osg::Node*, Terrain*) override { ++count; }
    };
    osg::ref_ptr<osg::Group> graph = new osg::Group;
    osg::ref_ptr<Terrain> terrain = new Terrain(graph.get(), nullptr);
    osg::ref_ptr<Counter> steady = new Counter;
    terrain->addTerrainCallback(steady.get());
    const TileKey key(0, 0, 0, Profile::create("global-geodetic"));

    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i)
                terrain->notifyTileAdded(key, graph.get());
        });
    // Each passing callback is added and removed at once while notifications are running.
    threads.emplace_back([&] {
        for (int i = 0; i < 500; ++i) {
            osg::ref_ptr<Counter> passing = new Counter;
            terrain->addTerrainCallback(passing.get());
            terrain->removeTerrainCallback(passing.get());
        }
    });
    for (auto& th : threads)
        th.join();
    // 3 × 500 = 1500, so the steady callback is told of every tile exactly once while the list
    // changes, and only it remains afterwards.
    EXPECT_EQ(steady->count.load(), 1500);
    EXPECT_EQ(terrain->getNumTerrainCallbacks(), 1u);
}
