#pragma once

#include "pluginearth/PluginEarthSettings.h"

#include <osg/CoordinateSystemNode>
#include <osg/Matrixd>
#include <osg/Vec3d>

#include <string>

namespace pluginearth {

// Where a camera looks on the globe: the point looked at (longitude and latitude in degrees,
// height in metres above the ellipsoid), the compass direction of the look (heading, degrees
// clockwise from north), its slope (pitch, degrees; -90 looks straight down) and the eye's
// distance from the point (range, metres).
struct ViewPoint {
    double longitude = 0.0;
    double latitude = 0.0;
    double height = 0.0;
    double heading = 0.0;
    double pitch = -90.0;
    double range = 2.0e7;
};

// A view point's point lies no deeper than the earth's centre (the WGS84 polar radius below the
// ellipsoid, metres).
constexpr double kLowestViewHeight = -6356752.314245;

// Whether the globe can show the view: every number finite, latitude and pitch within 90 degrees
// either way, the point's height from kLowestViewHeight up to maxRange, and the range from 0 to
// maxRange (the ceiling of GlobeSettings).
bool isShowable(const ViewPoint& view, double maxRange);

// The view kept within those bounds: a number that is not finite takes fallback's (which should be
// showable), longitude and heading wrap into (-180, 180], the others are clamped.
ViewPoint showableViewPoint(const ViewPoint& view, const ViewPoint& fallback, double maxRange);

// An angle in degrees as the same angle in (-180, 180] (exact, however large).
double wrapDegrees(double degrees);

// "longitude,latitude,height,heading,pitch,range", each number in the shortest form that reads
// back to the same value.
std::string formatViewPoint(const ViewPoint& view);

// Reads a text of that form (blanks allowed around the commas); numbers it leaves out at the end
// keep their values in base. Numbers are plain decimals with an optional sign, fraction and
// exponent ("-2.5e+1"; no hexadecimal, "inf" or "nan"). Longitude and heading wrap into
// (-180, 180]. False, with out untouched, for anything else: no number, more than six, a part that
// is not wholly such a number, or a view that is not showable within maxRange (see isShowable).
bool parseViewPoint(const std::string& text, const ViewPoint& base, ViewPoint& out,
                    double maxRange = kDefaultMaxRange);

// A camera's place and axes in the world (earth-centred) frame; forward and up are unit vectors
// at right angles.
struct CameraPose {
    osg::Vec3d eye, forward, up;
};

// The camera that looks at the view's point from range away with its heading and pitch, north
// up at heading 0 and east to the right (up leans towards the heading's direction).
CameraPose cameraPoseOf(const ViewPoint& view, const osg::EllipsoidModel& ellipsoid);

// A camera's matrix (camera to world, as manipulators give it) and back.
osg::Matrixd cameraMatrixOf(const CameraPose& pose);
CameraPose cameraPoseOfMatrix(const osg::Matrixd& cameraMatrix);

// The view point of a camera whose view line passes through focus (a world point): the point is
// focus, the range the eye's distance to it, heading and pitch those of the look at that point.
// A camera that rolls keeps the heading of its look; looking straight down, the heading is where
// its up vector leans to.
ViewPoint viewPointOf(const CameraPose& pose, const osg::Vec3d& focus, const osg::EllipsoidModel& ellipsoid);

// Where the camera's view line first meets, ahead of the eye, the surface height metres above the
// ellipsoid (from within, where it leaves it); false when it does not meet it. The surface is the
// ellipsoid grown by height, near enough for the heights of the ground.
bool surfaceCrossingOf(const CameraPose& pose, const osg::EllipsoidModel& ellipsoid, double height,
                       osg::Vec3d& point);

// The point of the ellipsoid's surface (height 0) the camera looks at: its crossing as above. A
// view line that misses the surface gives its point nearest the earth's centre, or the eye itself
// when the earth lies behind the camera.
osg::Vec3d surfaceFocusOf(const CameraPose& pose, const osg::EllipsoidModel& ellipsoid);

// The world point of a geographic point and back (degrees, metres above the ellipsoid).
osg::Vec3d worldOf(double longitude, double latitude, double height, const osg::EllipsoidModel& ellipsoid);
osg::Vec3d geographicOf(const osg::Vec3d& world, const osg::EllipsoidModel& ellipsoid);

}  // namespace pluginearth
