#pragma once

#include "engine/SceneExecutor.h"
#include "kits/MarkNodeHighLightVistor.h"
#include "kits/ModelSelector.h"
#include "kits/PickBimArchitectureHandler.h"
#include "kits/ProgressControl.h"
#include "kits/ScreenInfo.h"

#include <osg/Group>
#include <osg/Vec3d>
#include <osg/ref_ptr>
#include <osgGA/KeySwitchMatrixManipulator>
#include <osgGA/StateSetManipulator>
#include <osgGA/TrackballManipulator>
#include <osgDB/Options>
#include <osgViewer/Viewer>

#include <memory>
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
    // loop neither renders nor opens a window of its own. The threads OSG starts for the view
    // (the pagers', and the set of the thread that realises it) take the calling thread's processors.
    bool initViewer(WindowHandle window, unsigned int width, unsigned int height);

    // Cache folder: folder + "cache", or the value of OSG_FILE_CACHE when that is set (even
    // empty); a name shorter than 3 characters gives EngineSettings' default cache folder.
    // Installs an osgDB::FileCache there on the registry and its options, and the process's one
    // image-fallback read-file callback; what is installed already for the folder stays, and no
    // cache or callback once installed is freed before the process ends.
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

    // ---- Engine tools: picking, selection, schedules with HUD texts, configuration highlight,
    // backgrounds and sky boxes (osgMainAppTools.cpp).

    // Element picking on or off: the pick handler handles clicks and its pick root hangs
    // below the root group only while it is on.
    void QueryModelID(bool on);
    // Registers a pick callback with the pick handler, which keeps a reference to it.
    void addCallBack(BelnorKits::PickBimArchitectureHandler::CallBack* callback);
    // Adds (true) or removes (false) the model selector as an event handler of the view.
    void switchModelSelector(bool on);
    ModelSelector* getModelSelector();
    // The most recently loaded schedule, or null.
    ProgressControl* getProgressControl();
    // Reads the model at path and plays the schedule of the task and link documents over it,
    // its texts shown in the HUD panels. False, and nothing added, on an empty argument, a
    // model that cannot be read or documents that do not make a schedule.
    bool loadProgressControl(const std::string& path, const std::string& tasks, const std::string& links);
    // Reloads notes and dates of the current schedule's tasks; what the schedule reports, and
    // false without a schedule.
    bool loadProgressControlTasks(const std::string& tasks, int mode);
    // Fetches a model-configuration document (file or http address) and makes a highlight
    // visitor of its top-level names, which marks every cell that pages in from now on.
    void MarkNodeHighLight(const std::string& address);
    // Adds one more background image camera, or sky box, to the root group.
    void addbackground(const std::string& path);
    void addSkyBox(const std::string& folder);

    BelnorKits::PickBimArchitectureHandler* pickHandler() const;
    ScreenInfoLT* topLeftPanel() const;
    ScreenInfoLB* bottomLeftPanel() const;
    osg::Camera* backgroundCamera() const;
    GeovelaUtil::MarkNodeHighLightVistor* highLightVistor() const;

    // ---- end of the engine tools

    SceneExecutor& executor() { return _executor; }
    osg::Node* model() const { return _model.get(); }
    osgGA::KeySwitchMatrixManipulator* manipulatorSwitch() const { return _switch.get(); }

private:
    // Releases what the cameras draw for this engine's context only, before the viewer goes.
    void releaseContextObjects();
    // The registry's options, made (and the making logged under caller's name) when missing.
    static osg::ref_ptr<osgDB::Options> registryOptions(const char* caller);

    bool _picking = false;
    osg::ref_ptr<osg::Node> _model;
    osg::ref_ptr<osgGA::TrackballManipulator> _trackball;
    osg::ref_ptr<osgGA::KeySwitchMatrixManipulator> _switch;
    osg::ref_ptr<osgGA::StateSetManipulator> _stateSetManipulator;
    // ---- Engine tools (osgMainAppTools.cpp)
    osg::ref_ptr<BelnorKits::PickBimArchitectureHandler> _pickHandler;
    osg::ref_ptr<ProgressControl> _progressControl;
    osg::ref_ptr<ModelSelector> _modelSelector;
    osg::ref_ptr<ScreenInfoLT> _screenInfoLT;
    osg::ref_ptr<ScreenInfoLB> _screenInfoLB;
    osg::ref_ptr<osg::Camera> _backgroundCamera;
    // Counted: the registry options and the cell reads in progress count it too, so it lives
    // exactly as long as something can still reach it.
    osg::ref_ptr<GeovelaUtil::MarkNodeHighLightVistor> _highLightVistor;

    // What the schedule's HUD bindings reach the panels through; they hold it weakly, so a
    // schedule that outlives the engine writes nowhere.
    struct HudPanels;
    std::shared_ptr<HudPanels> _hudPanels;

    void createTools();                        // constructor
    void addHudPanels();                       // initViewer
    void installReadFileCallback();            // setCachePath
    void highlightLoadedModel(osg::Node* model);  // loadfile, before the home view
    // ---- end of the engine tools

    // Last, so it goes first: nothing may still wait on it while the scene is torn down.
    SceneExecutor _executor;
};
