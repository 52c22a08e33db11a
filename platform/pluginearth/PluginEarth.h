#pragma once

#include "kits/PickScanInfoHandler.h"
#include "pluginearth/GlobeManipulator.h"
#include "pluginearth/GlobeNearPlane.h"

#include <osgEarth/MapNode>

#include <osg/Group>
#include <osg/MatrixTransform>
#include <osg/Object>
#include <osg/observer_ptr>
#include <osgViewer/Viewer>

#include <string>

// The globe of one viewer: a map node under the viewer's root group (none until an earth file
// gives one), models placed on it by geographic position, a point-pick handler whose picks go to
// registered callbacks, and the camera's view point on it. While a map is shown the globe's own
// manipulator drives the camera in place of the viewer's first one (the trackball of the
// engine's switch); a viewer without a manipulator has its camera moved by its host, and view
// points put it once.
//
// Made by reading the pseudo file ".PluginEarth". initPlugin hangs it on the root group's user
// objects, so it lives at least as long as that root; whoever wants it to outlive the root (the
// plug-in's script object, across window re-attaches) holds it, detaches it from the old viewer
// and binds it to the next one.
//
// Threads: the operations that change the scene, the viewer's handlers or its camera (initPlugin,
// loadearthfile, showMapNode, the model placements, QueryModelInfo, getviewpoint, setviewpoint,
// detachPlugin) must run while no frame does: before the viewer renders, or between two frames
// (the plug-in posts them to its engine's executor). readEarthFile and readModel touch no globe
// and may run anywhere; addScanInfoCallBack may come from any thread.
class PluginEarth : public osg::Object {
public:
    PluginEarth();
    PluginEarth(const PluginEarth& rhs, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);
    META_Object(BelnorPlugin, PluginEarth)

    // Binds the globe to a viewer and its root group: the map node, when there is one, goes under
    // root and the camera to the view point; the pick handler waits for QueryModelInfo(true), or
    // is added at once when picking was on. Later calls change nothing until detachPlugin.
    void initPlugin(osgViewer::Viewer* viewer, osg::Group* root);
    // Unbinds the globe from its viewer and root group (the viewer is going) and gives the viewer
    // its own manipulator back; the globe keeps its map, models, view point (where the camera
    // looked), picking state and callbacks for the next initPlugin.
    void detachPlugin();
    bool isBound() const { return _viewer != nullptr; }

    // The map node read from the earth file through osgDB replaces the current one and the
    // models placed on it; its name is the file's name. A file that gives no map node leaves the
    // globe as it is. The first map shown puts the camera at the view point. Same as
    // showMapNode(readEarthFile(path), path).
    void loadearthfile(std::string& path);
    // The two halves of it: the read, which touches nothing of the globe and may run on any
    // thread while frames run (null when the file gives no map node, with a notice naming the
    // file and the reader's reason, "earth file not read: PATH: WHY"), and the
    // swap into the scene, which a null map node leaves as it is.
    static osg::ref_ptr<osgEarth::MapNode> readEarthFile(const std::string& path);
    void showMapNode(osgEarth::MapNode* mapNode, const std::string& path);

    // Reads the model at path and places it at the view point's longitude, latitude and height:
    // the point set, or moved to the ground by the mouse (while another manipulator drives the
    // camera, the point it looks at).
    // Same as placeAtViewPoint(readModel(path)). Models go on a map only: without one nothing is
    // placed and the log says so.
    void loadModelToEarth(std::string path);
    // The two halves of it, as for earth files: the read (any thread; null with a warning) and
    // the placement.
    static osg::ref_ptr<osg::Node> readModel(const std::string& path);
    void placeAtViewPoint(osg::Node* model);
    // Places node at the geographic position (longitude, latitude in degrees, height in metres),
    // turned by (heading, pitch, roll) in degrees in the local east-north-up frame.
    void loadModelToEarth2(osg::Node* node, osg::Vec3d& position, osg::Vec3d& rotation);

