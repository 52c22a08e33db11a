/*
 * Runs the MP terrain engine. It turns the map into paged root tiles, builds tiles on the pager's
 * threads through per-thread factories, and follows map changes. Map and layer notifications
 * arrive through callbacks that hold the engine only by observer. They set flags under
 * _changeMutex, and the update traversal acts on them by rebuilding the terrain or its state set.
 * During a batch update the flags wait as pending until the batch ends. Tile reads register their
 * progress callbacks so shutdown can cancel them. A UID lookup finds the engine only after
 * postInitialize has registered it.
 */
#include "globe_drivers/engine_mp/MPTerrainEngineNode.h"

#include "globe_drivers/engine_mp/EngineRegistry.h"
#include "globe_drivers/engine_mp/TerrainState.h"
#include "globe_drivers/engine_mp/TileFileNames.h"
#include "globe_drivers/engine_mp/TileModel.h"
#include "globe_drivers/engine_mp/TileModelCompiler.h"
#include "globe_drivers/engine_mp/TilePagedLOD.h"

#include <osgEarth/GeoData>
#include <osgEarth/ImageLayer>
#include <osgEarth/MapModelChange>
#include <osgEarth/Notify>
#include <osgEarth/Registry>

#include <osgDB/DatabasePager>
#include <osgUtil/CullVisitor>

#include <OpenThreads/ScopedLock>

#include <algorithm>
#include <cfloat>
#include <thread>

#define LC "[MPTerrainEngineNode] "

namespace osgEarth {
namespace Drivers {
namespace MPTerrainEngine {

// Refreshes the terrain when an elevation layer is shown or hidden. It observes its engine, so a
// notification that races the engine's end finds nothing to do.
class MPTerrainEngineNode::ElevationChangedCallback : public ElevationLayerCallback
{
public:
    explicit ElevationChangedCallback(MPTerrainEngineNode* engine) : _engine(engine) {}
    void onVisibleChanged(TerrainLayer*) override
    {
        // The engine is locked for the call, so it cannot be destroyed while it refreshes.
        osg::ref_ptr<MPTerrainEngineNode> engine;
        if (_engine.lock(engine))
            engine->refreshTerrain();
    }

private:
    osg::observer_ptr<MPTerrainEngineNode> _engine;
};

namespace {

// Forwards map notifications to the engine while it lives.
class MapCallbackProxy : public MapCallback
{
public:
    explicit MapCallbackProxy(MPTerrainEngineNode* engine) : _engine(engine) {}
    void onMapInfoEstablished(const MapInfo& info) override
    {
        osg::ref_ptr<MPTerrainEngineNode> engine;
        if (_engine.lock(engine))
            engine->handleMapInfo(info);
    }
    void onMapModelChanged(const MapModelChange& change) override
    {
        osg::ref_ptr<MPTerrainEngineNode> engine;
        if (_engine.lock(engine))
            engine->handleMapModelChange(change);
    }

private:
    osg::observer_ptr<MPTerrainEngineNode> _engine;
};

// A sphere around the key's ground: its extent sampled at sea level, with room for the highest
// mountains.
osg::BoundingSphere groundBound(const TileKey& key)
{
    // The extent is sampled on a 9 × 9 grid: with steps = 8 that is 81 points at height 0.
    const GeoExtent extent = key.getExtent();
    const int steps = 8;
    std::vector<osg::Vec3d> points;
    osg::Vec3d centre;
    for (int i = 0; i <= steps; ++i)
        for (int j = 0; j <= steps; ++j) {
            osg::Vec3d world;
            GeoPoint(extent.getSRS(), extent.xMin() + extent.width() * i / steps,
                     extent.yMin() + extent.height() * j / steps, 0.0, ALTMODE_ABSOLUTE)
                .toWorld(world);
            points.push_back(world);
            centre += world;
        }
    // The centre is the mean of the points, and the radius is the largest distance from it plus
    // 9000 world units.
    centre /= double(points.size());
    double radius = 0.0;
    for (const osg::Vec3d& p : points)
        radius = std::max(radius, (p - centre).length());
    return osg::BoundingSphere(centre, radius + 9000.0);
}

}  // namespace

MPTerrainEngineNode::MPTerrainEngineNode() : _terrainOptions(ConfigOptions())
{
    // The UID is what the tile pseudo-file names carry and what EngineRegistry looks the engine up
    // by.
    _uid = Registry::instance()->createUID();
    _elevationCallback = new ElevationChangedCallback(this);
    // Update traversals follow which graphics context draws the terrain, and make the changes
    // that layers asked for.
    setNumChildrenRequiringUpdateTraversal(getNumChildrenRequiringUpdateTraversal() + 1);
}

MPTerrainEngineNode::MPTerrainEngineNode(const MPTerrainEngineNode& rhs, const osg::CopyOp& copyop)
    : TerrainEngineNode(rhs, copyop), _terrainOptions(ConfigOptions())
{
    // A copy is not set up: no UID of its own, no callback, no map.
}

// Only an engine that completed postInitialize was registered, so only such an engine unregisters.
MPTerrainEngineNode::~MPTerrainEngineNode()
{
    if (_setUp)
        EngineRegistry::unregisterEngine(_uid);
    std::vector<osg::observer_ptr<ElevationLayer>> watched;
    {
        std::lock_guard<std::mutex> lock(_watchedMutex);
        // The list is taken out under the lock, and the callbacks are removed outside it. Layers
        // that are already gone fail the observer lock and are skipped.
        watched.swap(_watchedElevationLayers);
    }
    for (auto& observed : watched) {
        osg::ref_ptr<ElevationLayer> layer;
        if (observed.lock(layer))
            layer->removeCallback(_elevationCallback.get());
    }
    if (_mapCallback.valid()) {
        if (const Map* map = getMap())
            map->removeMapCallback(_mapCallback.get());
    }
}

// Null when the UID is unregistered or belongs to an engine of another kind.
osg::ref_ptr<MPTerrainEngineNode> MPTerrainEngineNode::findEngine(unsigned uid)
{
    osg::ref_ptr<TerrainEngineNode> engine = EngineRegistry::findEngine(uid);
    return dynamic_cast<MPTerrainEngineNode*>(engine.get());
}

const Profile* MPTerrainEngineNode::getTileProfile() const
{
    // Null before postInitialize creates the update frame.
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_frameMutex);
    return _updateFrame ? _updateFrame->getProfile() : nullptr;
}

void MPTerrainEngineNode::preInitialize(const Map* map, const TerrainOptions& options)
{
    TerrainEngineNode::preInitialize(map, options);
    // The engine draws its layers itself.
    getTextureCompositor()->setTechnique(nullptr);
}

void MPTerrainEngineNode::postInitialize(const Map* map, const TerrainOptions& options)
{
    TerrainEngineNode::postInitialize(map, options);
    {
        OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_frameMutex);
        // The frame must exist before the live-tile registry takes its revision below.
        _updateFrame.reset(new MapFrame(map, Map::TERRAIN_LAYERS | Map::MASK_LAYERS, "mp-update"));
    }
    _terrainOptions.merge(options);

