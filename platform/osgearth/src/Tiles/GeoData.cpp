/*
 * Implements points and extents tied to a spatial reference. Points transform between systems,
 * clamping latitude before any projection to mercator. They also convert to and from world
 * coordinates and build local frames. Extents test for overlap and transform through their
 * corners. Failures come back as invalid objects or false.
 */
#include <osgEarth/GeoData>

#include <algorithm>
#include <cmath>

namespace osgEarth {

const GeoExtent GeoExtent::INVALID;
const GeoImage GeoImage::INVALID;
const GeoHeightField GeoHeightField::INVALID;

namespace {

// Mercator cannot hold the poles: clamp latitudes before going there.
const double mercatorMaxLatitude = 85.05112877980659;

bool sameSystem(const SpatialReference* a, const SpatialReference* b)
{
    // Pointer equality covers the cached shared instances; otherwise the full equivalence test
    // runs, and null matches only null.
    return a == b || (a && a->isEquivalentTo(b));
}

}  // namespace

GeoPoint GeoPoint::transform(const SpatialReference* srs) const
{
    if (!isValid() || !srs)
        return GeoPoint();
    osg::Vec3d p = _p;
    // This clamp also lets exact poles through: latitude 90 becomes 85.0511..., which the
    // projection would otherwise refuse.
    if (srs->isMercator() && !_srs->isMercator())
        p.y() = osg::clampBetween(p.y(), -mercatorMaxLatitude, mercatorMaxLatitude);
    osg::Vec3d out;
    if (!_srs->transform(p, srs, out))
        return GeoPoint();
    return GeoPoint(srs, out, _mode);
}

bool GeoPoint::toWorld(osg::Vec3d& out_world) const
{
    return isValid() && _srs->transformToWorld(_p, out_world);
}

bool GeoPoint::fromWorld(const SpatialReference* srs, const osg::Vec3d& world)
{
    if (!srs)
        return false;
    osg::Vec3d p;
    // Projected systems take world coordinates as they are.
    if (srs->isProjected())
        p = world;
    else if (!srs->transformFromWorld(world, p))
        return false;
    _srs = srs;
    _p = p;
    _mode = ALTMODE_ABSOLUTE;
    return true;
}

bool GeoPoint::createLocalToWorld(osg::Matrixd& out_l2w) const
{
    if (!isValid())
        return false;
    if (_srs->isProjected()) {
        out_l2w.makeTranslate(_p);
        return true;
    }
    osg::Vec3d world;
    toWorld(world);
    // For geographic points the frame is the ellipsoid's local frame at the point's world
    // position, with z pointing up from the surface.
    _srs->getEllipsoid()->computeLocalToWorldTransformFromXYZ(world.x(), world.y(), world.z(), out_l2w);
    return true;
}

bool GeoPoint::createWorldToLocal(osg::Matrixd& out_w2l) const
{
    osg::Matrixd l2w;
    if (!createLocalToWorld(l2w))
        return false;
    out_w2l.invert(l2w);
    return true;
}

bool GeoExtent::intersects(const GeoExtent& rhs, bool checkSRS) const
{
    if (!_valid || !rhs._valid)
        return false;
    GeoExtent other = rhs;
    // With checkSRS false, coordinates are compared as they stand, even across systems.
    if (checkSRS && !sameSystem(_srs.get(), rhs._srs.get())) {
        other = rhs.transform(_srs.get());
        if (!other.isValid())
            return false;
    }
    // Strict comparisons, so extents that only share an edge do not intersect.
    return _xmin < other._xmax && other._xmin < _xmax && _ymin < other._ymax && other._ymin < _ymax;
}

GeoExtent GeoExtent::transform(const SpatialReference* srs) const
{
    if (!_valid || !srs || !_srs.valid())
        return GeoExtent();
    if (sameSystem(_srs.get(), srs))
        return GeoExtent(srs, _xmin, _ymin, _xmax, _ymax);

    // Both systems share their meridians and parallels, so the corners bound the image.
    const GeoPoint sw = GeoPoint(_srs.get(), _xmin, _ymin).transform(srs);
    const GeoPoint ne = GeoPoint(_srs.get(), _xmax, _ymax).transform(srs);
    if (!sw.isValid() || !ne.isValid())
        return GeoExtent();
    return GeoExtent(srs, std::min(sw.x(), ne.x()), std::min(sw.y(), ne.y()), std::max(sw.x(), ne.x()),
                     std::max(sw.y(), ne.y()));
}

bool GeoExtent::operator==(const GeoExtent& rhs) const
{
    // Two invalid extents are equal; an invalid and a valid one are not.
    if (!_valid || !rhs._valid) return _valid == rhs._valid;
    return sameSystem(_srs.get(), rhs._srs.get()) && _xmin == rhs._xmin && _ymin == rhs._ymin
        && _xmax == rhs._xmax && _ymax == rhs._ymax;
}

}  // namespace osgEarth
