/*
 * Implements the page's script object for one plug-in instance. Each method looks up the plug-in
 * object's current engine on every call through a weak pointer, and does nothing, or returns false
 * or empty, when there is none. Changes to the scene, the globe or the schedule go through the
 * engine's executor, so they run between two frames while the render thread draws. The globe read
 * at construction stays with this object; bindGlobe puts it into an engine, onEngineGoing takes it
 * out, and globeEngine records which engine holds it. Schedule date changes reach the page as
 * ondateChanged events through a DateLink.
 */
#include "plugin/SkyvueAPI.h"

#include "engine/osgMainApp.h"
#include "fb/make_method.h"
#include "pluginearth/PluginEarth.h"
#include "plugin/Skyvue.h"
#include "plugin/queryFeatureInfo.h"
#include "util/Decode.h"
#include "util/FindNodes.h"
#include "util/NetworkCallScope.h"
#include "util/ReadPluginFile.h"
#include "util/SkipSet.h"

#include <osg/MatrixTransform>
#include <osgDB/Registry>
#include <osgDB/Serializer>

#include <atomic>
#include <iostream>

namespace {

// "echo" calls of every script object of the process.
std::atomic<int> g_echoCount{0};

// Passed to osgDB::readPluginFile at construction; the object it yields is kept only if it is a
// PluginEarth.
const char* const kGlobePseudoFile = ".PluginEarth";

std::string text(const FB::variant& v)
{
    return v.convert_cast<std::string>();
}

std::string decodedText(const FB::variant& v)
{
    // Used for the schedule's task text, its id links, and model and node names, which all pass
    // through GeovelaUtil::decode before use.
    return GeovelaUtil::decode(v.convert_cast<std::string>());
}

}  // namespace

// Carries a schedule's date changes to the page. The schedule calls it with its lock held, on
// the render thread during playback and on the main thread for script calls; either way the
// event is queued for the main thread, so the page's handler never runs under the schedule's
// lock (where a script call that waits for a frame would wait forever) and the render thread
// never waits. Withdrawn when the script object or the engine goes.
class SkyvueAPI::DateLink {
public:
    DateLink(FB::BrowserHost* host, FB::JSAPIWeakPtr api) : _host(host), _api(std::move(api)) {}

    void fire(const std::string& today, const std::string& plan, const std::string& actual)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Once withdrawn, the host may already be gone, so nothing is scheduled.
        if (!_host)
            return;
        // The weak pointer is copied into the queued task, so if the script object is gone by the
        // time the main thread runs it, the event is dropped.
        FB::JSAPIWeakPtr api = _api;
        _host->ScheduleOnMainThread([api, today, plan, actual] {
            if (FB::JSAPIPtr self = api.lock())
                self->FireEvent("ondateChanged", {today, plan, actual});
        });
    }

    void withdraw()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Taken under the same lock as fire, so a fire in progress finishes before the host is let
        // go.
        _host = nullptr;
    }

private:
    std::mutex _mutex;
    FB::BrowserHost* _host;  // alive while not withdrawn: the script object holds it
    FB::JSAPIWeakPtr _api;
};

namespace {

// The schedule's progress callback; a type of its own so a binding can recognise itself.
struct DateChangedForwarder {
    // The same shared link as SkyvueAPI's dateLink; bindDateChanged compares the two to recognise
    // its own binding.
    std::shared_ptr<SkyvueAPI::DateLink> link;
    void operator()(const std::string& today, const std::string& plan, const std::string& actual) const
    {
        link->fire(today, plan, actual);
    }
};

}  // namespace