    _liveTiles = new TileNodeRegistry("live");
    _liveTiles->enableRevisioning(_terrainOptions.incrementalUpdate().get());
    _liveTiles->applyMapRevision(_updateFrame->getRevision(), false);
    if (_terrainOptions.quickReleaseGLObjects().get())
        _deadTiles = new TileNodeRegistry("dead");

    _tileModelFactory = new TileModelFactory(_liveTiles.get(), _terrainOptions);
    _tileModelFactory->setSharedObject(getSharedObject());

    // Without a map profile no terrain is built. updateTerrainState then only marks itself
    // pending.
    if (map && map->getProfile()) {
        handleMapInfo(map->getMapInfo());
        buildTerrain();
    }
    if (_terrain.valid()) {
        // The two tile units are reserved only once a terrain exists.
        getTextureCompositor()->reserveTextureImageUnit(_primaryUnit);
        getTextureCompositor()->reserveTextureImageUnit(_secondaryUnit);
        invalidateFactories();
    }

    if (map) {
        _mapCallback = new MapCallbackProxy(this);
        map->addMapCallback(_mapCallback.get());

        // While the batch flag is set, adding the existing layers only records pending refreshes
        // and state updates; none is applied one by one here.
        setBatchUpdate(true);
        ElevationLayerVector elevations;
        map->getElevationLayers(elevations);
        for (const auto& layer : elevations)
            handleElevationLayerAdded(layer.get());
        ImageLayerVector images;
        map->getImageLayers(images);
        for (const auto& layer : images)
            handleImageLayerAdded(layer.get());
        setBatchUpdate(false);
    }

    getOrCreateStateSet()->getOrCreateUniform("oe_min_tile_range_factor", osg::Uniform::FLOAT)
        ->set(_terrainOptions.minTileRangeFactor().get());

