#include "globe_drivers/engine_mp/MPTerrainEngineNode.h"

#include "globe_drivers/engine_mp/EngineRegistry.h"
#include "globe_drivers/engine_mp/TerrainState.h"
#include "globe_drivers/engine_mp/TileModel.h"
#include "globe_drivers/engine_mp/TileModelCompiler.h"
#include "globe_drivers/engine_mp/TilePagedLOD.h"

#include <osgEarth/ImageLayer>
#include <osgEarth/MapModelChange>
#include <osgEarth/Notify>
#include <osgEarth/Registry>

#include <osgDB/DatabasePager>
#include <osgUtil/CullVisitor>

#include <OpenThreads/ScopedLock>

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

}  // namespace

MPTerrainEngineNode::MPTerrainEngineNode() : _terrainOptions(ConfigOptions())
{
    _uid = Registry::instance()->createUID();
    _elevationCallback = new ElevationChangedCallback(this);
    // Update traversals follow which graphics context draws the terrain.
    setNumChildrenRequiringUpdateTraversal(getNumChildrenRequiringUpdateTraversal() + 1);
}

MPTerrainEngineNode::MPTerrainEngineNode(const MPTerrainEngineNode& rhs, const osg::CopyOp& copyop)
    : TerrainEngineNode(rhs, copyop), _terrainOptions(ConfigOptions())
{
    // A copy is not set up: no UID of its own, no callback, no map.
}

MPTerrainEngineNode::~MPTerrainEngineNode()
{
    if (_setUp)
        EngineRegistry::unregisterEngine(_uid);
    for (auto& observed : _watchedElevationLayers) {
        osg::ref_ptr<ElevationLayer> layer;
        if (observed.lock(layer))
            layer->removeCallback(_elevationCallback.get());
    }
    if (_mapCallback.valid()) {
        if (const Map* map = getMap())
            map->removeMapCallback(_mapCallback.get());
    }
}

osg::ref_ptr<MPTerrainEngineNode> MPTerrainEngineNode::findEngine(unsigned uid)
{
    osg::ref_ptr<TerrainEngineNode> engine = EngineRegistry::findEngine(uid);
    return dynamic_cast<MPTerrainEngineNode*>(engine.get());
}

const Profile* MPTerrainEngineNode::getTileProfile() const
{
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

    if (map && map->getProfile()) {
        handleMapInfo(map->getMapInfo());
        buildTerrain();
    }
    if (_terrain.valid()) {
        getTextureCompositor()->reserveTextureImageUnit(_primaryUnit);
        getTextureCompositor()->reserveTextureImageUnit(_secondaryUnit);
        invalidateFactories();
    }

    if (map) {
        _mapCallback = new MapCallbackProxy(this);
        map->addMapCallback(_mapCallback.get());

        _batchUpdateInProgress = true;
        ElevationLayerVector elevations;
        map->getElevationLayers(elevations);
        for (const auto& layer : elevations)
            handleElevationLayerAdded(layer.get());
        ImageLayerVector images;
        map->getImageLayers(images);
        for (const auto& layer : images)
            handleImageLayerAdded(layer.get());
        _batchUpdateInProgress = false;
    }

    getOrCreateStateSet()->getOrCreateUniform("oe_min_tile_range_factor", osg::Uniform::FLOAT)
        ->set(_terrainOptions.minTileRangeFactor().get());

    updateTerrainState();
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
    if (_tileModelFactory.valid())
        _tileModelFactory->getHeightFieldCache()->clear();

    _terrain = new TerrainNode(_deadTiles.get());
    addChild(_terrain.get());
    if (_terrainOptions.enableBlending().get())
        _terrain->getOrCreateStateSet()->setMode(GL_BLEND, osg::StateAttribute::ON);
    ++_terrainBuilds;
    invalidateFactories();

    KeyNodeFactory* factory = threadKeyNodeFactory();

    std::vector<TileKey> keys;
    if (const Profile* profile = getTileProfile())
        profile->getAllKeysAtLOD(_terrainOptions.firstLOD().get(), keys);
    OE_INFO << LC << "Creating " << keys.size() << " root keys.." << std::endl;

    osg::ref_ptr<TilePagedLOD> root = new TilePagedLOD(_uid, _liveTiles.get(), _deadTiles.get());
    _terrain->addChild(root.get());
    unsigned n = 0;
    for (const TileKey& key : keys) {
        osg::ref_ptr<osg::Node> node = factory ? factory->createQuad(key, true, nullptr) : nullptr;
        if (node.valid()) {
            root->addChild(node.get());
            root->setRange(n, 0.0f, FLT_MAX);
            root->setCenter(node->getBound().center());
            root->setNumChildrenThatCannotBeExpired(n + 1);
            ++n;
        } else {
            OE_WARN << LC << "Couldn't make tile for root key: " << key.str() << std::endl;
        }
    }

    _pagerRegistered = false;
    updateTerrainState();
}