// Methods are registered before anything else, so the page can call them even when no globe is
// found or no engine exists yet.
SkyvueAPI::SkyvueAPI(const std::shared_ptr<Skyvue>& owner, const FB::BrowserHostPtr& browser)
    : plugin(owner), host(browser)
{
    registerMembers();

    osgMainApp* app = engine();
    // earth is set only when both a globe and an engine exist here; while earth is null, bindGlobe
    // and each method that goes through globeOf return early.
    osg::ref_ptr<osg::Object> object = osgDB::readPluginFile(kGlobePseudoFile, osgDB::Registry::instance()->getOptions());
    auto* globe = dynamic_cast<PluginEarth*>(object.get());
    if (!globe || !app)
        return;
    earth = globe;
    std::cout << "读取object成功..." << std::endl;
    bindGlobe(app);
}

void SkyvueAPI::bindGlobe(osgMainApp* app)
{
    std::shared_ptr<Skyvue> owner = plugin.lock();
    // Binding to the engine it already holds does nothing, so the pick callback is added once per
    // engine.
    if (!earth || !app || !owner || globeEngine == app)
        return;
    // Point picks reach the page through the plug-in object's link of this attach; the links of
    // earlier attaches are withdrawn and write nowhere.
    app->executor().run([&] {
        earth->initPlugin(&app->viewer, app->root.get());
        earth->addScanInfoCallBack(new BelnorKits::queryFeatureInfo(owner->pageScriptLink()));
    });
    // globeOf compares this with the current engine before letting any globe call through.
    globeEngine = app;
}

void SkyvueAPI::onEngineReady(osgMainApp* app)
{
    bindGlobe(app);
}

SkyvueAPI::~SkyvueAPI()
{
    // Withdrawn so that a schedule still holding the forwarder schedules nothing through this
    // object's host.
    if (dateLink)
        dateLink->withdraw();
}

// The strings are the names the page calls; each maps to one member function.
void SkyvueAPI::registerMembers()
{
    using FB::make_method;
    registerMethod("echo", make_method(this, &SkyvueAPI::echo));
    registerMethod("testEvent", make_method(this, &SkyvueAPI::testEvent));
    registerMethod("loadfile", make_method(this, &SkyvueAPI::loadfile));
    registerMethod("querymodelid", make_method(this, &SkyvueAPI::querymodelid));
    registerMethod("addserveraddress", make_method(this, &SkyvueAPI::addserveraddress));
    registerMethod("selectmaniupltor", make_method(this, &SkyvueAPI::selectmaniupltor));
    registerMethod("home", make_method(this, &SkyvueAPI::home));
    registerMethod("clearscene", make_method(this, &SkyvueAPI::clearscene));
    registerMethod("addbackground", make_method(this, &SkyvueAPI::addbackground));
    registerMethod("addSkyBox", make_method(this, &SkyvueAPI::addSkyBox));
    registerMethod("loadearthfile", make_method(this, &SkyvueAPI::loadearthfile));
    registerMethod("loadearthmodel", make_method(this, &SkyvueAPI::loadearthmodel));
    registerMethod("querymodelinfo", make_method(this, &SkyvueAPI::querymodelinfo));
    registerMethod("setviewpoint", make_method(this, &SkyvueAPI::setviewpoint));
    registerMethod("getviewpoint", make_method(this, &SkyvueAPI::getviewpoint));
    registerMethod("loadProgressControlToEarth", make_method(this, &SkyvueAPI::loadProgressControlToEarth));
    registerMethod("loadProgressControl", make_method(this, &SkyvueAPI::loadProgressControl));
    registerMethod("loadProgressControlTasks", make_method(this, &SkyvueAPI::loadProgressControlTasks));
    registerMethod("getProgressControlState", make_method(this, &SkyvueAPI::getProgressControlState));
    registerMethod("startProgressControl", make_method(this, &SkyvueAPI::startProgressControl));
    registerMethod("pauseProgressControl", make_method(this, &SkyvueAPI::pauseProgressControl));
    registerMethod("stopProgressControl", make_method(this, &SkyvueAPI::stopProgressControl));
    registerMethod("getProgressControlMode", make_method(this, &SkyvueAPI::getProgressControlMode));
    registerMethod("setProgressControlMode", make_method(this, &SkyvueAPI::setProgressControlMode));
    registerMethod("getProgressControlRange", make_method(this, &SkyvueAPI::getProgressControlRange));
    registerMethod("setProgressControlRange", make_method(this, &SkyvueAPI::setProgressControlRange));
    registerMethod("getProgressControlToday", make_method(this, &SkyvueAPI::getProgressControlToday));
    registerMethod("setProgressControlToday", make_method(this, &SkyvueAPI::setProgressControlToday));
    registerMethod("getProgressControlSpeed", make_method(this, &SkyvueAPI::getProgressControlSpeed));
    registerMethod("setProgressControlSpeed", make_method(this, &SkyvueAPI::setProgressControlSpeed));
    registerMethod("getProgressControlLoop", make_method(this, &SkyvueAPI::getProgressControlLoop));
    registerMethod("setProgressControlLoop", make_method(this, &SkyvueAPI::setProgressControlLoop));
    registerMethod("setProgressControlAllAlpha", make_method(this, &SkyvueAPI::setProgressControlAllAlpha));
    registerMethod("setProgressControlChildrenAlpha",
                   make_method(this, &SkyvueAPI::setProgressControlChildrenAlpha));
    registerMethod("marknodehighlight", make_method(this, &SkyvueAPI::marknodehighlight));
    registerMethod("switchModelSelector", make_method(this, &SkyvueAPI::switchModelSelector));
    registerMethod("clearModelSelector", make_method(this, &SkyvueAPI::clearModelSelector));
    registerMethod("getModelSelects", make_method(this, &SkyvueAPI::getModelSelects));
    registerMethod("setModelVisible", make_method(this, &SkyvueAPI::setModelVisible));

    registerProperty("testString",
                     FB::make_property(this, &SkyvueAPI::get_testString, &SkyvueAPI::set_testString));
    // Read-only for the page: only a getter is given.
    registerProperty("version", FB::make_property(this, &SkyvueAPI::get_version));
}

