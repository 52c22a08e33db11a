#include "pluginearth/GlobeManipulator.h"

#include <osg/Camera>
#include <osg/Geometry>
#include <osgUtil/IntersectionVisitor>
#include <osgUtil/LineSegmentIntersector>
#include <osgViewer/View>

#include <algorithm>
#include <cmath>

using pluginearth::CameraPose;
using pluginearth::ViewPoint;

GlobeManipulator::GlobeManipulator(const pluginearth::GlobeSettings& settings)
    : _settings(settings), _wgs84(new osg::EllipsoidModel)
{
    const double* v = pluginearth::kDefaultViewPoint;
    const ViewPoint initial{v[0], v[1], v[2], v[3], v[4], v[5]};
    _view = pluginearth::showableViewPoint(initial, initial, _settings.maxRange);
}

void GlobeManipulator::setViewPoint(const ViewPoint& view)
{
    _view = pluginearth::showableViewPoint(view, _view, _settings.maxRange);
}

void GlobeManipulator::setMapNode(osgEarth::MapNode* mapNode)
{
    _mapNode = mapNode;
}

const osg::EllipsoidModel& GlobeManipulator::ellipsoid() const
{
    osg::ref_ptr<osgEarth::MapNode> mapNode;
    if (_mapNode.lock(mapNode) && mapNode->getMapSRS() && mapNode->getMapSRS()->getEllipsoid())
        return *mapNode->getMapSRS()->getEllipsoid();
    return *_wgs84;
}

osg::Node* GlobeManipulator::terrain() const
{
    osg::ref_ptr<osgEarth::MapNode> mapNode;
    return _mapNode.lock(mapNode) ? mapNode->getTerrainEngine() : nullptr;
}

namespace {

// Faces whose normal leans further than this from the up direction (85 degrees) are walls.
constexpr double kLeastGroundCosine = 0.087;
// How far aside the ground is looked for when a line down meets no tile (degrees, some metres).
constexpr double kCrackStepDegrees = 2e-5;

// The ground's height at a hit of the terrain: the heights of its triangle's posts, interpolated.
// The flat triangles between posts cut below the curved earth (by kilometres on the coarse tiles
// drawn first), while the posts stand at the ground's heights.
double postHeightAt(const osgUtil::LineSegmentIntersector::Intersection& hit, const osg::EllipsoidModel& shape)
{
    const double drawn = pluginearth::geographicOf(hit.getWorldIntersectPoint(), shape).z();
    const osg::Geometry* geometry = hit.drawable ? hit.drawable->asGeometry() : nullptr;
    const auto* vertices = geometry ? dynamic_cast<const osg::Vec3Array*>(geometry->getVertexArray()) : nullptr;
    if (!vertices || hit.indexList.empty() || hit.indexList.size() != hit.ratioList.size())
        return drawn;
    const osg::Matrixd toWorld = hit.matrix ? osg::Matrixd(*hit.matrix) : osg::Matrixd();
    double height = 0.0, weight = 0.0;
    for (size_t i = 0; i < hit.indexList.size(); ++i) {
        if (hit.indexList[i] >= vertices->size())
            return drawn;
        const osg::Vec3d post = osg::Vec3d((*vertices)[hit.indexList[i]]) * toWorld;
        height += hit.ratioList[i] * pluginearth::geographicOf(post, shape).z();
        weight += hit.ratioList[i];
    }
    return weight > 0.0 ? height / weight : drawn;
}

}  // namespace

bool GlobeManipulator::terrainHit(const osg::Vec3d& start, const osg::Vec3d& end, GroundHit& hit) const
{
    osg::Node* graph = terrain();
    if (!graph)
        return false;
    osg::ref_ptr<osgUtil::LineSegmentIntersector> intersector =
        new osgUtil::LineSegmentIntersector(osgUtil::Intersector::MODEL, start, end);
    // Paged tiles are searched at the finest level they have loaded, as they are drawn.
    osgUtil::IntersectionVisitor visitor(intersector.get());
    graph->accept(visitor);
    // The nearest hit that is ground: the skirts that hang below the tiles' edges (walls, their
    // faces level with the up direction) are not.
    for (const osgUtil::LineSegmentIntersector::Intersection& candidate : intersector->getIntersections()) {
        const osg::Vec3d point = candidate.getWorldIntersectPoint();
        osg::Vec3d up = point, normal = candidate.getWorldIntersectNormal();
        if (up.normalize() == 0.0 || normal.normalize() == 0.0 || std::abs(normal * up) < kLeastGroundCosine)
            continue;
        hit.point = point;
        hit.height = postHeightAt(candidate, ellipsoid());
        return true;
    }
    return false;
}

