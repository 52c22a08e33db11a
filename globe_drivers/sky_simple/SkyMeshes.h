#pragma once

#include <osg/CoordinateSystemNode>
#include <osg/Geometry>

namespace osgEarth { namespace Drivers { namespace SimpleSky {

// A shell around an ellipsoid at radius r (h = r minus the equatorial radius above it):
// 101 rows of latitude by 200 columns of longitude at 1.8 degree steps, row after row from
// the south pole, as 16-bit indexed triangles. With texture coordinates, also normals
// (each vertex normalised).
osg::Geometry* makeEllipsoidGeometry(const osg::EllipsoidModel* ellipsoid, double radius, bool genTexCoords);

// A flat disc of radius r in the xy plane: the centre and 48 rim vertices, 48 triangles.
osg::Geometry* makeDiscGeometry(double radius);

}}}  // namespace osgEarth::Drivers::SimpleSky