// For methods that need the plug-in object itself: a gone object throws a script error to the
// page, whereas engine() just returns null.
std::shared_ptr<Skyvue> SkyvueAPI::lookupPlugin() const
{
    std::shared_ptr<Skyvue> self = plugin.lock();
    if (!self)
        throw FB::script_error("The plugin is invalid");
    return self;
}

osgMainApp* SkyvueAPI::engine() const
{
    // Looked up on every call, because a detach drops the engine and the next attach makes a new
    // one.
    std::shared_ptr<Skyvue> self = plugin.lock();
    return self ? self->getApp() : nullptr;
}

ProgressControl* SkyvueAPI::schedule() const
{
    osgMainApp* app = engine();
    return app ? app->getProgressControl() : nullptr;
}

// False, without calling change, when there is no engine or no schedule; otherwise change runs
// through the executor, between frames while the render thread runs.
bool SkyvueAPI::changeSchedule(const std::function<void(ProgressControl&)>& change) const
{
    osgMainApp* app = engine();
    ProgressControl* pc = app ? app->getProgressControl() : nullptr;
    if (!pc)
        return false;
    app->executor().run([&] { change(*pc); });
    return true;
}

void SkyvueAPI::log(const std::shared_ptr<Skyvue>& self, const std::string& line) const
{
    // Logs to the plug-in object's host rather than this object's host member; nothing happens
    // when it has none.
    if (const FB::BrowserHostPtr& browser = self->getHost())
        browser->htmlLog(line);
}

void SkyvueAPI::onEngineGoing(osgMainApp* app)
{
    // The frames have stopped: nothing else touches the schedule now.
    if (ProgressControl* pc = app ? app->getProgressControl() : nullptr)
        pc->progressCallback = nullptr;
    // A withdrawn link stays silent, so it is dropped; the next bindDateChanged makes a fresh one
    // with a live host.
    if (dateLink) {
        dateLink->withdraw();
        dateLink.reset();
    }
    // The globe leaves this engine's viewer and root, keeping what the page gave it.
    if (earth && app && globeEngine == app) {
        app->executor().run([&] { earth->detachPlugin(); });
        // With globeEngine null, globeOf refuses every globe call until bindGlobe runs for the
        // next engine.
        globeEngine = nullptr;
    }
}