double GlobeManipulator::groundHeightAt(const osg::Vec3d& world) const
{
    const osg::EllipsoidModel& shape = ellipsoid();
    const osg::Vec3d place = pluginearth::geographicOf(world, shape);
    const double top = std::max(place.z(), _settings.groundTop) + 1.0;
    // Down to the earth's centre: coarse tiles are flat and cut far below the ground they show.
    // A line down a crack between two tiles' edges meets neither: a place a step aside does.
    const double aside[][2] = {{0.0, 0.0}, {1.0, 1.0}, {-1.0, 1.0}, {1.0, -1.0}, {-1.0, -1.0}};
    for (const auto& step : aside) {
        const double lon = place.x() + step[0] * kCrackStepDegrees, lat = place.y() + step[1] * kCrackStepDegrees;
        GroundHit hit;
        if (terrainHit(pluginearth::worldOf(lon, lat, top, shape), osg::Vec3d(), hit))
            return hit.height;
    }
    return 0.0;
}

double GlobeManipulator::eyeHeightAt(const osg::Vec3d& world) const
{
    return pluginearth::geographicOf(world, ellipsoid()).z() - groundHeightAt(world);
}

double GlobeManipulator::eyeHeightAboveGround(const ViewPoint& view) const
{
    return eyeHeightAt(pluginearth::cameraPoseOf(view, ellipsoid()).eye);
}

bool GlobeManipulator::groundLookedAt(const CameraPose& pose, osg::Vec3d& point) const
{
    const osg::EllipsoidModel& shape = ellipsoid();
    // Far enough to cross the whole earth from wherever the eye is.
    const double reach = 2.0 * (pose.eye.length() + shape.getRadiusEquator());
    GroundHit hit;
    if (!terrainHit(pose.eye, pose.eye + pose.forward * reach, hit))
        return pluginearth::surfaceCrossingOf(pose, shape, 0.0, point);
    // The ground at its height, on the same line of sight (the drawn triangle may lie below it);
    // it comes before the drawn triangle unless the eye is under the ground.
    osg::Vec3d ground;
    const double drawn = (hit.point - pose.eye) * pose.forward;
    point = hit.point;
    if (pluginearth::surfaceCrossingOf(pose, shape, hit.height, ground) &&
        (ground - pose.eye) * pose.forward <= drawn + 1.0)
        point = ground;
    return true;
}

osg::Vec3d GlobeManipulator::pointLookedAt(const CameraPose& pose) const
{
    osg::Vec3d point;
    return groundLookedAt(pose, point) ? point : pluginearth::surfaceFocusOf(pose, ellipsoid());
}

ViewPoint GlobeManipulator::viewPointOfCamera(const osg::Matrixd& cameraMatrix) const
{
    const CameraPose pose = pluginearth::cameraPoseOfMatrix(cameraMatrix);
    return pluginearth::viewPointOf(pose, pointLookedAt(pose), ellipsoid());
}

namespace {

// The drawn ground is single precision about its tile's origin, and the tiles drawn are about as
// large as they are far: points of the line of sight closer than this share of the range are one.
constexpr double kSamePointShare = 1e-6;

}  // namespace

bool GlobeManipulator::isOwnPoint(const osg::Vec3d& world) const
{
    const osg::Vec3d own = pluginearth::worldOf(_view.longitude, _view.latitude, _view.height, ellipsoid());
    return (world - own).length() <= kSamePointShare * std::max(_view.range, _settings.minRange);
}

ViewPoint GlobeManipulator::lookedAt() const
{
    const CameraPose pose = pluginearth::cameraPoseOf(_view, ellipsoid());
    const osg::Vec3d point = pointLookedAt(pose);
    return isOwnPoint(point) ? _view : pluginearth::viewPointOf(pose, point, ellipsoid());
}

void GlobeManipulator::keepOnGround()
{
    const osg::EllipsoidModel& shape = ellipsoid();
    const CameraPose pose = pluginearth::cameraPoseOf(_view, shape);
    osg::Vec3d ground;
    if (groundLookedAt(pose, ground) && !isOwnPoint(ground))
        setViewPoint(pluginearth::viewPointOf(pose, ground, shape));
}

bool GlobeManipulator::tryView(const ViewPoint& view)
{
    const double next = eyeHeightAboveGround(view);
    if (next < _settings.minEyeHeight && next < eyeHeightAboveGround(_view))
        return false;
    setViewPoint(view);
    return true;
}

bool GlobeManipulator::zoom(double steps)
{
    keepOnGround();
    // The step grows with the eye's height over the ground, so the ground comes near gently;
    // steps closer and farther undo each other over flat ground seen from straight above.
    const double base = std::max(std::abs(eyeHeightAboveGround(_view)), _settings.minEyeHeight);
    ViewPoint next = _view;
    next.range = std::clamp(_view.range + base * (std::pow(1.0 - _settings.wheelStep, steps) - 1.0),
                            _settings.minRange, _settings.maxRange);
    if (steps > 0.0 ? next.range >= _view.range : next.range <= _view.range)
        return false;
    return tryView(next);
}