    updateTerrainState();
    // From here on, tile reads can find this engine by its UID.
    _setUp = true;
    EngineRegistry::registerEngine(_uid, this);
    dirtyBound();

    OE_INFO << LC << "Edge normalization is " << (_terrainOptions.normalizeEdges().get() ? "ON" : "OFF")
            << std::endl;
}

void MPTerrainEngineNode::handleMapInfo(const MapInfo& info)
{
    OE_INFO << LC << "Sample ratio = " << _terrainOptions.heightFieldSampleRatio().get() << std::endl;
}

void MPTerrainEngineNode::buildTerrain()
{
    // Cached height fields from a previous terrain are not reused.
    if (_tileModelFactory.valid())
        _tileModelFactory->getHeightFieldCache()->clear();

    // The caller removes any old terrain. This adds a new one beside whatever is still attached.
    _terrain = new TerrainNode(_deadTiles.get());
    addChild(_terrain.get());
    if (_terrainOptions.enableBlending().get())
        _terrain->getOrCreateStateSet()->setMode(GL_BLEND, osg::StateAttribute::ON);
    ++_terrainBuilds;
    // Factories built for the old terrain are replaced on each thread's next request.
    invalidateFactories();

    std::vector<TileKey> keys;
    if (const Profile* profile = getTileProfile())
        profile->getAllKeysAtLOD(_terrainOptions.firstLOD().get(), keys);
    OE_INFO << LC << "Creating " << keys.size() << " root keys.." << std::endl;

    // A map without image or elevation layers makes no tiles at any key.
    bool hasLayers = false;
    {
        OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_frameMutex);
        // Checked under the frame lock because handleMapModelChange syncs this frame from other
        // threads.
        hasLayers = _updateFrame && (!_updateFrame->imageLayers().empty() || !_updateFrame->elevationLayers().empty());
    }
    if (!hasLayers) {
        for (const TileKey& key : keys)
            OE_WARN << LC << "Couldn't make tile for root key: " << key.str() << std::endl;
        keys.clear();
    }

    // The root tiles are paged like every finer level: the pager reads each root key's four tiles
    // on its threads, several at once, and the globe shows them as they arrive. They are always
    // in range and never expire.
    for (const TileKey& key : keys) {
        osg::ref_ptr<TilePagedLOD> root = new TilePagedLOD(_uid, _liveTiles.get(), _deadTiles.get());
        root->setFileName(0, makeTileFileName(key, _uid, false));
        // A range of 0 to FLT_MAX keeps each root in range at any distance.
        root->setRange(0, 0.0f, FLT_MAX);
        root->setNumChildrenThatCannotBeExpired(1);
        root->setDatabaseOptions(makeTileDatabaseOptions().get());
        // Until its tiles arrive the key's ground stands for them, so the terrain has a bound
        // (views are homed on it) and is culled like the tiles will be.
        root->setCenterMode(osg::LOD::UNION_OF_BOUNDING_SPHERE_AND_USER_DEFINED);
        const osg::BoundingSphere ground = groundBound(key);
        root->setCenter(ground.center());
        root->setRadius(ground.radius());
        _terrain->addChild(root.get());
    }

    // The new PagedLODs are handed to the pager on the next cull traversal.
    _pagerRegistered = false;
    updateTerrainState();
}

KeyNodeFactory* MPTerrainEngineNode::threadKeyNodeFactory()
{
    // Entries are keyed by a hash of the calling thread's ID. Each thread reuses its factory until
    // the factory generation changes.
    const size_t id = std::hash<std::thread::id>()(std::this_thread::get_id());
    const unsigned generation = _factoryGeneration.load();

    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_threadFactoriesMutex);
    ThreadFactory& entry = _threadFactories[id];
    if (!entry.factory.valid() || entry.generation != generation) {
        const Map* map = getMap();
        MaskLayerVector masks;
        bool optimize = true;
        {
            OpenThreads::ScopedLock<OpenThreads::Mutex> frameLock(_frameMutex);
            if (_updateFrame) {
                masks = _updateFrame->terrainMaskLayers();
                // Optimization is off when elevation is interpolated by triangulation.
                optimize = _updateFrame->getMapInfo().getElevationInterpolation() != INTERP_TRIANGULATE;
            }
        }
        osg::ref_ptr<TileModelCompiler> compiler =
            new TileModelCompiler(masks, _primaryUnit, optimize, _terrainOptions);
        compiler->setSharedObject(getSharedObject());
        osg::ref_ptr<SingleKeyNodeFactory> factory = new SingleKeyNodeFactory(
            map, _tileModelFactory.get(), compiler.get(), _liveTiles.get(), _deadTiles.get(), _terrainOptions, _uid);
        factory->setSharedObject(getSharedObject());
        entry.factory = factory;
        entry.generation = generation;
    }
    return entry.factory.get();
}

