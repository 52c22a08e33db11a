/*
 * Owns a map's layer lists: image, elevation, model, mask and the hglayer list. It tells
 * MapCallbacks of each change. Every add, remove or move runs under the write lock and bumps one
 * shared data-model revision. The change is then sent with that revision after the lock is
 * released. Readers copy a list and the revision under the read lock, and MapFrame uses that pair
 * to see whether its copy is stale. Adds are capped per kind by the current MapSettings. Elevation
 * layers also get a shared callback that turns their visibility changes into map notifications.
 */
#include <osgEarth/Map>

#include <osgEarth/MapSettings>
#include <osgEarth/Notify>

#include <algorithm>

namespace osgEarth {

namespace {

// Turns an elevation layer's visibility changes into map changes.
class ElevationToggle : public ElevationLayerCallback
{
public:
    // A weak reference, so the callback does not keep the map alive. Once the map is gone, changes
    // are ignored.
    explicit ElevationToggle(const Map* map) : _map(map) {}
    void onVisibleChanged(TerrainLayer* layer) override
    {
        osg::ref_ptr<const Map> map;
        if (_map.lock(map))
            map->notify(MapModelChange(MapModelChange::TOGGLE_ELEVATION_LAYER, map->getDataModelRevision(), layer));
    }

private:
    osg::observer_ptr<const Map> _map;
};

// Unknown or empty text falls back to bilinear.
ElevationInterpolation interpolationFrom(const std::string& text)
{
    if (text == "average") return INTERP_AVERAGE;
    if (text == "nearest") return INTERP_NEAREST;
    if (text == "triangulate") return INTERP_TRIANGULATE;
    return INTERP_BILINEAR;
}

}  // namespace

Map::Map() : Map(static_cast<const SpatialReference*>(nullptr))
{
}

Map::Map(const SpatialReference* srs)
{
    // Only a Mercator SRS gives a spherical-mercator profile. A null SRS or any other one gives
    // global-geodetic.
    _profile = Profile::create(srs && srs->isMercator() ? "spherical-mercator" : "global-geodetic");
    init();
}

Map::Map(const MapOptions& options) : _mapOptions(options)
{
    if (options.profile().isSet()) {
        const Config& conf = options.profile().value();
        // The profile is tried first from the config's value and then from its "name" child. If
        // both fail, a default is chosen from the coordinate system type.
        _profile = Profile::create(conf.value());
        if (!_profile.valid()) _profile = Profile::create(conf.value("name"));
    }
    if (!_profile.valid())
        _profile = Profile::create(isGeocentric() ? "global-geodetic" : "spherical-mercator");
    _interpolation = interpolationFrom(options.getConfig().value("elevation_interpolation"));
    init();
}

Map::~Map()
{
    // Detaches the visibility callback from layers that may outlive the map.
    for (const auto& layer : _elevationLayers) layer->removeCallback(_elevationToggle.get());
}

void Map::init()
{
    _srs = _profile->getSRS();
    // Runs after the profile is set, because the SRS is taken from it.
    _elevationToggle = new ElevationToggle(this);
}

template <typename V>
int Map::addLayer(V& layers, typename V::value_type::element_type* layer, Revision& revision, const char* kind)
{
    if (!layer)
        return -1;
    // A layer left out that nobody else holds goes with this reference.
    osg::ref_ptr<typename V::value_type::element_type> keep = layer;
    // The limit is read before the lock. Only "image" has its own limit, and every other kind
    // shares one.
    const unsigned most = getMapSettings().mostLayersOf(kind);
    bool report = false;
    size_t held = 0;
    {
        Threading::ScopedWriteLock lock(_mapDataMutex);
        // A layer that is already present is refused, and no revision is spent.
        if (std::find(layers.begin(), layers.end(), layer) != layers.end())
            return -1;
        held = layers.size();
        // Example: with a limit of 2 and two layers held, a third returns -1 and is not added.
        if (held < most) {
            layers.emplace_back(layer);
            revision = ++_dataModelRevision;
            return static_cast<int>(layers.size()) - 1;
        }
        // One flag serves all kinds. Only the first refusal of any kind is reported, and the
        // warning is logged after the lock is released.
        report = !_fullReported;
        _fullReported = true;
    }
    // Every image layer adds a texture and a draw to every tile, and every elevation or mask
    // layer is composed into every tile: past the bounds, the memory and time would go before
    // anything is drawn.
    if (report)
        OE_WARN << "[Map] The map holds " << held << " " << kind << " layers, the most a map takes ("
                << MapSettings::variableFor(kind) << "): " << kind << " layer \"" << layer->getName() << "\" and any "
                << kind << " layer added after it are left out" << std::endl;
    return -1;
}

template <typename V>
int Map::removeLayer(V& layers, typename V::value_type::element_type* layer, Revision& revision)
{
    if (!layer)
        return -1;
    Threading::ScopedWriteLock lock(_mapDataMutex);
    auto it = std::find(layers.begin(), layers.end(), layer);
    if (it == layers.end())
        return -1;
    // The old index is returned, so callbacks know which slot emptied.
    const int index = static_cast<int>(it - layers.begin());
    layers.erase(it);
    revision = ++_dataModelRevision;
    return index;
}

template <typename V>
bool Map::moveLayer(V& layers, typename V::value_type::element_type* layer, unsigned newIndex, int& oldIndex,
                    int& index, Revision& revision)
{
    if (!layer)
        return false;
    Threading::ScopedWriteLock lock(_mapDataMutex);
    auto it = std::find(layers.begin(), layers.end(), layer);
    if (it == layers.end())
        return false;
    oldIndex = static_cast<int>(it - layers.begin());
    // Targets past the end are clamped to the last slot. Example: with 3 layers, moving to 10
    // gives index 2. Moving to the current slot changes nothing and sends no notification.
    index = static_cast<int>(std::min<size_t>(newIndex, layers.size() - 1));
    if (index == oldIndex)
        return false;
    // Erasing drops the list's reference, so this one keeps the layer alive until it is inserted
    // again.
    osg::ref_ptr<typename V::value_type::element_type> keep = layer;
    layers.erase(it);
    layers.insert(layers.begin() + index, keep);
    revision = ++_dataModelRevision;
    return true;
}

template <typename V>
Revision Map::copyLayers(const V& layers, V& out) const
{
    Threading::ScopedReadLock lock(_mapDataMutex);
    // Copies the list and reads the revision under one lock, so the pair always matches.
    out = layers;
    return _dataModelRevision;
}

void Map::addImageLayer(ImageLayer* layer)
{
    Revision revision = 0;
    const int index = addLayer(_imageLayers, layer, revision, "image");
    if (index >= 0)
        notify(MapModelChange(MapModelChange::ADD_IMAGE_LAYER, revision, layer, index));
}

void Map::addElevationLayer(ElevationLayer* layer)
{
    Revision revision = 0;
    const int index = addLayer(_elevationLayers, layer, revision, "elevation");
    if (index < 0)
        return;
    // Attached only after a successful add, so refused layers never report toggles.
    layer->addCallback(_elevationToggle.get());
    notify(MapModelChange(MapModelChange::ADD_ELEVATION_LAYER, revision, layer, index));
}

void Map::addModelLayer(ModelLayer* layer)
{
    Revision revision = 0;
    const int index = addLayer(_modelLayers, layer, revision, "model");
    if (index >= 0)
        notify(MapModelChange(MapModelChange::ADD_MODEL_LAYER, revision, layer, index));
}

void Map::addTerrainMaskLayer(MaskLayer* layer)
{
    Revision revision = 0;
    const int index = addLayer(_terrainMaskLayers, layer, revision, "mask");
    if (index >= 0)
        notify(MapModelChange(MapModelChange::ADD_MASK_LAYER, revision, layer, index));
}

void Map::addHgLayer(HgLayer* layer)
{
    Revision revision = 0;
    // hglayer adds bump the revision but send no notification.
    addLayer(_hgLayers, layer, revision, "hglayer");
}

void Map::removeImageLayer(ImageLayer* layer)
{
    // Holds the layer across notify, in case the list held its last reference.
    osg::ref_ptr<ImageLayer> keep = layer;
    Revision revision = 0;
    const int index = removeLayer(_imageLayers, layer, revision);
    if (index >= 0)
        notify(MapModelChange(MapModelChange::REMOVE_IMAGE_LAYER, revision, layer, index));
}

void Map::removeElevationLayer(ElevationLayer* layer)
{
    osg::ref_ptr<ElevationLayer> keep = layer;
    Revision revision = 0;
    const int index = removeLayer(_elevationLayers, layer, revision);
    if (index < 0)
        return;
    layer->removeCallback(_elevationToggle.get());
    notify(MapModelChange(MapModelChange::REMOVE_ELEVATION_LAYER, revision, layer, index));
}

void Map::removeModelLayer(ModelLayer* layer)
{
    osg::ref_ptr<ModelLayer> keep = layer;
    Revision revision = 0;
    const int index = removeLayer(_modelLayers, layer, revision);
    if (index >= 0)
        notify(MapModelChange(MapModelChange::REMOVE_MODEL_LAYER, revision, layer, index));
}

void Map::removeTerrainMaskLayer(MaskLayer* layer)
{
    osg::ref_ptr<MaskLayer> keep = layer;
    Revision revision = 0;
    const int index = removeLayer(_terrainMaskLayers, layer, revision);
    if (index >= 0)
        notify(MapModelChange(MapModelChange::REMOVE_MASK_LAYER, revision, layer, index));
}

void Map::moveImageLayer(ImageLayer* layer, unsigned newIndex)
{
    int oldIndex = -1, index = -1;
    Revision revision = 0;
    if (moveLayer(_imageLayers, layer, newIndex, oldIndex, index, revision))
        notify(MapModelChange(MapModelChange::MOVE_IMAGE_LAYER, revision, layer, oldIndex, index));
}

void Map::moveElevationLayer(ElevationLayer* layer, unsigned newIndex)
{
    int oldIndex = -1, index = -1;
    Revision revision = 0;
    if (moveLayer(_elevationLayers, layer, newIndex, oldIndex, index, revision))
        notify(MapModelChange(MapModelChange::MOVE_ELEVATION_LAYER, revision, layer, oldIndex, index));
}

void Map::beginUpdate()
{
    notify(MapModelChange(MapModelChange::BEGIN_BATCH_UPDATE, getDataModelRevision()));
}

void Map::endUpdate()
{
    notify(MapModelChange(MapModelChange::END_BATCH_UPDATE, getDataModelRevision()));
}

// Duplicates are not checked, so a callback added twice is called twice. Removal erases every
// copy.
MapCallback* Map::addMapCallback(MapCallback* callback) const
{
    if (callback) {
        std::lock_guard<std::mutex> lock(_callbackMutex);
        _callbacks.emplace_back(callback);
    }
    return callback;
}

void Map::removeMapCallback(MapCallback* callback) const
{
    std::lock_guard<std::mutex> lock(_callbackMutex);
    _callbacks.erase(std::remove(_callbacks.begin(), _callbacks.end(), callback), _callbacks.end());
}

void Map::notify(const MapModelChange& change) const
{
    // Callbacks run on a copy taken outside the lock, so a callback may add or remove callbacks
    // while being called.
    MapCallbackList callbacks;
    {
        std::lock_guard<std::mutex> lock(_callbackMutex);
        callbacks = _callbacks;
    }
    for (const auto& cb : callbacks) cb->onMapModelChanged(change);
}

Revision Map::getImageLayers(ImageLayerVector& out) const
{
    return copyLayers(_imageLayers, out);
}

Revision Map::getElevationLayers(ElevationLayerVector& out) const
{
    return copyLayers(_elevationLayers, out);
}

Revision Map::getModelLayers(ModelLayerVector& out) const
{
    return copyLayers(_modelLayers, out);
}

Revision Map::getTerrainMaskLayers(MaskLayerVector& out) const
{
    return copyLayers(_terrainMaskLayers, out);
}

Revision Map::getHgLayers(HgLayerVector& out) const
{
    return copyLayers(_hgLayers, out);
}

Revision Map::copyParts(unsigned parts, ImageLayerVector& images, ElevationLayerVector& elevations,
                        ModelLayerVector& models, MaskLayerVector& masks) const
{
    // Lists not selected in parts are emptied, not left as they were.
    Threading::ScopedReadLock lock(_mapDataMutex);
    images = (parts & IMAGE_LAYERS) ? _imageLayers : ImageLayerVector();
    elevations = (parts & ELEVATION_LAYERS) ? _elevationLayers : ElevationLayerVector();
    models = (parts & MODEL_LAYERS) ? _modelLayers : ModelLayerVector();
    masks = (parts & MASK_LAYERS) ? _terrainMaskLayers : MaskLayerVector();
    return _dataModelRevision;
}

Revision Map::getDataModelRevision() const
{
    Threading::ScopedReadLock lock(_mapDataMutex);
    return _dataModelRevision;
}

MapInfo::MapInfo(const Map* map)
{
    // A null map leaves every field at its default.
    if (!map)
        return;
    _profile = map->getProfile();
    _geocentric = map->isGeocentric();
    _cube = map->getMapOptions().coordSysType() == MapOptions::CSTYPE_GEOCENTRIC_CUBE;
    _interpolation = map->getElevationInterpolation();
}

void MapCallback::onMapModelChanged(const MapModelChange& change)
{
    // Negative indices, meaning unset, are passed to handlers as 0.
    const unsigned first = change.getFirstIndex() < 0 ? 0u : unsigned(change.getFirstIndex());
    const unsigned second = change.getSecondIndex() < 0 ? 0u : unsigned(change.getSecondIndex());
    switch (change.getAction()) {
    case MapModelChange::BEGIN_BATCH_UPDATE: onBeginUpdate(); break;
    case MapModelChange::END_BATCH_UPDATE: onEndUpdate(); break;
    case MapModelChange::ADD_IMAGE_LAYER: onImageLayerAdded(change.getImageLayer(), first); break;
    case MapModelChange::REMOVE_IMAGE_LAYER: onImageLayerRemoved(change.getImageLayer(), first); break;
    case MapModelChange::MOVE_IMAGE_LAYER: onImageLayerMoved(change.getImageLayer(), first, second); break;
    case MapModelChange::ADD_ELEVATION_LAYER: onElevationLayerAdded(change.getElevationLayer(), first); break;
    case MapModelChange::REMOVE_ELEVATION_LAYER: onElevationLayerRemoved(change.getElevationLayer(), first); break;
    case MapModelChange::MOVE_ELEVATION_LAYER:
        onElevationLayerMoved(change.getElevationLayer(), first, second);
        break;
    case MapModelChange::TOGGLE_ELEVATION_LAYER: onElevationLayerToggled(change.getElevationLayer()); break;
    case MapModelChange::ADD_MODEL_LAYER: onModelLayerAdded(change.getModelLayer(), first); break;
    case MapModelChange::REMOVE_MODEL_LAYER: onModelLayerRemoved(change.getModelLayer()); break;
    case MapModelChange::ADD_MASK_LAYER: onMaskLayerAdded(change.getMaskLayer()); break;
    case MapModelChange::REMOVE_MASK_LAYER: onMaskLayerRemoved(change.getMaskLayer()); break;
    default: break;
    }
}

}  // namespace osgEarth