KeyNodeFactory* MPTerrainEngineNode::threadKeyNodeFactory()
{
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

osg::Node* MPTerrainEngineNode::createTileNode(const TileKey& key, ProgressCallback* progress)
{
    if (getNumParents() == 0)
        return nullptr;
    OE_DEBUG << LC << "Create node for \"" << key.str() << "\"" << std::endl;
    osg::ref_ptr<KeyNodeFactory> factory = threadKeyNodeFactory();
    return factory->createQuad(key, true, progress);
}

osg::Node* MPTerrainEngineNode::createStandaloneTileNode(const TileKey& key, ProgressCallback* progress)
{
    if (getNumParents() == 0)
        return nullptr;
    OE_DEBUG << LC << "Create standalone node for \"" << key.str() << "\"" << std::endl;
    osg::ref_ptr<KeyNodeFactory> factory = threadKeyNodeFactory();
    return factory->createQuad(key, false, progress);
}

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
        if (context && context != _drawContext.get()) {
            if (_drawnBefore) {
                removeChild(_terrain.get());
                buildTerrain();
            }
            _drawContext = context;
            _drawnBefore = true;
        }
    }
    if (nv.getVisitorType() == osg::NodeVisitor::CULL_VISITOR && !_pagerRegistered) {
        OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_pagerMutex);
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
    if (_terrain.valid() && _terrain->getNumChildren() > 0)
        return _terrain->getBound();
    return TerrainEngineNode::computeBound();
}

void MPTerrainEngineNode::invalidateTerrainRegion(const GeoExtent& extent, unsigned minLevel, unsigned maxLevel)
{
    if (!_terrainOptions.incrementalUpdate().get() || !_liveTiles.valid())
        return;
    GeoExtent region = extent;
    const Map* map = getMap();
    if (map && region.getSRS() && map->getSRS() && !region.getSRS()->isEquivalentTo(map->getSRS()))
        region = region.transform(map->getSRS());
    _liveTiles->markDirty(region, minLevel, maxLevel);
}

void MPTerrainEngineNode::refreshTerrain()
{
    if (_batchUpdateInProgress) {
        _refreshPending = true;
        return;
    }
    if (!_terrainOptions.incrementalUpdate().get()) {
        if (_terrain.valid())
            removeChild(_terrain.get());
        buildTerrain();
    }
    _refreshPending = false;
}

void MPTerrainEngineNode::handleMapModelChange(const MapModelChange& change)
{
    switch (change.getAction()) {
    case MapModelChange::BEGIN_BATCH_UPDATE:
        _batchUpdateInProgress = true;
        return;
    case MapModelChange::END_BATCH_UPDATE:
        _batchUpdateInProgress = false;
        if (_refreshPending)
            refreshTerrain();
        if (_stateUpdatePending)
            updateTerrainState();
        return;
    default:
        break;
    }

    bool changed = false;
    Revision revision = 0;
    {
        OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_frameMutex);
        if (_updateFrame) {
            changed = _updateFrame->sync();
            revision = _updateFrame->getRevision();
        }
    }
    if (changed) {
        if (_liveTiles.valid())
            _liveTiles->applyMapRevision(revision, false);
        invalidateFactories();
    }
    if (!change.getLayer())
        return;
    if (change.getImageLayer())
        getTextureCompositor()->applyMapModelChange(change);

    switch (change.getAction()) {
    case MapModelChange::ADD_IMAGE_LAYER: handleImageLayerAdded(change.getImageLayer()); break;
    case MapModelChange::REMOVE_IMAGE_LAYER: handleImageLayerRemoved(change.getImageLayer()); break;
    case MapModelChange::MOVE_IMAGE_LAYER: updateTerrainState(); break;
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
        getTextureCompositor()->releaseTextureImageUnit(layer->shareImageUnit().get());
        layer->shareImageUnit().unset();
    }
    refreshTerrain();
}

void MPTerrainEngineNode::handleElevationLayerAdded(ElevationLayer* layer)
{
    if (layer) {
        layer->addCallback(_elevationCallback.get());
        _watchedElevationLayers.emplace_back(layer);
    }
    refreshTerrain();
}

void MPTerrainEngineNode::handleElevationLayerRemoved(ElevationLayer* layer)
{
    if (layer) {
        layer->removeCallback(_elevationCallback.get());
        for (auto it = _watchedElevationLayers.begin(); it != _watchedElevationLayers.end();) {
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
    if (_batchUpdateInProgress) {
        _stateUpdatePending = true;
        return;
    }
    // Without a terrain (a map without a profile) there is nothing to dress yet: the state is
    // built with the first terrain.
    if (!_terrain.valid()) {
        _stateUpdatePending = true;
        return;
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
                    osg::ref_ptr<ColorFilter> held = filter;
                    entry.filters.push_back({filter->getEntryPointFunctionName(),
                                             [held](osg::StateSet* ss) { held->install(ss); }});
                }
                layers.push_back(std::move(entry));
            }
        }
    }
    applyTerrainState(_terrain->getOrCreateStateSet(), _terrainOptions, _primaryUnit, _secondaryUnit, layers);
    _stateUpdatePending = false;
}

}  // namespace MPTerrainEngine
}  // namespace Drivers
}  // namespace osgEarth