    // The map node shown, or null before an earth file gave one.
    osgEarth::MapNode* getMapNode();

    // Point picking on the globe on or off: while on, every mouse press in the viewer picks a
    // point and hands its geographic position (longitude, latitude, height on the map's
    // reference, WGS84 before there is a map) to the registered callbacks.
    void QueryModelInfo(bool on);
    // The globe keeps a reference to the callback; a null one is ignored.
    void addScanInfoCallBack(BelnorKits::PickScanInfoHandler::pickCallBack* callback);

    // Where the camera looks: "longitude,latitude,height,heading,pitch,range", each number in
    // the shortest form that reads back to the same value. With a map shown it is the point of
    // the drawn ground on the camera's line of sight and the eye's range to it, however the
    // camera got there (a view point set, home, the mouse, another manipulator; see
    // GlobeManipulator::viewPointOfCamera and lookedAt); before, the one last set.
    std::string getviewpoint() const;
    // Puts the camera at range from the point, looking at it with heading and pitch (with a map
    // shown at once, and the globe's manipulator drives it from then on; before, once a map is
    // shown). The text is of getviewpoint's form (blanks allowed around the commas; missing
    // trailing numbers keep the current values; longitude and heading wrap); anything else, and
    // a view beyond what the globe shows (see pluginearth::parseViewPoint and the manipulator's
    // ceiling), leaves the view as it was and logs one line.
    void setviewpoint(std::string text);

    // For owners and tests.
    osgEarth::MapNode* mapNode() const { return _mapNode.get(); }
    BelnorKits::PickScanInfoHandler* pickHandler() const { return _pickHandler.get(); }
    bool isPicking() const { return _picking; }
    GlobeManipulator* manipulator() const { return _manipulator.get(); }

protected:
    ~PluginEarth() override;

private:
    void replaceMapNode(osgEarth::MapNode* mapNode);
    osg::MatrixTransform* place(osg::Node* node, const osg::Vec3d& position, const osg::Vec3d& rotation);
    // Whether the globe puts the camera where its manipulator's view point says (always before
    // a map is shown).
    bool placesCamera() const;
    // The view point that gives the camera as it stands: the manipulator's own while the globe
    // places the camera (as the page gave it, where models go), else read from the camera.
    pluginearth::ViewPoint cameraViewPoint() const;
    // Where the camera looks (getviewpoint's): the drawn ground on its line of sight.
    pluginearth::ViewPoint lookedAtViewPoint() const;
    // The shown globe's near planes, and its manipulator in the place of the viewer's first one
    // (when the viewer has one); and back.
    void showGlobe();
    void hideGlobe();
    // Puts the camera of a viewer without a manipulator at the view point.
    void placeCamera();
    // The globe's manipulator drives the camera now.
    bool manipulatorInCharge() const;
    void takeCharge();

    // Not referenced: the viewer is a member of the engine that also owns the root group.
    osgViewer::Viewer* _viewer = nullptr;
    osg::observer_ptr<osg::Group> _root;
    osg::ref_ptr<osgEarth::MapNode> _mapNode;
    osg::ref_ptr<BelnorKits::PickScanInfoHandler> _pickHandler;
    bool _picking = false;

    // Holds the view point, shown or not.
    osg::ref_ptr<GlobeManipulator> _manipulator;
    // The manipulator the globe's stands in for while installed.
    osg::ref_ptr<osgGA::CameraManipulator> _replaced;
    // The camera's own clamp of its near and far planes, given back when the globe goes.
    osg::ref_ptr<osg::CullSettings::ClampProjectionMatrixCallback> _replacedClamp;
    bool _shown = false;      // bound, with a map
    bool _installed = false;  // and the globe's manipulator in the viewer
    osg::Matrixd _placedView;  // the view the globe last gave a camera without a manipulator

};
