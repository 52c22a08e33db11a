/*
 * Keeps a snapshot of a map's layer lists and the revision they were copied at. Only the parts
 * chosen at construction are copied. sync copies again only when the map's revision has moved.
 * Queries then run on the snapshot without locking the map. The map is held weakly, so once it is
 * gone the frame keeps its last copy and never needs a sync.
 */
#include <osgEarth/MapFrame>

namespace osgEarth {

MapFrame::MapFrame() = default;

MapFrame::MapFrame(const Map* map, unsigned parts, const std::string& name)
    : _map(map), _parts(parts), _name(name), _mapInfo(map)
{
    copy();
}

MapFrame::MapFrame(const MapFrame& src, const std::string& name) : MapFrame(src)
{
    _name = name;
}

void MapFrame::copy()
{
    osg::ref_ptr<const Map> map;
    if (_map.lock(map))
        _revision = map->copyParts(_parts, _imageLayers, _elevationLayers, _modelLayers, _maskLayers);
}

bool MapFrame::needsSync() const
{
    osg::ref_ptr<const Map> map;
    // A frame whose map is gone never needs a sync.
    return _map.lock(map) && map->getDataModelRevision() != _revision;
}

bool MapFrame::sync()
{
    if (!needsSync())
        return false;
    copy();
    return true;
}

ImageLayer* MapFrame::getImageLayerByUID(UID uid) const
{
    for (const auto& layer : _imageLayers)
        if (layer->getUID() == uid) return layer.get();
    return nullptr;
}

bool MapFrame::getHeightField(const TileKey& key, bool, osg::ref_ptr<osg::HeightField>& out_hf,
                              bool* out_isFallback, bool convertToHAE, ElevationSamplePolicy samplePolicy,
                              ProgressCallback* progress) const
{
    // The caller's second argument is ignored, and true is always passed on.
    return _elevationLayers.createHeightField(key, true, convertToHAE, samplePolicy, out_hf, out_isFallback,
                                              _mapInfo.getElevationInterpolation(), progress);
}

bool MapFrame::isCached(const TileKey&) const
{
    // The key is not looked at. Any enabled layer with a tile source counts as not cached. Calling
    // getTileSource may build that source.
    for (const auto& layer : _imageLayers)
        if (layer->getEnabled() && layer->getTileSource()) return false;
    for (const auto& layer : _elevationLayers)
        if (layer->getEnabled() && layer->getTileSource()) return false;
    return true;
}

}  // namespace osgEarth
