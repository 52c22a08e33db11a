/*
 * Keeps the registry as one map under a read-write lock: registering and unregistering take the
 * write lock, while lookups share the read lock and turn the observed entry into a strong
 * reference before the lock is released.
 */
#include "globe_drivers/engine_mp/EngineRegistry.h"

#include <osgEarth/Notify>
#include <osgEarth/ThreadingUtils>

#include <map>

namespace osgEarth {
namespace Drivers {
namespace MPTerrainEngine {

namespace {

struct Engines {
    Threading::ReadWriteMutex mutex;
    std::map<unsigned, osg::observer_ptr<TerrainEngineNode>> byUID;
};

// Made on first use and kept to the very end of the process (never destroyed).
Engines& engines()
{
    static Engines* const instance = new Engines;
    return *instance;
}

}  // namespace

void EngineRegistry::registerEngine(unsigned uid, TerrainEngineNode* engine)
{
    Engines& e = engines();
    Threading::ScopedWriteLock lock(e.mutex);
    // Overwrites any entry already under the UID; the observer takes no reference, so the engine's
    // life is not extended.
    e.byUID[uid] = engine;
    OE_DEBUG << "[MPTerrainEngineNode] Registered engine " << uid << std::endl;
}

void EngineRegistry::unregisterEngine(unsigned uid)
{
    Engines& e = engines();
    Threading::ScopedWriteLock lock(e.mutex);
    if (e.byUID.erase(uid))
        OE_DEBUG << "[MPTerrainEngineNode] Unregistered engine " << uid << std::endl;
}

osg::ref_ptr<TerrainEngineNode> EngineRegistry::findEngine(unsigned uid)
{
    Engines& e = engines();
    Threading::ScopedReadLock lock(e.mutex);
    osg::ref_ptr<TerrainEngineNode> engine;
    auto it = e.byUID.find(uid);
    if (it != e.byUID.end())
        it->second.lock(engine);
    return engine;
}

}  // namespace MPTerrainEngine
}  // namespace Drivers
}  // namespace osgEarth
