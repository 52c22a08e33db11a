/*
 * Holds a geometry as a vector of 3D points. It converts the points to OSG arrays, gives rings a
 * signed area, and crops a geometry against a polygon. An iterator flattens multi-geometries, and
 * optionally polygon holes, into a list of parts. Cropping copies both point lists and drops
 * repeated points. It then clips the subject once per crop edge, working in x and y only.
 */
#include <osgEarthSymbology/Geometry>

#include <cmath>

namespace osgEarth {
namespace Symbology {

namespace {

double cross2D(const osg::Vec3d& a, const osg::Vec3d& b, const osg::Vec3d& p)
{
    // Twice the signed area of triangle a, b, p: positive when p lies left of the line from a to
    // b, and zero on it.
    return (b.x() - a.x()) * (p.y() - a.y()) - (b.y() - a.y()) * (p.x() - a.x());
}

bool samePlace(const osg::Vec3d& a, const osg::Vec3d& b)
{
    // Compares x and y only; z is ignored, as the clipping is 2D.
    return a.x() == b.x() && a.y() == b.y();
}

void dropRepeats(std::vector<osg::Vec3d>& pts)
{
    std::vector<osg::Vec3d> out;
    out.reserve(pts.size());
    for (const osg::Vec3d& p : pts)
        if (out.empty() || !samePlace(out.back(), p)) out.push_back(p);
    while (out.size() > 1 && samePlace(out.front(), out.back())) out.pop_back();
    pts.swap(out);
}

}  // namespace

Geometry::Geometry(const osg::Vec3dArray* points)
{
    if (points)
        assign(points->begin(), points->end());
}

int Geometry::getTotalPointCount() const
{
    return static_cast<int>(size());
}

osg::Vec3Array* Geometry::toVec3Array() const
{
    osg::Vec3Array* out = new osg::Vec3Array;
    out->reserve(size());
    // Each double-precision point is narrowed to float.
    for (const osg::Vec3d& p : *this) out->push_back(osg::Vec3(p));
    return out;
}

osg::Vec3dArray* Geometry::toVec3dArray() const
{
    return new osg::Vec3dArray(begin(), end());
}

double Ring::getSignedArea2D() const
{
    double a = 0.0;
    for (size_t i = 0, n = size(); i < n; ++i) {
        const osg::Vec3d& p = (*this)[i];
        // The index wraps to close the ring, and the sum is twice the area, positive for
        // counter-clockwise order. The unit square (0,0),(1,0),(1,1),(0,1) gives 2.
        const osg::Vec3d& q = (*this)[(i + 1) % n];
        a += p.x() * q.y() - q.x() * p.y();
    }
    return a;
}

bool Geometry::crop(const Polygon* cropPolygon, osg::ref_ptr<Geometry>& output) const
{
    if (!cropPolygon || cropPolygon->size() < 3)
        return false;

    std::vector<osg::Vec3d> clip(cropPolygon->begin(), cropPolygon->end());
    dropRepeats(clip);
    std::vector<osg::Vec3d> subject(begin(), end());
    dropRepeats(subject);
    if (clip.size() < 3 || subject.size() < 3)
        return false;

    double area = 0.0;
    for (size_t i = 0; i < clip.size(); ++i) {
        const osg::Vec3d& p = clip[i];
        const osg::Vec3d& q = clip[(i + 1) % clip.size()];
        area += p.x() * q.y() - q.x() * p.y();
    }
    // A crop ring with zero area has no inside.
    if (area == 0.0)
        return false;
    // side flips the tests for clockwise rings, so the kept half-plane is the ring's interior
    // either way.
    const double side = area > 0.0 ? 1.0 : -1.0;

    // Sutherland-Hodgman: clip the subject by each edge of the convex crop ring.
    for (size_t i = 0; i < clip.size() && !subject.empty(); ++i) {
        const osg::Vec3d& a = clip[i];
        const osg::Vec3d& b = clip[(i + 1) % clip.size()];
        std::vector<osg::Vec3d> input;
        input.swap(subject);
        for (size_t j = 0; j < input.size(); ++j) {
            const osg::Vec3d& s = input[j];
            const osg::Vec3d& e = input[(j + 1) % input.size()];
            const double ds = cross2D(a, b, s) * side;
            const double de = cross2D(a, b, e) * side;
            // Points lying on the edge line, where ds is 0, count as inside.
            if (ds >= 0.0)
                subject.push_back(s);
            // A crossing point is added only where the segment changes side, and ds != de keeps
            // the division defined. For ds 2 and de -1, t = 2/3.
            if ((ds >= 0.0) != (de >= 0.0) && ds != de) {
                const double t = ds / (ds - de);
                subject.push_back(s + (e - s) * t);
            }
        }
        // Removes the duplicates that appear when a vertex lies on the edge line.
        dropRepeats(subject);
    }
    // Fewer than three points means the subject lies outside the crop ring or touches it only at
    // an edge or corner.
    if (subject.size() < 3)
        return false;

    osg::ref_ptr<Polygon> result = new Polygon;
    result->assign(subject.begin(), subject.end());
    // output is written only on success.
    output = result.get();
    return true;
}

GeometryIterator::GeometryIterator(Geometry* geom, bool traversePolygonHoles) : _holes(traversePolygonHoles)
{
    collect(geom);
}

void GeometryIterator::collect(Geometry* geom)
{
    if (!geom)
        return;
    // Multi-geometries are expanded recursively and never appear as parts themselves.
    if (MultiGeometry* multi = dynamic_cast<MultiGeometry*>(geom)) {
        for (const auto& part : multi->getComponents()) collect(part.get());
        return;
    }
    _parts.emplace_back(geom);
    // Each polygon's holes follow it directly in the part list.
    if (_holes)
        if (Polygon* polygon = dynamic_cast<Polygon*>(geom))
            for (const auto& hole : polygon->getHoles()) _parts.emplace_back(hole.get());
}

}  // namespace Symbology
}  // namespace osgEarth
