#pragma once

#include "pluginearth/PluginEarthSettings.h"
#include "pluginearth/ViewPoint.h"

#include <osgEarth/MapNode>

#include <osg/observer_ptr>
#include <osgGA/CameraManipulator>

// The camera manipulator of a shown globe. Its state is a view point: the camera stands range
// away from the point, looking at it with the view point's heading and pitch. Each move of the
// mouse first takes that point to the ground the camera looks at (the camera stays), then moves
// it over the globe (left button), turns the look about it (middle button: heading
// across, pitch up and down) and brings the eye closer or farther (right button up and down,
// and the wheel: a step towards the user comes closer). Every step of the eye is in proportion
// to its height above the ground, and a mouse move that would take it below the settings'
// least height over the ground (the terrain as drawn, else the ellipsoid) is not made, unless it
// raises the eye; nothing takes the eye farther from the point than the settings' ceiling. The
// space bar goes home, as with OpenSceneGraph's own manipulators.
//
// Threads: like every manipulator it belongs to the thread that runs the frames; set and read it
// there, or between two frames.
class GlobeManipulator : public osgGA::CameraManipulator {
public:
    explicit GlobeManipulator(const pluginearth::GlobeSettings& settings = pluginearth::GlobeSettings::fromEnvironment());
    const char* className() const override { return "GlobeManipulator"; }

    // The globe the camera moves over: its ellipsoid, and its terrain for heights of the ground.
    // Without one the camera moves over the WGS84 ellipsoid.
    void setMapNode(osgEarth::MapNode* mapNode);

    const pluginearth::GlobeSettings& settings() const { return _settings; }

    // The view point that places the camera, as given or as the last move left it. It is always
    // one the globe can show (pluginearth::isShowable within the settings' ceiling): a view given
    // or reached otherwise is kept within it, and a number in it that is not finite keeps the
    // value the view had. Its point may lie off the ground (a page may give any height, and the
    // terrain under it is drawn later): lookedAt() says where the camera looks.
    const pluginearth::ViewPoint& getViewPoint() const { return _view; }
    void setViewPoint(const pluginearth::ViewPoint& view);

    // The view point of a camera with this matrix (camera to world): the point of the terrain it
    // looks at, else that of the ellipsoid, else (looking past the globe) the point of its view
    // line nearest the earth's centre, or its eye when it looks away from the earth.
    pluginearth::ViewPoint viewPointOfCamera(const osg::Matrixd& cameraMatrix) const;
    // The same for the camera this manipulator places (zoom, pan and turn also start from it):
    // its own view point where that already is the point looked at (to the drawn ground's
    // precision), so a view point given on the ground reads back as given.
    pluginearth::ViewPoint lookedAt() const;
    // Metres from the view point's eye, or from a world point, down to the ground below it
    // (negative below the ground).
    double eyeHeightAboveGround(const pluginearth::ViewPoint& view) const;
    double eyeHeightAt(const osg::Vec3d& world) const;
    // The height of the ground at a world point's place: the terrain as drawn, or 0 where none
    // is drawn.
    double groundHeightAt(const osg::Vec3d& world) const;

    // Moves the eye along its line of sight: steps > 0 come closer, < 0 go farther; one step is
    // a wheel step. False when the step was not made (the ground, or the least range, is in the
    // way).
    bool zoom(double steps);
    // Moves the view point as a drag of (dx, dy) in normalised window units moves the ground
    // under the pointer, for a camera of that vertical field of view (degrees) and aspect.
    bool pan(double dx, double dy, double fovy, double aspect);
    // Turns the heading by a drag across the window and the pitch by a drag up or down.
    bool turn(double dx, double dy);

    void setNode(osg::Node* node) override { _node = node; }
    const osg::Node* getNode() const override { return _node.get(); }
    osg::Node* getNode() override { return _node.get(); }

    void setByMatrix(const osg::Matrixd& matrix) override;
    void setByInverseMatrix(const osg::Matrixd& matrix) override { setByMatrix(osg::Matrixd::inverse(matrix)); }
    osg::Matrixd getMatrix() const override;
    osg::Matrixd getInverseMatrix() const override;

    void home(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa) override;
    void home(double currentTime) override;

    using osgGA::CameraManipulator::handle;
    bool handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa) override;

protected:
    ~GlobeManipulator() override = default;

private:
    const osg::EllipsoidModel& ellipsoid() const;
    osg::Node* terrain() const;
    // The first crossing of the terrain as drawn by the segment from start to end, if any: the
    // point, and the ground's height there (see GlobeManipulator.cpp).
    struct GroundHit {
        osg::Vec3d point;
        double height = 0.0;
    };
    bool terrainHit(const osg::Vec3d& start, const osg::Vec3d& end, GroundHit& hit) const;
    // Where the line of sight first meets the ground: the terrain as drawn, else the ellipsoid;
    // false when it meets neither (it looks past the globe).
    bool groundLookedAt(const pluginearth::CameraPose& pose, osg::Vec3d& point) const;
    // That point, else (looking past the globe) the ellipsoid's point the camera looks at (see
    // pluginearth::surfaceFocusOf): the one place that says where a camera looks.
    osg::Vec3d pointLookedAt(const pluginearth::CameraPose& pose) const;
    // The view point's point moved to the ground looked at, so that the mouse moves, turns and
    // brings closer the ground on screen; a look past the globe keeps its own point.
    void keepOnGround();
    // Whether a world point is the view point's own, to the drawn ground's precision.
    bool isOwnPoint(const osg::Vec3d& world) const;
    // Takes the view unless it would take the eye below its least height over the ground
    // without raising it.
    bool tryView(const pluginearth::ViewPoint& view);
    void goHome(const osg::Camera* camera);

    pluginearth::GlobeSettings _settings;
    pluginearth::ViewPoint _view;
    osg::observer_ptr<osgEarth::MapNode> _mapNode;
    osg::observer_ptr<osg::Node> _node;
    osg::ref_ptr<osg::EllipsoidModel> _wgs84;
    float _lastX = 0.f, _lastY = 0.f;
};