bool MPTerrainEngineNode::beginTileRead(ProgressCallback* progress)
{
    std::lock_guard<std::mutex> lock(_readsMutex);
    // A read that starts after shutdown is refused. A null progress callback is admitted but not
    // tracked.
    if (_shutDown)
        return false;
    if (progress)
        _readsInFlight.insert(progress);
    return true;
}

void MPTerrainEngineNode::endTileRead(ProgressCallback* progress)
{
    std::lock_guard<std::mutex> lock(_readsMutex);
    const auto it = _readsInFlight.find(progress);
    // Removes one entry for the callback. An unknown callback is ignored.
    if (it != _readsInFlight.end())
        _readsInFlight.erase(it);
}

void MPTerrainEngineNode::shutdown()
{
    std::lock_guard<std::mutex> lock(_readsMutex);
    if (!_shutDown)
        OE_DEBUG << LC << "Engine " << _uid << " shut down with " << _readsInFlight.size() << " tile reads in flight"
                 << std::endl;
    // Every read still in flight is cancelled. Later reads are refused by beginTileRead.
    _shutDown = true;
    for (ProgressCallback* progress : _readsInFlight)
        progress->cancel();
}

bool MPTerrainEngineNode::isShutDown() const
{
    std::lock_guard<std::mutex> lock(_readsMutex);
    return _shutDown;
}

osg::Node* MPTerrainEngineNode::createTileNode(const TileKey& key, ProgressCallback* progress)
{
    // An engine with no parent, or one that was shut down, builds nothing and returns null.
    if (getNumParents() == 0 || isShutDown())
        return nullptr;
    OE_DEBUG << LC << "Create node for \"" << key.str() << "\"" << std::endl;
    osg::ref_ptr<KeyNodeFactory> factory = threadKeyNodeFactory();
    osg::Node* node = factory->createQuad(key, true, progress);
    // A root key whose sources said "not yet" is asked for again: no fault to report.
    if (!node && key.getLOD() == _terrainOptions.firstLOD().get() && !_retryPolicy.holds(key) &&
        !(progress && (progress->isCanceled() || progress->needsRetry())))
        OE_WARN << LC << "Couldn't make tile for root key: " << key.str() << std::endl;
    return node;
}

osg::Node* MPTerrainEngineNode::createStandaloneTileNode(const TileKey& key, ProgressCallback* progress)
{
    if (getNumParents() == 0 || isShutDown())
        return nullptr;
    OE_DEBUG << LC << "Create standalone node for \"" << key.str() << "\"" << std::endl;
    osg::ref_ptr<KeyNodeFactory> factory = threadKeyNodeFactory();
    return factory->createQuad(key, false, progress);
}

// No shutdown check and no progress callback. Each thread uses the same per-thread factory as the
// tile reads.
osg::Node* MPTerrainEngineNode::createStandaloneNode(const TileKey& key)
{
    osg::ref_ptr<KeyNodeFactory> factory = threadKeyNodeFactory();
    return factory->createQuad(key, false, nullptr);
}

void MPTerrainEngineNode::traverse(osg::NodeVisitor& nv)
{
    // Tile textures drop their images once uploaded, so a terrain that comes to be drawn in
    // another graphics context (the plug-in's globe after a window re-attach) cannot make them
    // there: it is built anew for that context.
    if (nv.getVisitorType() == osg::NodeVisitor::UPDATE_VISITOR && _terrain.valid()) {
        osg::Camera* camera = findCameraAbove(this);
        osg::GraphicsContext* context = camera ? camera->getGraphicsContext() : nullptr;
        // The first context is only recorded. Each later change of context queues a rebuild, which
        // the applyQueuedChanges call below carries out in this same traversal.
        if (context && context != _drawContext.get()) {
            if (_drawnBefore) {
                std::lock_guard<std::mutex> lock(_changeMutex);
                _rebuildQueued = true;
            }
            _drawContext = context;
            _drawnBefore = true;
        }
    }
    if (nv.getVisitorType() == osg::NodeVisitor::UPDATE_VISITOR)
        applyQueuedChanges();
    if (nv.getVisitorType() == osg::NodeVisitor::CULL_VISITOR && !_pagerRegistered) {
        OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_pagerMutex);
        // Checked again under the lock so that each terrain's PagedLODs are registered once.
        if (!_pagerRegistered && _terrain.valid()) {
            if (auto* pager = dynamic_cast<osgDB::DatabasePager*>(nv.getDatabaseRequestHandler())) {
                pager->registerPagedLODs(_terrain.get(), 0);
                _pagerRegistered = true;
            }
        }
    }
    TerrainEngineNode::traverse(nv);
}

