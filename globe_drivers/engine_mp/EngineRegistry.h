#pragma once

#include <osgEarth/TerrainEngineNode>

#include <osg/observer_ptr>
#include <osg/ref_ptr>

namespace osgEarth {
namespace Drivers {
namespace MPTerrainEngine {

// The process-wide map from engine UID to engine that every tile read consults. It observes the
// engines (an engine that is gone is never found) and, with its lock, is made on first use and
// never destroyed, so pager threads still reading at process exit find a live lock.
namespace EngineRegistry {

// Registers the engine under its UID; a later registration under the same UID replaces it.
void registerEngine(unsigned uid, TerrainEngineNode* engine);
// Forgets the UID, if registered.
void unregisterEngine(unsigned uid);
// The live engine under the UID, held for the caller; null when none or gone.
osg::ref_ptr<TerrainEngineNode> findEngine(unsigned uid);

}  // namespace EngineRegistry

}  // namespace MPTerrainEngine
}  // namespace Drivers
}  // namespace osgEarth
