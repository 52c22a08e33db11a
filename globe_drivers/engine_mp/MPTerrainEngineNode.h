#pragma once

#include "globe_drivers/engine_mp/KeyNodeFactory.h"
#include "globe_drivers/engine_mp/MPTerrainEngineOptions.h"
#include "globe_drivers/engine_mp/TerrainNode.h"
#include "globe_drivers/engine_mp/TileNodeRegistry.h"
#include "globe_drivers/engine_mp/TileReadSupport.h"

#include <osgEarth/ElevationLayer>
#include <osgEarth/MapCallback>
#include <osgEarth/MapFrame>
#include <osgEarth/TerrainEngineNode>

#include <osg/GraphicsContext>
#include <osg/observer_ptr>

#include <OpenThreads/Mutex>
#include <OpenThreads/Thread>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace osgEarth {
namespace Drivers {
namespace MPTerrainEngine {

// The "mp" terrain engine: builds the terrain's root tiles, serves every further level through
// tile pseudo-files read on the pager's threads, and follows the map's layer changes.
class MPTerrainEngineNode : public TerrainEngineNode
{
public:
    MPTerrainEngineNode();
    MPTerrainEngineNode(const MPTerrainEngineNode& rhs, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);

    osg::Object* cloneType() const override { return new MPTerrainEngineNode(); }
    osg::Object* clone(const osg::CopyOp& copyop) const override { return new MPTerrainEngineNode(*this, copyop); }
    bool isSameKindAs(const osg::Object* obj) const override
    {
        return dynamic_cast<const MPTerrainEngineNode*>(obj) != nullptr;
    }
    const char* libraryName() const override { return "osgEarth"; }
    const char* className() const override { return "MPTerrainEngineNode"; }
    void accept(osg::NodeVisitor& nv) override
    {
        if (nv.validNodeMask(*this)) {
            nv.pushOntoNodePath(this);
            nv.apply(*this);
            nv.popFromNodePath();
        }
    }

    void traverse(osg::NodeVisitor& nv) override;
    osg::BoundingSphere computeBound() const override;

    const TerrainOptions& getTerrainOptions() const override { return _terrainOptions; }
    const MPTerrainEngineOptions& getMPOptions() const { return _terrainOptions; }

    void invalidateTerrainRegion(const GeoExtent& extent, unsigned minLevel, unsigned maxLevel) override;
    void preInitialize(const Map* map, const TerrainOptions& options) override;
    void postInitialize(const Map* map, const TerrainOptions& options) override;

    // One tile group's fresh copy: the calling thread's factory, without child set-up.
    virtual osg::Node* createStandaloneNode(const TileKey& key);
    // The terrain's shared state: program, blend, depth and layer uniform defaults.
    virtual void updateTerrainState();

    // The four children of the key (null when there are none, the engine left the scene or it
    // was shut down).
    osg::Node* createTileNode(const TileKey& key, ProgressCallback* progress);
    osg::Node* createStandaloneTileNode(const TileKey& key, ProgressCallback* progress);

    unsigned getUID() const { return _uid; }
    // The profile of the map, as tile names are read against it.
    const Profile* getTileProfile() const;
    TerrainNode* getTerrainNode() const { return _terrain.get(); }
    TileNodeRegistry* getLiveTiles() const { return _liveTiles.get(); }
    TileNodeRegistry* getDeadTiles() const { return _deadTiles.get(); }
    int getPrimaryUnit() const { return _primaryUnit; }
    int getSecondaryUnit() const { return _secondaryUnit; }
    TileRetryPolicy& getRetryPolicy() { return _retryPolicy; }
    // Whether the key is one of the root keys (at the first level of detail), which the pager
    // pages in first and which never expire.
    bool isRootKey(const TileKey& key) const { return key.getLOD() <= _terrainOptions.firstLOD().get(); }
    // How many times the terrain was built (for those who follow rebuilds).
    unsigned getTerrainBuildCount() const { return _terrainBuilds; }

    // The live engine registered under the UID, held for the caller.
    static osg::ref_ptr<MPTerrainEngineNode> findEngine(unsigned uid);

