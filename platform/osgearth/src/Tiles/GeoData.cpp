#include <osgEarth/GeoData>

namespace osgEarth {

const GeoExtent GeoExtent::INVALID;

bool GeoExtent::operator==(const GeoExtent& rhs) const
{
    if (!_valid || !rhs._valid) return _valid == rhs._valid;
    const bool sameSrs = _srs == rhs._srs || (_srs.valid() && _srs->isEquivalentTo(rhs._srs.get()));
    return sameSrs && _xmin == rhs._xmin && _ymin == rhs._ymin && _xmax == rhs._xmax && _ymax == rhs._ymax;
}

}  // namespace osgEarth
