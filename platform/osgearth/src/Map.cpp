#include <osgEarth/Map>

namespace osgEarth {

Map::Map() : Map(nullptr)
{
}

Map::Map(const SpatialReference* srs)
    : _srs(srs ? srs : SpatialReference::create("wgs84"))
{
}

}  // namespace osgEarth