osg::BoundingSphere MPTerrainEngineNode::computeBound() const
{
    // Before any tile arrives, the root PagedLODs' ground spheres give the terrain a bound.
    if (_terrain.valid() && _terrain->getNumChildren() > 0)
        return _terrain->getBound();
    return TerrainEngineNode::computeBound();
}

void MPTerrainEngineNode::invalidateTerrainRegion(const GeoExtent& extent, unsigned minLevel, unsigned maxLevel)
{
    // Dirty marking applies only with incremental update on and a live-tile registry.
    if (!_terrainOptions.incrementalUpdate().get() || !_liveTiles.valid())
        return;
    GeoExtent region = extent;
    const Map* map = getMap();
    // The region is moved into the map's SRS when the two SRSs differ.
    if (map && region.getSRS() && map->getSRS() && !region.getSRS()->isEquivalentTo(map->getSRS()))
        region = region.transform(map->getSRS());
    _liveTiles->markDirty(region, minLevel, maxLevel);
}

void MPTerrainEngineNode::setBatchUpdate(bool inProgress)
{
    std::lock_guard<std::mutex> lock(_changeMutex);
    _batchUpdateInProgress = inProgress;
}

void MPTerrainEngineNode::refreshTerrain()
{
    std::lock_guard<std::mutex> lock(_changeMutex);
    // Inside a batch the request is only remembered, and END_BATCH_UPDATE replays it.
    if (_batchUpdateInProgress) {
        _refreshPending = true;
        return;
    }
    // With incremental update on, nothing is queued here: map revisions reach the live tiles
    // instead.
    if (!_terrainOptions.incrementalUpdate().get())
        _rebuildQueued = true;
    _refreshPending = false;
}

void MPTerrainEngineNode::queueTerrainStateUpdate()
{
    std::lock_guard<std::mutex> lock(_changeMutex);
    if (_batchUpdateInProgress)
        _stateUpdatePending = true;
    else
        _stateUpdateQueued = true;
}

void MPTerrainEngineNode::applyQueuedChanges()
{
    bool rebuild = false, stateUpdate = false;
    {
        std::lock_guard<std::mutex> lock(_changeMutex);
        // The flags are taken and cleared under the lock, and the work is done outside it. A
        // rebuild makes a separate state update unnecessary.
        std::swap(rebuild, _rebuildQueued);
        std::swap(stateUpdate, _stateUpdateQueued);
    }
    if (rebuild) {
        if (_terrain.valid())
            removeChild(_terrain.get());
        buildTerrain();  // which updates the state too
    } else if (stateUpdate) {
        updateTerrainState();
    }
}

void MPTerrainEngineNode::handleMapModelChange(const MapModelChange& change)
{
    switch (change.getAction()) {
    case MapModelChange::BEGIN_BATCH_UPDATE:
        setBatchUpdate(true);
        return;
    case MapModelChange::END_BATCH_UPDATE: {
        bool refresh = false, stateUpdate = false;
        {
            std::lock_guard<std::mutex> lock(_changeMutex);
            // The batch is closed first, so the replayed requests below take effect instead of
            // being deferred again.
            _batchUpdateInProgress = false;
            std::swap(refresh, _refreshPending);
            std::swap(stateUpdate, _stateUpdatePending);
        }
        if (refresh)
            refreshTerrain();
        if (stateUpdate)
            queueTerrainStateUpdate();
        return;
    }
    default:
        break;
    }

    bool changed = false;
    Revision revision = 0;
    {
        OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_frameMutex);
        if (_updateFrame) {
            // A sync that changed the frame passes the new revision to the live tiles and
            // invalidates the per-thread factories.
            changed = _updateFrame->sync();
            revision = _updateFrame->getRevision();
        }
    }
    if (changed) {
        if (_liveTiles.valid())
            _liveTiles->applyMapRevision(revision, false);
        invalidateFactories();
    }
    // A change without a layer needs nothing beyond the frame sync.
    if (!change.getLayer())
        return;
    if (change.getImageLayer())
        getTextureCompositor()->applyMapModelChange(change);

    switch (change.getAction()) {
    case MapModelChange::ADD_IMAGE_LAYER: handleImageLayerAdded(change.getImageLayer()); break;
    case MapModelChange::REMOVE_IMAGE_LAYER: handleImageLayerRemoved(change.getImageLayer()); break;
    case MapModelChange::MOVE_IMAGE_LAYER: queueTerrainStateUpdate(); break;
    case MapModelChange::ADD_ELEVATION_LAYER: handleElevationLayerAdded(change.getElevationLayer()); break;
    case MapModelChange::REMOVE_ELEVATION_LAYER: handleElevationLayerRemoved(change.getElevationLayer()); break;
    case MapModelChange::MOVE_ELEVATION_LAYER:
    case MapModelChange::TOGGLE_ELEVATION_LAYER: refreshTerrain(); break;
    default: break;
    }
}

