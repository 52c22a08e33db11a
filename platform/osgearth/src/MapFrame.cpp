#include <osgEarth/MapFrame>

namespace osgEarth {

MapFrame::MapFrame(const Map* map, Map::ModelParts parts) : _map(map), _parts(parts)
{
    copy();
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
    return _map.lock(map) && map->getDataModelRevision() != _revision;
}

bool MapFrame::sync()
{
    if (!needsSync())
        return false;
    copy();
    return true;
}

}  // namespace osgEarth
