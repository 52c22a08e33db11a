#pragma once

#include <functional>

#include "fb/BrowserHost.h"
#include "fb/JSAPIAuto.h"
#include "fb/variant.h"

#include <osg/observer_ptr>
#include <osg/ref_ptr>

#include <memory>
#include <mutex>
#include <string>

class osgMainApp;
class PluginEarth;
class ProgressControl;
class Skyvue;

// The plug-in element as page script sees it: methods that drive the engine, its schedule,
// its selector and the globe, the properties "testString" and "version", and the events
// "onfired", "onecho" and "ondateChanged".
//
// It never keeps the engine: every call asks the plug-in object, so calls after a window
// detach find no engine and return their "missing" values. Calls come on the browser's main
// thread; scene changes go through the engine's executor, between two frames.
class SkyvueAPI : public FB::JSAPIAuto {
public:
    static constexpr const char* kVersion = "1.0.0.0";

    SkyvueAPI(const std::shared_ptr<Skyvue>& plugin, const FB::BrowserHostPtr& host);
    ~SkyvueAPI() override;

    // The plug-in object's window is going: the date event of its engine's schedule is
    // withdrawn, and with it this object's hold on that engine; the globe leaves that engine's
    // scene and waits for the next one.
    void onEngineGoing(osgMainApp* app);
    // A new engine serves the plug-in object's window: the globe, with everything the page gave
    // it, moves into its scene.
    void onEngineReady(osgMainApp* app);

    // Methods, in the order the page sees them registered.
    FB::variant echo(const FB::variant& value);
    void testEvent(const FB::variant& value);
    FB::variant loadfile(const FB::variant& path);
    FB::variant querymodelid(const FB::variant& on);
    void addserveraddress(const FB::variant& address);
    void selectmaniupltor(const FB::variant& name);
    void home();
    void clearscene();
    void addbackground(const FB::variant& path);
    void addSkyBox(const FB::variant& folder);
    void loadearthfile(const FB::variant& path);
    void loadearthmodel(const FB::variant& path);
    void querymodelinfo(const FB::variant& on);
    void setviewpoint(const FB::variant& text);
    std::string getviewpoint();
    bool loadProgressControlToEarth(const FB::variant& path, const FB::variant& tasks, const FB::variant& ids,
                                    const FB::variant& x1, const FB::variant& y1, const FB::variant& z1,
                                    const FB::variant& x2, const FB::variant& y2, const FB::variant& z2);
    bool loadProgressControl(const FB::variant& path, const FB::variant& tasks, const FB::variant& ids);
    bool loadProgressControlTasks(const FB::variant& tasks, const FB::variant& mode);
    int getProgressControlState();
    bool startProgressControl();
    bool pauseProgressControl(const FB::variant& on);
    bool stopProgressControl();
    int getProgressControlMode();
    bool setProgressControlMode(const FB::variant& mode);
    std::string getProgressControlRange();
    bool setProgressControlRange(const FB::variant& start, const FB::variant& end);
    std::string getProgressControlToday();
    bool setProgressControlToday(const FB::variant& date);
    double getProgressControlSpeed();
    bool setProgressControlSpeed(const FB::variant& speed);
    bool getProgressControlLoop();
    bool setProgressControlLoop(const FB::variant& on);
    bool setProgressControlAllAlpha(const FB::variant& alpha);
    bool setProgressControlChildrenAlpha(const FB::variant& codes, const FB::variant& alpha);
    void marknodehighlight(const FB::variant& address);
    bool switchModelSelector(const FB::variant& on);
    bool clearModelSelector();
    std::string getModelSelects();
    bool setModelVisible(const FB::variant& model, const FB::variant& node, const FB::variant& visible);

    // Properties.
    std::string get_testString() const;
    void set_testString(const std::string& value);
    std::string get_version() const { return kVersion; }

    // Whether the globe object is there (tests, demo).
    bool hasGlobe() const { return earth.valid(); }
    // The globe object, whichever engine it is bound to now (tests).
    PluginEarth* globe() const { return earth.get(); }

    // What forwards a schedule's date changes to the page; see SkyvueAPI.cpp.
    class DateLink;

private:
    void registerMembers();
    // The plug-in object, or the kit's "The plugin is invalid" error.
    std::shared_ptr<Skyvue> lookupPlugin() const;
    // The engine of the plug-in object now, or null (object gone, window detached).
    osgMainApp* engine() const;
    ProgressControl* schedule() const;
    // Runs a change of the schedule between frames (it changes the live scene); false without one.
    bool changeSchedule(const std::function<void(ProgressControl&)>& change) const;
    // The engine and its globe, both there; false otherwise.
    bool globeOf(osgMainApp*& app, osg::ref_ptr<PluginEarth>& globe) const;
    // Puts the globe into app's scene, unless it is there already.
    void bindGlobe(osgMainApp* app);
    // Routes the schedule's date changes to "ondateChanged".
    void bindDateChanged(osgMainApp* app);
    void log(const std::shared_ptr<Skyvue>& plugin, const std::string& line) const;

    std::weak_ptr<Skyvue> plugin;
    FB::BrowserHostPtr host;
    mutable std::mutex testStringMutex;
    std::string testString;
    // Held for as long as this object lives, so the page's globe outlives window detaches.
    osg::ref_ptr<PluginEarth> earth;
    // The engine the globe is in the scene of, or null between a detach and the next attach.
    osgMainApp* globeEngine = nullptr;
    std::shared_ptr<DateLink> dateLink;
};
