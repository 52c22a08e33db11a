#pragma once

#include "globe_drivers/engine_mp/TileNode.h"

#include <osgEarth/GeoData>
#include <osgEarth/ThreadingUtils>
#include <osgEarth/TileKey>

#include <osg/Referenced>
#include <osg/ref_ptr>

#include <atomic>
#include <map>
#include <string>

namespace osgEarth {
namespace Drivers {
namespace MPTerrainEngine {

// The engine's record of its tile nodes by key: "live" for tiles in the scene, "dead" for tiles
// whose GL objects still have to be released. Guarded by a readers-writer lock.
class TileNodeRegistry : public osg::Referenced
{
public:
    typedef std::map<TileKey, osg::ref_ptr<TileNode>> TileNodeMap;

    // Runs under the registry's write lock.
    struct Operation
    {
        virtual ~Operation() = default;
        virtual void operator()(TileNodeMap& tiles) = 0;
    };

    explicit TileNodeRegistry(const std::string& name);

    const std::string& getName() const { return _name; }

    void enableRevisioning(bool value) { _revisioningEnabled = value; }
    bool isRevisioningEnabled() const { return _revisioningEnabled; }
    int getMapRevision() const { return _mapRevision; }

    // Adopts the map revision for every registered tile; marks every tile dirty when asked.
    void applyMapRevision(int revision, bool markDirty);
    // Marks dirty the tiles of the levels in [minLevel, maxLevel] whose extent meets `extent`.
    void markDirty(const GeoExtent& extent, unsigned minLevel, unsigned maxLevel);

    void add(TileNode* tile);
    // Removes the tile if it is the one registered under its key.
    void remove(TileNode* tile);
    void move(TileNode* tile, TileNodeRegistry* destination);
    bool get(const TileKey& key, osg::ref_ptr<TileNode>& out_tile);
    void runOperation(Operation& op);

    // Without the lock: a hint for skipping an empty registry.
    bool empty() const { return _count.load() == 0; }

protected:
    ~TileNodeRegistry() override;

private:
    std::atomic<bool> _revisioningEnabled{false};
    std::atomic<int> _mapRevision{-1};
    std::string _name;
    TileNodeMap _tiles;
    Threading::ReadWriteMutex _lock;
    std::atomic<size_t> _count{0};
};

}  // namespace MPTerrainEngine
}  // namespace Drivers
}  // namespace osgEarth