// Nothing is bound without a schedule. The link is made once and then reused, so every rebind
// installs a forwarder holding that same link.
void SkyvueAPI::bindDateChanged(osgMainApp* app)
{
    ProgressControl* pc = app->getProgressControl();
    if (!pc)
        return;
    if (!dateLink)
        dateLink = std::make_shared<DateLink>(host.get(), weak_from_this());
    app->executor().run([&] {
        // Rebinding the schedule whose event is being handled must not replace the running callback.
        if (auto* bound = pc->progressCallback.target<DateChangedForwarder>(); bound && bound->link == dateLink)
            return;
        pc->progressCallback = DateChangedForwarder{dateLink};
    });
}

FB::variant SkyvueAPI::echo(const FB::variant& value)
{
    // fetch_add returns the count before this call, so the first echo in the process fires onecho
    // with 0 and the second with 1.
    const int earlier = g_echoCount.fetch_add(1);
    FireEvent("onecho", {value, earlier});
    return value;
}

void SkyvueAPI::testEvent(const FB::variant& value)
{
    // Fires onfired with the value, true and 1, so the page can check that events reach it.
    FireEvent("onfired", {value, true, 1});
}

FB::variant SkyvueAPI::loadfile(const FB::variant& path)
{
    const GeovelaUtil::NetworkCallScope call;  // a dead server costs the call one time-out
    std::string file = text(path);
    if (osgMainApp* app = engine())
        app->loadfile(file);
    // Returns the path it was given whether or not an engine loaded it.
    return path;
}

FB::variant SkyvueAPI::querymodelid(const FB::variant& on)
{
    const bool flag = on.convert_cast<bool>();
    if (osgMainApp* app = engine())
        app->QueryModelID(flag);
    // Echoes the argument back, engine or not.
    return on;
}

void SkyvueAPI::addserveraddress(const FB::variant& address)
{
    const std::string value = text(address);
    if (osgMainApp* app = engine())
        app->addServerAddress(value);
    // When the plug-in object is gone, the engine step has already been skipped and lookupPlugin
    // throws to the page here.
    log(lookupPlugin(), "添加服务器地址: " + value);
}

void SkyvueAPI::selectmaniupltor(const FB::variant& name)
{
    const std::string key = text(name);
    if (osgMainApp* app = engine())
        app->selectManiupltor(key);
}

void SkyvueAPI::home()
{
    if (osgMainApp* app = engine())
        app->home();
}

void SkyvueAPI::clearscene()
{
    if (osgMainApp* app = engine())
        app->clearScene();
}

void SkyvueAPI::addbackground(const FB::variant& path)
{
    const GeovelaUtil::NetworkCallScope call;  // a dead server costs the call one time-out
    const std::string file = text(path);
    if (osgMainApp* app = engine())
        app->addbackground(file);
}

void SkyvueAPI::addSkyBox(const FB::variant& folder)
{
    const GeovelaUtil::NetworkCallScope call;  // a dead server costs the call one time-out
    const std::string name = text(folder);
    if (osgMainApp* app = engine())
        app->addSkyBox(name);
}

// Fills app and globe only when the globe is bound to the current engine; with no engine, no
// globe, or a globe still tied to an engine that went, it returns false and the caller returns.
bool SkyvueAPI::globeOf(osgMainApp*& app, osg::ref_ptr<PluginEarth>& globe) const
{
    // The globe is used only together with the engine it was bound to, between two frames.
    app = engine();
    if (!app || !earth || globeEngine != app)
        return false;
    // The ref_ptr keeps the globe referenced for the rest of the caller's call.
    globe = earth;
    return true;
}