    // A tile read follows its request here while it runs, so that shutdown can cancel it:
    // beginTileRead is false (and nothing is to be built) once the engine is shut down;
    // endTileRead follows every beginTileRead that was true. Any thread.
    bool beginTileRead(ProgressCallback* progress);
    void endTileRead(ProgressCallback* progress);
    // Cancels every tile read in flight; later reads build nothing. Any thread.
    void shutdown() override;
    bool isShutDown() const;

    // The calling thread's key-node factory, made (again) when missing or outdated.
    KeyNodeFactory* threadKeyNodeFactory();

    // Map callbacks land here, on the thread that changed the map or the layer; what they change
    // of the scene is done in the next update traversal.
    void handleMapInfo(const MapInfo& info);
    void handleMapModelChange(const MapModelChange& change);

protected:
    ~MPTerrainEngineNode() override;

private:
    class ElevationChangedCallback;

    void buildTerrain();
    void setBatchUpdate(bool inProgress);
    // Asks for a rebuild (outside incremental mode) in the next update traversal; any thread.
    void refreshTerrain();
    // Asks for a terrain state update in the next update traversal; any thread.
    void queueTerrainStateUpdate();
    // The update traversal's share: the rebuild or state update asked for since the last one.
    void applyQueuedChanges();
    void handleImageLayerAdded(ImageLayer* layer);
    void handleImageLayerRemoved(ImageLayer* layer);
    void handleElevationLayerAdded(ElevationLayer* layer);
    void handleElevationLayerRemoved(ElevationLayer* layer);
    void invalidateFactories() { ++_factoryGeneration; }

    MPTerrainEngineOptions _terrainOptions;
    unsigned _uid = 0;
    bool _setUp = false;
    osg::ref_ptr<TerrainNode> _terrain;
    osg::ref_ptr<ElevationChangedCallback> _elevationCallback;
    // Elevation layers the callback was added to, so it leaves every one before the engine goes.
    std::vector<osg::observer_ptr<ElevationLayer>> _watchedElevationLayers;
    std::mutex _watchedMutex;

    // The engine's view of the map, written by the thread that changes the map and read by the
    // pager threads that build factories: every use holds _frameMutex.
    std::unique_ptr<MapFrame> _updateFrame;
    mutable OpenThreads::Mutex _frameMutex;

    osg::ref_ptr<TileNodeRegistry> _liveTiles;
    osg::ref_ptr<TileNodeRegistry> _deadTiles;
    osg::ref_ptr<TileModelFactory> _tileModelFactory;
    osg::ref_ptr<MapCallback> _mapCallback;

    struct ThreadFactory {
        osg::ref_ptr<KeyNodeFactory> factory;
        unsigned generation = 0;
    };
    std::map<size_t, ThreadFactory> _threadFactories;
    OpenThreads::Mutex _threadFactoriesMutex;
    // Moves whenever what a factory bakes in (units, masks, terrain) may have changed.
    std::atomic<unsigned> _factoryGeneration{1};

    int _primaryUnit = 0;
    int _secondaryUnit = 1;
    // Layer changes arrive on any thread; the scene changes they ask for wait for the update
    // traversal. The mutex guards the batch flags and the queued work.
    mutable std::mutex _changeMutex;
    bool _batchUpdateInProgress = false;
    bool _refreshPending = false;
    bool _stateUpdatePending = false;
    bool _rebuildQueued = false;
    bool _stateUpdateQueued = false;
    std::atomic<bool> _pagerRegistered{false};
    OpenThreads::Mutex _pagerMutex;
    // The graphics context the terrain was last drawn in (update traversal only).
    osg::observer_ptr<osg::GraphicsContext> _drawContext;
    bool _drawnBefore = false;
    std::atomic<unsigned> _terrainBuilds{0};

    TileRetryPolicy _retryPolicy;

    // The requests of the tile reads in flight (each held by its read) and whether the engine
    // was shut down, under one lock.
    mutable std::mutex _readsMutex;
    std::multiset<ProgressCallback*> _readsInFlight;
    bool _shutDown = false;
};

}  // namespace MPTerrainEngine
}  // namespace Drivers
}  // namespace osgEarth
