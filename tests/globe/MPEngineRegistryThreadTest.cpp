/*
 * Checks that EngineRegistry finds engines by UID only while they are registered and still alive.
 * The first test drops one engine without unregistering it and unregisters another twice. The
 * second test has three reader threads look up a steady engine and a churning one while the main
 * thread keeps registering and dropping engines under one UID. The atomic done flag stops the
 * readers, and missedSteady counts wrong lookups of the steady engine.
 */
#include "globe_drivers/engine_mp/EngineRegistry.h"

#include <gtest/gtest.h>

#include <osgEarth/Registry>

#include <atomic>
#include <thread>
#include <vector>

using namespace osgEarth;
using namespace osgEarth::Drivers::MPTerrainEngine;

namespace {
class Engine : public TerrainEngineNode
{
};
}  // namespace

TEST(MPEngineRegistry, EnginesAreFoundByUIDOnlyWhileRegisteredAndAlive)
{
    const unsigned a = Registry::instance()->createUID(), b = Registry::instance()->createUID();
    // Each ref_ptr is the only reference, so resetting it destroys that engine.
    osg::ref_ptr<Engine> first = new Engine, second = new Engine;
    EngineRegistry::registerEngine(a, first.get());
    EngineRegistry::registerEngine(b, second.get());
    EXPECT_EQ(EngineRegistry::findEngine(a).get(), first.get());
    EXPECT_EQ(EngineRegistry::findEngine(b).get(), second.get());

    // With its last reference gone, a lookup must yield null rather than a dangling pointer.
    first = nullptr;  // gone without unregistering
    EXPECT_EQ(EngineRegistry::findEngine(a).get(), nullptr);
    EXPECT_EQ(EngineRegistry::findEngine(b).get(), second.get()) << "the other engine stays readable";

    EngineRegistry::unregisterEngine(b);
    // A second unregister of the same UID must be harmless.
    EngineRegistry::unregisterEngine(b);
    EXPECT_EQ(EngineRegistry::findEngine(b).get(), nullptr);
    EngineRegistry::unregisterEngine(a);
}

TEST(MPEngineRegistry, ReadersRaceEnginesComingAndGoing)
{
    const unsigned steadyUID = Registry::instance()->createUID();
    osg::ref_ptr<Engine> steady = new Engine;
    EngineRegistry::registerEngine(steadyUID, steady.get());
    const unsigned churnUID = Registry::instance()->createUID();

    std::atomic<bool> done{false};
    std::atomic<int> missedSteady{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            while (!done) {
                // The steady engine stays registered the whole time, so any other answer counts as
                // a miss.
                if (EngineRegistry::findEngine(steadyUID).get() != steady.get())
                    ++missedSteady;
                // The churning engine may be found or not, but a found one is alive while held.
                osg::ref_ptr<TerrainEngineNode> found = EngineRegistry::findEngine(churnUID);
                if (found.valid())
                    (void)found->getNumChildren();
            }
        });
    for (int i = 0; i < 300; ++i) {
        osg::ref_ptr<Engine> engine = new Engine;
        EngineRegistry::registerEngine(churnUID, engine.get());
        // Odd rounds unregister before release and even rounds release while registered, so
        // readers meet both ways an engine leaves.
        if (i % 2)
            EngineRegistry::unregisterEngine(churnUID);
        engine = nullptr;
    }
    done = true;
    for (auto& r : readers)
        r.join();
    EXPECT_EQ(missedSteady.load(), 0);
    // The last round (i = 299, odd) unregistered and released its engine.
    EXPECT_EQ(EngineRegistry::findEngine(churnUID).get(), nullptr);
    EngineRegistry::unregisterEngine(steadyUID);
    EngineRegistry::unregisterEngine(churnUID);
}