void SkyvueAPI::loadearthfile(const FB::variant& path)
{
    const GeovelaUtil::NetworkCallScope call;  // a dead server costs the call one time-out
    osgMainApp* app = nullptr;
    osg::ref_ptr<PluginEarth> globe;
    if (!globeOf(app, globe))
        return;
    const std::string file = text(path);
    // Read here, while frames keep coming; only the finished map goes into the scene.
    osg::ref_ptr<osgEarth::MapNode> mapNode = PluginEarth::readEarthFile(file);
    app->executor().run([&] {
        globe->showMapNode(mapNode.get(), file);
        // getMapNode is read after showMapNode, so the node added to g_skips is the one just
        // shown.
        GeovelaUtil::g_skips.insert(globe->getMapNode());
    });
}

void SkyvueAPI::loadearthmodel(const FB::variant& path)
{
    const GeovelaUtil::NetworkCallScope call;  // a dead server costs the call one time-out
    osgMainApp* app = nullptr;
    osg::ref_ptr<PluginEarth> globe;
    if (!globeOf(app, globe))
        return;
    const std::string file = text(path);
    // Read here, while frames keep coming; only the placement waits for the frame's end.
    osg::ref_ptr<osg::Node> model = PluginEarth::readModel(file);
    app->executor().run([&] { globe->placeAtViewPoint(model.get()); });
}

void SkyvueAPI::querymodelinfo(const FB::variant& on)
{
    osgMainApp* app = nullptr;
    osg::ref_ptr<PluginEarth> globe;
    if (!globeOf(app, globe))
        return;
    const bool flag = on.convert_cast<bool>();
    // Switching the globe's query mode is posted to the executor like the other globe changes.
    app->executor().run([&] { globe->QueryModelInfo(flag); });
}

void SkyvueAPI::setviewpoint(const FB::variant& view)
{
    osgMainApp* app = nullptr;
    osg::ref_ptr<PluginEarth> globe;
    if (!globeOf(app, globe))
        return;
    // The text goes to the globe unchanged, called on this thread rather than through the
    // executor.
    globe->setviewpoint(text(view));
}

std::string SkyvueAPI::getviewpoint()
{
    osgMainApp* app = nullptr;
    osg::ref_ptr<PluginEarth> globe;
    if (!globeOf(app, globe))
        return std::string();
    // Empty when no globe is bound to the current engine.
    return globe->getviewpoint();
}

bool SkyvueAPI::loadProgressControlToEarth(const FB::variant& path, const FB::variant& tasks,
                                           const FB::variant& ids, const FB::variant& x1, const FB::variant& y1,
                                           const FB::variant& z1, const FB::variant& x2, const FB::variant& y2,
                                           const FB::variant& z2)
{
    const GeovelaUtil::NetworkCallScope call;  // a dead server costs the call one time-out
    osgMainApp* app = nullptr;
    osg::ref_ptr<PluginEarth> globe;
    if (!globeOf(app, globe))
        return false;
    // x1, y1 and z1 make the model's position and x2, y2 and z2 its rotation, each converted to
    // double.
    osg::Vec3d position(x1.convert_cast<double>(), y1.convert_cast<double>(), z1.convert_cast<double>());
    osg::Vec3d rotation(x2.convert_cast<double>(), y2.convert_cast<double>(), z2.convert_cast<double>());
    const std::string links = decodedText(ids);
    const std::string taskText = decodedText(tasks);
    const std::string file = text(path);

    // The engine call loads the schedule itself; only placing it on the globe is posted to the
    // executor here.
    const bool ok = app->loadProgressControl(file, taskText, links);
    // Only the schedule this call made goes on the globe; a failed load leaves the earlier one.
    if (!ok)
        return false;
    if (ProgressControl* pc = app->getProgressControl()) {
        app->executor().run([&] { globe->loadModelToEarth2(pc, position, rotation); });
        // Binding after placement sends the new schedule's date changes to the page; a rebind with
        // the same link leaves the running callback in place.
        bindDateChanged(app);
    }
    return true;
}