void MPTerrainEngineNode::handleImageLayerAdded(ImageLayer* layer)
{
    if (layer && layer->isShared() && !layer->shareImageUnit().isSet()) {
        int unit = -1;
        // A shared layer gets an image unit of its own. When none is free the unit stays unset,
        // and MPGeometry then binds the layer on no shared unit.
        if (getTextureCompositor()->reserveTextureImageUnit(unit)) {
            layer->shareImageUnit() = unit;
            OE_INFO << LC << "Image unit " << unit << " assigned to shared layer " << layer->getName() << std::endl;
        } else {
            OE_WARN << LC << "Insufficient GPU image units to share layer " << layer->getName() << std::endl;
        }
    }
    refreshTerrain();
}

void MPTerrainEngineNode::handleImageLayerRemoved(ImageLayer* layer)
{
    if (layer && layer->isShared() && layer->shareImageUnit().isSet()) {
        // The reserved unit is returned and unset, so the layer gets a new one if it is added
        // again.
        getTextureCompositor()->releaseTextureImageUnit(layer->shareImageUnit().get());
        layer->shareImageUnit().unset();
    }
    refreshTerrain();
}

void MPTerrainEngineNode::handleElevationLayerAdded(ElevationLayer* layer)
{
    if (layer) {
        layer->addCallback(_elevationCallback.get());
        std::lock_guard<std::mutex> lock(_watchedMutex);
        _watchedElevationLayers.emplace_back(layer);
    }
    refreshTerrain();
}

void MPTerrainEngineNode::handleElevationLayerRemoved(ElevationLayer* layer)
{
    if (layer) {
        layer->removeCallback(_elevationCallback.get());
        std::lock_guard<std::mutex> lock(_watchedMutex);
        for (auto it = _watchedElevationLayers.begin(); it != _watchedElevationLayers.end();) {
            // Expired observers are pruned along with the removed layer.
            if (it->get() == layer || !it->valid())
                it = _watchedElevationLayers.erase(it);
            else
                ++it;
        }
    }
    refreshTerrain();
}

void MPTerrainEngineNode::updateTerrainState()
{
    {
        std::lock_guard<std::mutex> lock(_changeMutex);
        // Without a terrain (a map without a profile) there is nothing to dress yet: the state is
        // built with the first terrain.
        if (_batchUpdateInProgress || !_terrain.valid()) {
            _stateUpdatePending = true;
            return;
        }
    }
    std::vector<TerrainLayerFilters> layers;
    {
        OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_frameMutex);
        if (_updateFrame) {
            for (const auto& layer : _updateFrame->imageLayers()) {
                TerrainLayerFilters entry;
                entry.uid = static_cast<int>(layer->getUID());
                entry.enabled = layer->getEnabled();
                for (const auto& filter : layer->getColorFilters()) {
                    // Each filter is held by reference so the install step still works after the
                    // frame lock is released.
                    osg::ref_ptr<ColorFilter> held = filter;
                    entry.filters.push_back({filter->getEntryPointFunctionName(),
                                             [held](osg::StateSet* ss) { held->install(ss); }});
                }
                layers.push_back(std::move(entry));
            }
        }
    }
    // The snapshot gathered under the frame lock is applied without that lock held.
    applyTerrainState(_terrain->getOrCreateStateSet(), _terrainOptions, _primaryUnit, _secondaryUnit, layers);
    std::lock_guard<std::mutex> lock(_changeMutex);
    _stateUpdatePending = false;
}

}  // namespace MPTerrainEngine
}  // namespace Drivers
}  // namespace osgEarth
