#pragma once

#include "kits/PickScanInfoHandler.h"

#include <osgEarth/MapNode>

#include <osg/Group>
#include <osg/MatrixTransform>
#include <osg/Object>
#include <osg/observer_ptr>
#include <osgViewer/Viewer>

#include <mutex>
#include <string>

// The globe of one viewer: a map node under the viewer's root group, models placed on it by
// geographic position, a point-pick handler whose picks go to registered callbacks, and the
// view point the page last set.
//
// Made by reading the pseudo file ".PluginEarth". initPlugin hangs it on the root group's user
// objects, so it lives at least as long as that root; whoever wants it to outlive the root (the
// plug-in's script object, across window re-attaches) holds it, detaches it from the old viewer
// and binds it to the next one.
//
// Threads: the operations that change the scene or the viewer's handlers (initPlugin,
// loadearthfile, showMapNode, the model placements, QueryModelInfo, detachPlugin) must run while
// no frame does: before the viewer renders, or between two frames (the plug-in posts them to its
// engine's executor). readEarthFile and readModel touch no globe and may run anywhere.
// getviewpoint, setviewpoint and addScanInfoCallBack may come from any thread.
class PluginEarth : public osg::Object {
public:
    PluginEarth();
    PluginEarth(const PluginEarth& rhs, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);
    META_Object(BelnorPlugin, PluginEarth)

    // Binds the globe to a viewer and its root group: the map node goes under root (a new one
    // the first time), the pick handler waits for QueryModelInfo(true), or is added at once when
    // picking was on. Later calls change nothing until detachPlugin.
    void initPlugin(osgViewer::Viewer* viewer, osg::Group* root);
    // Unbinds the globe from its viewer and root group (the viewer is going); it keeps its map,
    // models, view point, picking state and callbacks for the next initPlugin.
    void detachPlugin();
    bool isBound() const { return _viewer != nullptr; }

    // The map node read from the earth file through osgDB replaces the current one and the
    // models placed on it; its name is the file's name. A file that gives no map node leaves the
    // globe as it is. Same as showMapNode(readEarthFile(path), path).
    void loadearthfile(std::string& path);
    // The two halves of it: the read, which touches nothing of the globe and may run on any
    // thread while frames run (null when the file gives no map node, with a warning), and the
    // swap into the scene, which a null map node leaves as it is.
    static osg::ref_ptr<osgEarth::MapNode> readEarthFile(const std::string& path);
    void showMapNode(osgEarth::MapNode* mapNode, const std::string& path);

    // Reads the model at path and places it at the view point's longitude, latitude and height.
    // Same as placeAtViewPoint(readModel(path)).
    void loadModelToEarth(std::string path);
    // The two halves of it, as for earth files: the read (any thread; null with a warning) and
    // the placement.
    static osg::ref_ptr<osg::Node> readModel(const std::string& path);
    void placeAtViewPoint(osg::Node* model);
    // Places node at the geographic position (longitude, latitude in degrees, height in metres),
    // turned by (heading, pitch, roll) in degrees in the local east-north-up frame.
    void loadModelToEarth2(osg::Node* node, osg::Vec3d& position, osg::Vec3d& rotation);

    osgEarth::MapNode* getMapNode();

    // Point picking on the globe on or off: while on, every mouse press in the viewer picks a
    // point and hands (longitude, latitude, height) to the registered callbacks.
    void QueryModelInfo(bool on);
    // The globe keeps a reference to the callback; a null one is ignored.
    void addScanInfoCallBack(BelnorKits::PickScanInfoHandler::pickCallBack* callback);

    // "longitude,latitude,height,heading,pitch,range", each number in the shortest form that
    // reads back to the same value.
    std::string getviewpoint() const;
    // Takes a text of that form (blanks allowed around the commas; missing trailing numbers keep
    // their values). Anything else is refused with a warning and changes nothing.
    void setviewpoint(std::string text);

    // For owners and tests.
    osgEarth::MapNode* mapNode() const { return _mapNode.get(); }
    BelnorKits::PickScanInfoHandler* pickHandler() const { return _pickHandler.get(); }
    bool isPicking() const { return _picking; }

protected:
    ~PluginEarth() override;

private:
    void replaceMapNode(osgEarth::MapNode* mapNode);
    osg::MatrixTransform* place(osg::Node* node, const osg::Vec3d& position, const osg::Vec3d& rotation);

    // Not referenced: the viewer is a member of the engine that also owns the root group.
    osgViewer::Viewer* _viewer = nullptr;
    osg::observer_ptr<osg::Group> _root;
    osg::ref_ptr<osgEarth::MapNode> _mapNode;
    osg::ref_ptr<BelnorKits::PickScanInfoHandler> _pickHandler;
    bool _picking = false;

    mutable std::mutex _viewMutex;
    double _view[6];
};