bool SkyvueAPI::loadProgressControl(const FB::variant& path, const FB::variant& tasks, const FB::variant& ids)
{
    const GeovelaUtil::NetworkCallScope call;  // a dead server costs the call one time-out
    osgMainApp* app = engine();
    if (!app)
        return false;
    const bool ok = app->loadProgressControl(text(path), decodedText(tasks), decodedText(ids));
    // Bound whatever ok says: bindDateChanged binds whichever schedule the engine then has, and
    // does nothing when it has none.
    bindDateChanged(app);
    return ok;
}

bool SkyvueAPI::loadProgressControlTasks(const FB::variant& tasks, const FB::variant& mode)
{
    osgMainApp* app = engine();
    if (!app)
        return false;
    const std::string taskText = decodedText(tasks);
    // The mode is converted to int and passed on unchanged.
    return app->loadProgressControlTasks(taskText, mode.convert_cast<int>());
}

int SkyvueAPI::getProgressControlState()
{
    ProgressControl* pc = schedule();
    // 0 when there is no engine or no schedule.
    return pc ? pc->getState() : 0;
}

bool SkyvueAPI::startProgressControl()
{
    return changeSchedule([](ProgressControl& pc) { pc.start(); });
}

bool SkyvueAPI::pauseProgressControl(const FB::variant& on)
{
    ProgressControl* pc = schedule();
    if (!pc)
        return false;
    pc->pause(on.convert_cast<bool>());
    return true;
}

bool SkyvueAPI::stopProgressControl()
{
    return changeSchedule([](ProgressControl& pc) { pc.stop(); });
}

int SkyvueAPI::getProgressControlMode()
{
    ProgressControl* pc = schedule();
    return pc ? pc->getMode() : 0;
}

bool SkyvueAPI::setProgressControlMode(const FB::variant& mode)
{
    // Checked first so that a missing schedule gives false before the mode is converted;
    // changeSchedule checks again before it runs the change.
    if (!schedule())
        return false;
    const int value = mode.convert_cast<int>();
    return changeSchedule([&](ProgressControl& pc) { pc.setMode(value); });
}

std::string SkyvueAPI::getProgressControlRange()
{
    std::string start, end;
    if (ProgressControl* pc = schedule())
        pc->getRange(start, end, 3);
    return start + "," + end;
}

bool SkyvueAPI::setProgressControlRange(const FB::variant& start, const FB::variant& end)
{
    if (!schedule())
        return false;
    const std::string from = text(start), to = text(end);
    return changeSchedule([&](ProgressControl& pc) { pc.setRange(from, to); });
}

std::string SkyvueAPI::getProgressControlToday()
{
    ProgressControl* pc = schedule();
    return pc ? pc->getToday() : std::string();
}

bool SkyvueAPI::setProgressControlToday(const FB::variant& date)
{
    if (!schedule())
        return false;
    const std::string today = text(date);
    return changeSchedule([&](ProgressControl& pc) { pc.setToday(today); });
}

double SkyvueAPI::getProgressControlSpeed()
{
    ProgressControl* pc = schedule();
    // 0.0 when there is no schedule.
    return pc ? pc->getSpeed() : 0.0;
}

bool SkyvueAPI::setProgressControlSpeed(const FB::variant& speed)
{
    ProgressControl* pc = schedule();
    if (!pc)
        return false;
    pc->setSpeed(speed.convert_cast<double>());
    return true;
}

bool SkyvueAPI::getProgressControlLoop()
{
    ProgressControl* pc = schedule();
    return pc ? pc->getLoop() : false;
}

bool SkyvueAPI::setProgressControlLoop(const FB::variant& on)
{
    ProgressControl* pc = schedule();
    if (!pc)
        return false;
    pc->setLoop(on.convert_cast<bool>());
    return true;
}

