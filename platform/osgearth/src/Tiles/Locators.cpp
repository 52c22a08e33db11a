/*
 * GeoLocator maps a tile's unit square (u and v from 0 to 1) onto a geographic extent, and from
 * there into the map's model coordinates: projected units, geographic degrees, or geocentric XYZ
 * on an ellipsoid. The factory functions choose the coordinate system type from the map and the
 * extent's SRS. setDataExtent keeps the stored extent and the base locator's transform in step.
 * convertLocalToModel and convertModelToLocal are inverse paths through unitToExtent and
 * extentToUnit, the SRS's geographic counterpart and the ellipsoid. createScaleBiasMatrix maps a
 * sub-window's unit square into this locator's unit square.
 */
#include <osgEarth/Locators>

#include <cmath>

namespace osgEarth {

GeoLocator::GeoLocator()
{
    // Every locator holds its own ellipsoid, which only the geocentric conversions consult.
    setEllipsoidModel(new osg::EllipsoidModel);
}

GeoLocator::GeoLocator(const GeoExtent& dataExtent, CoordinateSystemType type)
{
    setEllipsoidModel(new osg::EllipsoidModel);
    setCoordinateSystemType(type);
    // This stores the extent and, when the extent is valid, also sets the base transform.
    setDataExtent(dataExtent);
}

// The extent is copied by value next to the base locator's state; the clone in
// getGeographicFromGeocentric relies on this copy.
GeoLocator::GeoLocator(const GeoLocator& rhs, const osg::CopyOp& op)
    : osgTerrain::Locator(rhs, op), _dataExtent(rhs._dataExtent)
{
}

GeoLocator* GeoLocator::createForKey(const TileKey& key, const MapInfo& mapInfo)
{
    return createForExtent(key.getExtent(), mapInfo);
}

GeoLocator* GeoLocator::createForExtent(const GeoExtent& extent, const MapInfo& mapInfo)
{
    // A geocentric map always yields GEOCENTRIC. Otherwise a projected SRS yields PROJECTED, and
    // anything else, including an extent with no SRS, yields GEOGRAPHIC.
    CoordinateSystemType type = GEOCENTRIC;
    if (!mapInfo.isGeocentric())
        type = extent.getSRS() && extent.getSRS()->isProjected() ? PROJECTED : GEOGRAPHIC;
    // Mercator extents get the subclass with the same type; all other extents get a plain
    // GeoLocator.
    if (extent.getSRS() && extent.getSRS()->isMercator())
        return new MercatorLocator(extent, type);
    return new GeoLocator(extent, type);
}

void GeoLocator::setDataExtent(const GeoExtent& extent)
{
    _dataExtent = extent;
    // An invalid extent is still stored, but the base transform keeps its previous value.
    if (extent.isValid())
        setTransformAsExtents(extent.xMin(), extent.yMin(), extent.xMax(), extent.yMax());
}

void GeoLocator::unitToExtent(double u, double v, double& x, double& y) const
{
    // For example, with x from -180 to 180 and u = 0.25, x = -180 + 0.25 * 360 = -90.
    x = _dataExtent.xMin() + u * _dataExtent.width();
    y = _dataExtent.yMin() + v * _dataExtent.height();
}

void GeoLocator::extentToUnit(double x, double y, double& u, double& v) const
{
    // A zero-width or zero-height extent maps to 0 instead of dividing by zero.
    u = _dataExtent.width() != 0.0 ? (x - _dataExtent.xMin()) / _dataExtent.width() : 0.0;
    v = _dataExtent.height() != 0.0 ? (y - _dataExtent.yMin()) / _dataExtent.height() : 0.0;
}

bool GeoLocator::convertLocalToModel(const osg::Vec3d& local, osg::Vec3d& model) const
{
    const SpatialReference* srs = _dataExtent.getSRS();
    // Without a valid extent and an SRS there is nothing to convert against, so the conversion
    // fails.
    if (!_dataExtent.isValid() || !srs)
        return false;
    double x = 0.0, y = 0.0;
    unitToExtent(local.x(), local.y(), x, y);
    osg::Vec3d p(x, y, local.z());
    // In a projected map the extent's own units are the model coordinates, and z passes through
    // unchanged.
    if (getCoordinateSystemType() == PROJECTED) {
        model = p;
        return true;
    }
    // Projected data is reprojected in place to its geographic SRS, and a failed transform fails
    // the call. Data that is already geographic skips this step.
    if (srs->isProjected() && !srs->transform(p, srs->getGeographicSRS(), p))
        return false;
    if (getCoordinateSystemType() == GEOGRAPHIC) {
        model = p;
        return true;
    }
    const osg::EllipsoidModel* em = getEllipsoidModel();
    // Latitude is y and longitude is x, both in degrees, so each is converted to radians; z is the
    // height above the ellipsoid.
    em->convertLatLongHeightToXYZ(osg::DegreesToRadians(p.y()), osg::DegreesToRadians(p.x()), p.z(), model.x(),
                                  model.y(), model.z());
    return true;
}

bool GeoLocator::convertModelToLocal(const osg::Vec3d& model, osg::Vec3d& local) const
{
    const SpatialReference* srs = _dataExtent.getSRS();
    if (!_dataExtent.isValid() || !srs)
        return false;
    osg::Vec3d p = model;
    // This is the inverse path: geocentric points become degrees first, and then go back into a
    // projected SRS when the data uses one.
    if (getCoordinateSystemType() != PROJECTED) {
        if (getCoordinateSystemType() == GEOCENTRIC) {
            double lat = 0.0, lon = 0.0, h = 0.0;
            getEllipsoidModel()->convertXYZToLatLongHeight(model.x(), model.y(), model.z(), lat, lon, h);
            p.set(osg::RadiansToDegrees(lon), osg::RadiansToDegrees(lat), h);
        }
        if (srs->isProjected() && !srs->getGeographicSRS()->transform(p, srs, p))
            return false;
    }
    double u = 0.0, v = 0.0;
    extentToUnit(p.x(), p.y(), u, v);
    local.set(u, v, p.z());
    return true;
}

GeoLocator* GeoLocator::getGeographicFromGeocentric() const
{
    // The clone is shallow and keeps the extent. Only a geocentric locator has its type switched;
    // any other type is returned as it is.
    GeoLocator* copy = static_cast<GeoLocator*>(clone(osg::CopyOp::SHALLOW_COPY));
    if (getCoordinateSystemType() == GEOCENTRIC)
        copy->setCoordinateSystemType(GEOGRAPHIC);
    return copy;
}

bool GeoLocator::createScaleBiasMatrix(const GeoExtent& window, osg::Matrixd& out_m) const
{
    // A zero-sized data extent would make the divisions below meaningless, so it is refused.
    if (!_dataExtent.isValid() || !window.isValid() || _dataExtent.width() == 0.0 || _dataExtent.height() == 0.0)
        return false;
    GeoExtent w = window;
    // The window is reprojected into the data's SRS when the two SRSs differ, and a failed
    // reprojection is refused below.
    if (_dataExtent.getSRS() && !_dataExtent.getSRS()->isEquivalentTo(window.getSRS()))
        w = window.transform(_dataExtent.getSRS());
    if (!w.isValid())
        return false;
    const double sx = w.width() / _dataExtent.width();
    const double sy = w.height() / _dataExtent.height();
    const double bx = (w.xMin() - _dataExtent.xMin()) / _dataExtent.width();
    const double by = (w.yMin() - _dataExtent.yMin()) / _dataExtent.height();
    // OSG matrices multiply row vectors, so the scale sits on the diagonal and the bias in the
    // last row. For example, with data from 0 to 100 and a window from 25 to 75: sx = 0.5 and bx =
    // 0.25, so window u 0 becomes 0.25 and window u 1 becomes 0.75.
    out_m.set(sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, 1, 0, bx, by, 0, 1);
    return true;
}

bool GeoLocator::isEquivalentTo(const GeoLocator& rhs) const
{
    // Equivalence compares only the type and the extent; the ellipsoid is not compared.
    return this == &rhs
        || (getCoordinateSystemType() == rhs.getCoordinateSystemType() && _dataExtent == rhs._dataExtent);
}

MercatorLocator::MercatorLocator(const GeoExtent& mercatorExtent, CoordinateSystemType type)
    : GeoLocator(mercatorExtent, type)
{
}

}  // namespace osgEarth