bool GlobeManipulator::pan(double dx, double dy, double fovy, double aspect)
{
    keepOnGround();
    const osg::EllipsoidModel& shape = ellipsoid();
    const CameraPose pose = pluginearth::cameraPoseOf(_view, shape);
    const osg::Vec3d point = pluginearth::worldOf(_view.longitude, _view.latitude, _view.height, shape);
    // Metres from the middle of the window to its top edge, at the view point's distance.
    const double half = std::max(_view.range, _settings.minRange) * std::tan(osg::DegreesToRadians(fovy) / 2.0);
    // The screen's right and up as directions along the ground.
    osg::Vec3d right = pose.forward ^ pose.up;
    const double heading = osg::DegreesToRadians(_view.heading);
    const double lon = osg::DegreesToRadians(_view.longitude), lat = osg::DegreesToRadians(_view.latitude);
    const osg::Vec3d east(-std::sin(lon), std::cos(lon), 0.0);
    const osg::Vec3d up(std::cos(lon) * std::cos(lat), std::sin(lon) * std::cos(lat), std::sin(lat));
    const osg::Vec3d ahead = (up ^ east) * std::cos(heading) + east * std::sin(heading);
    right.normalize();
    // The point moves against the drag, so the ground follows the pointer.
    const osg::Vec3d moved = point - right * (dx * aspect * half) - ahead * (dy * half);
    const osg::Vec3d place = pluginearth::geographicOf(moved, shape);
    ViewPoint next = _view;
    next.longitude = place.x();
    next.latitude = place.y();
    return tryView(next);
}

bool GlobeManipulator::turn(double dx, double dy)
{
    keepOnGround();
    ViewPoint next = _view;
    next.heading = std::remainder(_view.heading - dx * _settings.turnDegrees, 360.0);
    // Tilting stops at looking straight down and at looking level (or where a pitch set above
    // level was).
    next.pitch = std::clamp(_view.pitch + dy * _settings.turnDegrees, -90.0, std::max(0.0, _view.pitch));
    return tryView(next);
}

void GlobeManipulator::setByMatrix(const osg::Matrixd& matrix)
{
    // A camera that is nowhere (numbers that are not finite) leaves the view where it was.
    for (int i = 0; i < 16; ++i)
        if (!std::isfinite(matrix.ptr()[i]))
            return;
    setViewPoint(viewPointOfCamera(matrix));
}

osg::Matrixd GlobeManipulator::getMatrix() const
{
    return pluginearth::cameraMatrixOf(pluginearth::cameraPoseOf(_view, ellipsoid()));
}

osg::Matrixd GlobeManipulator::getInverseMatrix() const
{
    return osg::Matrixd::inverse(getMatrix());
}

void GlobeManipulator::goHome(const osg::Camera* camera)
{
    if (getAutoComputeHomePosition())
        computeHomePosition(camera, false);
    const osg::Vec3d look = _homeCenter - _homeEye;
    if (look.length2() == 0.0)
        return;
    setByMatrix(osg::Matrixd::inverse(osg::Matrixd::lookAt(_homeEye, _homeCenter, _homeUp)));
}

void GlobeManipulator::home(const osgGA::GUIEventAdapter&, osgGA::GUIActionAdapter& aa)
{
    osg::View* view = aa.asView();
    goHome(view ? view->getCamera() : nullptr);
}

void GlobeManipulator::home(double)
{
    goHome(nullptr);
}

bool GlobeManipulator::handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa)
{
    using GEA = osgGA::GUIEventAdapter;
    switch (ea.getEventType()) {
    case GEA::PUSH:
        _lastX = ea.getXnormalized();
        _lastY = ea.getYnormalized();
        return false;
    case GEA::DRAG: {
        const double dx = ea.getXnormalized() - _lastX, dy = ea.getYnormalized() - _lastY;
        _lastX = ea.getXnormalized();
        _lastY = ea.getYnormalized();
        const unsigned buttons = ea.getButtonMask();
        if (buttons & GEA::LEFT_MOUSE_BUTTON) {
            double fovy = 30.0, aspect = 1.0, zNear = 1.0, zFar = 1.0;
            if (osg::View* view = aa.asView())
                view->getCamera()->getProjectionMatrixAsPerspective(fovy, aspect, zNear, zFar);
            pan(dx, dy, fovy, aspect);
        } else if (buttons & GEA::MIDDLE_MOUSE_BUTTON) {
            turn(dx, dy);
        } else if (buttons & GEA::RIGHT_MOUSE_BUTTON) {
            // A drag down across half the window comes as close as five wheel steps.
            zoom(-dy * 5.0);
        } else {
            return false;
        }
        aa.requestRedraw();
        return true;
    }
    case GEA::SCROLL:
        if (ea.getScrollingMotion() == GEA::SCROLL_DOWN)
            zoom(1.0);
        else if (ea.getScrollingMotion() == GEA::SCROLL_UP)
            zoom(-1.0);
        else
            return false;
        aa.requestRedraw();
        return true;
    case GEA::KEYDOWN:
        if (ea.getKey() != GEA::KEY_Space)
            return false;
        home(ea, aa);
        aa.requestRedraw();
        return true;
    default:
        return false;
    }
}