bool SkyvueAPI::setProgressControlAllAlpha(const FB::variant& alpha)
{
    if (!schedule())
        return false;
    const float value = alpha.convert_cast<float>();
    return changeSchedule([&](ProgressControl& pc) { pc.setAllAlpha(value); });
}

bool SkyvueAPI::setProgressControlChildrenAlpha(const FB::variant& codes, const FB::variant& alpha)
{
    if (!schedule())
        return false;
    osgDB::StringList list;
    // Each code from the comma-separated list gets the same alpha, all of them in one pass between
    // frames.
    osgDB::split(text(codes), list, ',');
    const float value = alpha.convert_cast<float>();
    return changeSchedule([&](ProgressControl& pc) {
        for (const std::string& code : list)
            pc.setChildAlpha(code, value);
    });
}

void SkyvueAPI::marknodehighlight(const FB::variant& address)
{
    const std::string value = text(address);
    if (osgMainApp* app = engine())
        app->MarkNodeHighLight(value);
}

bool SkyvueAPI::switchModelSelector(const FB::variant& on)
{
    osgMainApp* app = engine();
    if (!app)
        return false;
    app->switchModelSelector(on.convert_cast<bool>());
    return true;
}

bool SkyvueAPI::clearModelSelector()
{
    osgMainApp* app = engine();
    // A null selector covers both cases: no engine, and an engine without a selector.
    ModelSelector* selector = app ? app->getModelSelector() : nullptr;
    if (!selector)
        return false;
    // Gives the selected elements their state sets back: a scene change, between two frames.
    app->executor().run([selector] { selector->clearHighLight(); });
    return true;
}

std::string SkyvueAPI::getModelSelects()
{
    osgMainApp* app = engine();
    ModelSelector* selector = app ? app->getModelSelector() : nullptr;
    if (!selector)
        return std::string();
    std::string joined;
    // Ids are joined with commas and the last comma is then removed, so ids a and b give "a,b" and
    // no ids give an empty string.
    for (const std::string& id : selector->getSelects())
        joined += id + ",";
    if (!joined.empty())
        joined.pop_back();
    return joined;
}

bool SkyvueAPI::setModelVisible(const FB::variant& model, const FB::variant& node, const FB::variant& visible)
{
    // Throws to the page when the plug-in object is gone, where most methods return quietly.
    std::shared_ptr<Skyvue> self = lookupPlugin();
    osgMainApp* app = self->getApp();
    if (!app)
        return false;
    const std::string modelName = decodedText(model);
    osg::ref_ptr<osg::Node> transform;
    // Searching the scene goes through the executor, like changing it.
    app->executor().run(
        [&] { transform = GeovelaUtil::findNodeByName(app->root.get(), modelName, "MatrixTransform"); });
    // With no MatrixTransform of that name it returns false and logs nothing.
    if (!transform)
        return false;
    log(self, "model name: " + transform->getName());
    const bool show = visible.convert_cast<bool>();
    log(self, std::string("visible: ") + (show ? "true" : "false"));

    const std::string nodeName = decodedText(node);
    int count = 0;
    app->executor().run([&] {
        auto* group = transform->asGroup();
        const std::vector<osg::Node*> geodes = GeovelaUtil::findNodesByName(group, nodeName, "Geode");
        for (osg::Node* geode : geodes)
            geode->setNodeMask(show ? ~0u : 0u);
        // The count is logged even when it is zero, so a node name that matches no geode still
        // returns true.
        count = int(geodes.size());
    });
    log(self, "nodes: " + std::to_string(count));
    return true;
}

std::string SkyvueAPI::get_testString() const
{
    // Returns a copy taken under the lock, so a concurrent set is either fully seen or not seen at
    // all.
    std::lock_guard<std::mutex> lock(testStringMutex);
    return testString;
}

void SkyvueAPI::set_testString(const std::string& value)
{
    std::lock_guard<std::mutex> lock(testStringMutex);
    testString = value;
}
