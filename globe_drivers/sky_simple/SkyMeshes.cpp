/*
 * Builds the sky's meshes: a latitude-longitude shell at a given radius around an ellipsoid, with
 * texture coordinates and outward normals on request, and a flat 48-segment disc in the XY plane.
 * Each returns a new geometry using vertex buffer objects, which the caller owns.
 */
#include "globe_drivers/sky_simple/SkyMeshes.h"

#include <osg/Math>

#include <cmath>

namespace osgEarth { namespace Drivers { namespace SimpleSky {

osg::Geometry* makeEllipsoidGeometry(const osg::EllipsoidModel* ellipsoid, double radius, bool genTexCoords)
{
    // 101 rows at 1.8° run from latitude −90 (row 0) to +90 (row 100); 200 columns at 1.8° cover
    // −180 to 178.2, and the seam is closed by wrapping indices rather than by a repeated column.
    const int rows = 101, columns = 200;
    const double step = 1.8;
    const double a = ellipsoid->getRadiusEquator();
    const double b = ellipsoid->getRadiusPolar();
    // The squared eccentricity, zero for a sphere.
    const double e2 = (a * a - b * b) / (a * a);
    // The shell lies at a constant height h above the ellipsoid, measured from the equator: radius
    // = 1.025·a gives h = 0.025·a everywhere.
    const double h = radius - a;

    osg::Geometry* geometry = new osg::Geometry;
    geometry->setUseVertexBufferObjects(true);
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec2Array> texCoords = genTexCoords ? new osg::Vec2Array : nullptr;
    osg::ref_ptr<osg::Vec3Array> normals = genTexCoords ? new osg::Vec3Array : nullptr;
    vertices->reserve(rows * columns);

    for (int y = 0; y < rows; ++y) {
        const double lat = y * step - 90.0;
        const double phi = osg::DegreesToRadians(lat);
        const double sinPhi = std::sin(phi), cosPhi = std::cos(phi);
        // N is the prime-vertical radius of curvature; with h it gives the standard
        // geodetic-to-ECEF conversion below.
        const double N = a / std::sqrt(1.0 - e2 * sinPhi * sinPhi);
        for (int x = 0; x < columns; ++x) {
            const double lon = x * step - 180.0;
            const double lambda = osg::DegreesToRadians(lon);
            const osg::Vec3 v((N + h) * cosPhi * std::cos(lambda), (N + h) * cosPhi * std::sin(lambda),
                              ((1.0 - e2) * N + h) * sinPhi);
            vertices->push_back(v);
            if (genTexCoords) {
                // u runs from 0 at −180 to 0.995 at 178.2, since no column sits at +180; v runs
                // from 0 at the south pole to 1 at the north pole.
                texCoords->push_back(osg::Vec2((lon + 180.0) / 360.0, (lat + 90.0) / 180.0));
                // The normal points out from the centre, a spherical approximation of the
                // ellipsoid's surface normal.
                osg::Vec3 n = v;
                n.normalize();
                normals->push_back(n);
            }
        }
    }
    geometry->setVertexArray(vertices.get());
    if (genTexCoords) {
        geometry->setTexCoordArray(0, texCoords.get());
        geometry->setNormalArray(normals.get(), osg::Array::BIND_PER_VERTEX);
    }

    // 16-bit indices are enough because the 20,200 vertices stay below 65,536.
    osg::ref_ptr<osg::DrawElementsUShort> triangles = new osg::DrawElementsUShort(GL_TRIANGLES);
    triangles->reserve((rows - 1) * columns * 6);
    for (int y = 0; y < rows - 1; ++y) {
        for (int x = 0; x < columns; ++x) {
            // The last column wraps back to column 0 so each ring closes: x = 199 pairs with 0.
            const int next = x + 1 == columns ? 0 : x + 1;
            triangles->push_back(x + columns * y);
            triangles->push_back(x + columns * (y + 1));
            triangles->push_back(next + columns * y);
            triangles->push_back(next + columns * y);
            triangles->push_back(x + columns * (y + 1));
            triangles->push_back(next + columns * (y + 1));
        }
    }
    geometry->addPrimitiveSet(triangles.get());
    return geometry;
}

osg::Geometry* makeDiscGeometry(double radius)
{
    const int segments = 48;
    osg::Geometry* geometry = new osg::Geometry;
    geometry->setUseVertexBufferObjects(true);
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    vertices->push_back(osg::Vec3());
    for (int i = 0; i < segments; ++i) {
        // Steps of 7.5° give the full circle in 48 segments; vertex 0 is the centre and rim vertex
        // i+1 lies at 7.5·i degrees.
        const double theta = osg::DegreesToRadians(i * 7.5);
        vertices->push_back(osg::Vec3(radius * std::cos(theta), radius * std::sin(theta), 0.0));
    }
    geometry->setVertexArray(vertices.get());
    osg::ref_ptr<osg::DrawElementsUShort> triangles = new osg::DrawElementsUShort(GL_TRIANGLES);
    // A fan from the centre joins rim vertices i+1 and i+2; the triangle after the loop closes the
    // gap between rim vertex 48 and rim vertex 1.
    for (int i = 0; i < segments - 1; ++i) {
        triangles->push_back(0);
        triangles->push_back(i + 2);
        triangles->push_back(i + 1);
    }
    triangles->push_back(0);
    triangles->push_back(1);
    triangles->push_back(segments);
    geometry->addPrimitiveSet(triangles.get());
    return geometry;
}

}}}  // namespace osgEarth::Drivers::SimpleSky
