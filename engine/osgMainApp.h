#pragma once

#include "engine/SceneExecutor.h"

#include <osg/Group>
#include <osg/Vec3d>
#include <osg/ref_ptr>
#include <osgGA/KeySwitchMatrixManipulator>
#include <osgGA/StateSetManipulator>
#include <osgGA/TrackballManipulator>
#include <osgViewer/Viewer>

#include <string>

// The viewer engine: one per plug-in instance. It owns the viewer and its root group, loads one
// model at a time (cell-paged models become a RoomKeeper), sets the home view from values stored
// in the model, and installs the process-wide osgDB file cache.
//
// Threads: the plug-in's render thread binds itself to executor() and runs
//     while (!viewer.done()) { executor().runPending(); viewer.frame(); }
// Operations that change the scene may come from any thread: slow work (reading files) runs on
// the calling thread, the scene change itself through the executor, between two frames. The
// viewer is always SingleThreaded, so draw runs in the render thread too.
class osgMainApp {
public:
    // An X11 Window (XID); the engine renders into it, it does not own it.
    using WindowHandle = unsigned long;

    osg::ref_ptr<osg::Group> root;
    osgViewer::Viewer viewer;

    osgMainApp();
    ~osgMainApp();
    osgMainApp(const osgMainApp&) = delete;
    osgMainApp& operator=(const osgMainApp&) = delete;

    // Builds the graphics context on the given window and sets up the camera. False, with a
    // warning, when no context can be made there; the viewer is then marked done, so a frame
    // loop neither renders nor opens a window of its own.
    bool initViewer(WindowHandle window, unsigned int width, unsigned int height);

    // Cache folder: folder + "cache", or the value of OSG_FILE_CACHE when that is set (even
    // empty); a name shorter than 3 characters gives EngineSettings' default cache folder.
    // Installs an osgDB::FileCache there on the registry and its options.
    void setCachePath(std::string folder);

    // Replaces the current model with the one read from path. Returns "文件加载成功...." on
    // success, an empty text when nothing could be read (the scene then has no model).
    std::string loadfile(std::string& path);

    void computerHomePostion();
    void setHomePostion(const osg::Vec3d& eye, const osg::Vec3d& center, const osg::Vec3d& up);
    void home();
    // "1": the trackball, "2": the fly-through manipulator; anything else changes nothing.
    void selectManiupltor(std::string key);
    void addServerAddress(std::string address);
    void clearScene();

    SceneExecutor& executor() { return _executor; }
    osg::Node* model() const { return _model.get(); }
    osgGA::KeySwitchMatrixManipulator* manipulatorSwitch() const { return _switch.get(); }

private:
    bool _picking = false;
    osg::ref_ptr<osg::Node> _model;
    osg::ref_ptr<osgGA::TrackballManipulator> _trackball;
    osg::ref_ptr<osgGA::KeySwitchMatrixManipulator> _switch;
    osg::ref_ptr<osgGA::StateSetManipulator> _stateSetManipulator;
    // The engine tools (picking, selection, schedule, HUD, background, highlight) follow here.

    // Last, so it goes first: nothing may still wait on it while the scene is torn down.
    SceneExecutor _executor;
};
