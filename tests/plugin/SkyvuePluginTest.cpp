// The plug-in object embedded in-process by a test browser: identity, folder, log levels and
// threads, a window whose context cannot be made, and window input on its way to the viewer.
// gtest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#include "engine/osgMainApp.h"
#include "fb/FactoryBase.h"
#include "plugin/Embedding.h"
#include "plugin/InputRelay.h"
#include "plugin/Skyvue.h"

#include <osg/Geode>
#include <osg/Notify>
#include <osg/ShapeDrawable>

#include "host/Display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include <sched.h>

namespace {

using namespace skyvue::test;

// The plug-in object on its own: no script object unless a test asks for it.
class SkyvuePlugin : public EmbeddingTest {
protected:
    SkyvuePlugin() { createsScriptObject = false; }
    void TearDown() override
    {
        EmbeddingTest::TearDown();
        osg::setNotifyLevel(osg::NOTICE);
    }
    static Skyvue& skyvue(Embedded& e) { return e.skyvue(); }
};

TEST_F(SkyvuePlugin, NoticeAndInfoReachThePageConsoleFromEveryThread)
{
    Embedded& e = embed();
    // The instance stays the one lines go to, but no frames run: OSG's notify stream is one
    // unsynchronised stream, so the render thread's own lines could mix into the test's.
    detach(e);
    osg::setNotifyLevel(osg::DEBUG_FP);  // OSG's own gate lets every level through
    const std::pair<osg::NotifySeverity, bool> levels[] = {
        {osg::ALWAYS, false}, {osg::FATAL, false}, {osg::WARN, false},      {osg::NOTICE, true},
        {osg::INFO, true},    {osg::DEBUG_INFO, false}, {osg::DEBUG_FP, false},
    };
    auto text = [](osg::NotifySeverity level, const char* thread) {
        return "level " + std::to_string(int(level)) + " from the " + thread + " thread";
    };
    for (const auto& [level, forwarded] : levels)
        osg::notify(level) << text(level, "main") << std::endl;
    std::thread worker([&] {
        for (const auto& [level, forwarded] : levels)
            osg::notify(level) << text(level, "worker") << std::endl;
    });
    worker.join();
    osg::setNotifyLevel(osg::NOTICE);
    e.host->processMainThreadQueue();
    for (const auto& [level, forwarded] : levels)
        for (const char* thread : {"main", "worker"})
            EXPECT_EQ(e.host->has(text(level, thread)), forwarded) << text(level, thread);
}

TEST(PluginFactory, MakesSkyvueForAnyTypeAndDescribesItsOwn)
{
    const std::pair<const char*, const char*> types[] = {
        {"application/x-skyvue", "Vexa webplugin"},
        {"text/html", "Unknown Description"},
        {"", "Unknown Description"},
    };
    FB::FactoryBasePtr factory = getFactoryInstance();
    EXPECT_EQ(factory, getFactoryInstance());
    EXPECT_EQ(factory->getPluginName(), "Skyvue");
    for (const auto& [type, description] : types) {
        EXPECT_EQ(factory->getPluginDescription(type), description) << type;
        FB::PluginCorePtr plugin = factory->createPlugin(type);
        EXPECT_NE(dynamic_cast<Skyvue*>(plugin.get()), nullptr) << type;
    }
}

TEST_F(SkyvuePlugin, PluginFolderIsTheLibraryFolder)
{
    Embedded& e = embed(false);
    const char* build = std::getenv("SKYVUE_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    char resolved[PATH_MAX];
    ASSERT_NE(realpath((std::string(build) + "/lib").c_str(), resolved), nullptr);
    EXPECT_EQ(skyvue(e).getPluginFolder(), std::string(resolved) + "/");
}

TEST_F(SkyvuePlugin, WindowWithoutContextIsLoggedAndStartsNoFrames)
{
    Embedded& good = embed();
    EXPECT_TRUE(skyvue(good).isRendering());

    // The engine's context goes to the server DISPLAY names: one that does not exist.
    std::string saved = std::getenv("DISPLAY");
    setenv("DISPLAY", ":4095", 1);
    Embedded& bad = embed();
    setenv("DISPLAY", saved.c_str(), 1);
    bad.host->processMainThreadQueue();
    EXPECT_FALSE(skyvue(bad).isRendering());
    EXPECT_TRUE(bad.host->has("no graphics context on the window: nothing will be drawn"));

    // It detaches and goes like any other; the good one kept rendering throughout.
    detach(bad);
    bad.host->processMainThreadQueue();
    EXPECT_TRUE(bad.host->has("onWindowDetached"));
    EXPECT_TRUE(skyvue(good).isRendering());
    EXPECT_NE(skyvue(good).getApp(), nullptr);
    EXPECT_EQ(skyvue(bad).getApp(), nullptr);
}

// Holds the render thread inside one node's cull traversal, once armed, until released, and
// tells whether the node's state set changed while that frame was in progress.
class HeldCull : public osg::NodeCallback {
public:
    void operator()(osg::Node* node, osg::NodeVisitor* nv) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (armed) {
            armed = false;
            const osg::StateSet* before = node->getStateSet();
            holding = true;
            signal.notify_all();
            signal.wait_for(lock, std::chrono::seconds(60), [this] { return released; });
            changedMidFrame = node->getStateSet() != before;
            done = true;
            signal.notify_all();
        }
        lock.unlock();
        traverse(node, nv);
    }
    std::mutex mutex;
    std::condition_variable signal;
    bool armed = false, holding = false, released = false, done = false, changedMidFrame = false;
};

// The page clears a live selection while a frame is in progress: the selected element gets its
// own look back between two frames, never under the frame that is drawing it.
TEST_F(SkyvuePlugin, ClearingTheSelectionWaitsForTheFrameInProgress)
{
    Embedded& e = embed();
    ASSERT_TRUE(skyvue(e).isRendering());
    osgMainApp* app = skyvue(e).getApp();
    ASSERT_NE(app, nullptr);
    osg::ref_ptr<osg::Geode> door = new osg::Geode;
    door->setName("Door [7]");
    door->addDrawable(new osg::ShapeDrawable(new osg::Box(osg::Vec3(), 1.f)));
    door->setCullingActive(false);  // culled every frame, wherever the camera looks
    osg::ref_ptr<HeldCull> held = new HeldCull;
    door->setCullCallback(held.get());
    app->executor().run([&] {
        app->root->addChild(door.get());
        // As a click in the view selects it, in the render thread.
        app->getModelSelector()->pushHighLight(door.get());
    });
    const FB::JSAPIPtr api = e.plugin->getRootJSAPI();
    ASSERT_EQ(api->Invoke("getModelSelects", FB::VariantList()).convert_cast<std::string>(), "7");

    {
        std::unique_lock<std::mutex> lock(held->mutex);
        held->armed = true;
        ASSERT_TRUE(held->signal.wait_for(lock, std::chrono::seconds(60), [&] { return held->holding; }));
    }
    std::promise<bool> result;
    std::future<bool> cleared = result.get_future();
    std::thread page([&] { result.set_value(api->Invoke("clearModelSelector", FB::VariantList()).convert_cast<bool>()); });
    // A clear that does not wait for the frame is done at once; one that waits cannot be done
    // before the frame goes on. Either way the frame goes on after this pause.
    cleared.wait_for(std::chrono::seconds(2));
    {
        std::lock_guard<std::mutex> lock(held->mutex);
        held->released = true;
    }
    held->signal.notify_all();
    page.join();
    EXPECT_TRUE(cleared.get());
    {
        std::unique_lock<std::mutex> lock(held->mutex);
        ASSERT_TRUE(held->signal.wait_for(lock, std::chrono::seconds(60), [&] { return held->done; }));
        EXPECT_FALSE(held->changedMidFrame) << "the selection's look changed under a frame in progress";
    }
    EXPECT_EQ(api->Invoke("getModelSelects", FB::VariantList()).convert_cast<std::string>(), "");
    app->executor().run([&] { EXPECT_EQ(door->getStateSet(), nullptr) << "the door's own (no) state set is back"; });
}

// OSG pins the thread that realises a single-threaded viewer to the first processor: every
// instance's render thread, and every other such viewer on the machine, would share that one.
TEST_F(SkyvuePlugin, RenderThreadMayRunOnEveryProcessorOfTheProcess)
{
    cpu_set_t process;
    ASSERT_EQ(sched_getaffinity(0, sizeof(process), &process), 0);
    Embedded& e = embed();
    osgMainApp* app = skyvue(e).getApp();
    ASSERT_NE(app, nullptr);
    const osg::ref_ptr<FrameCount> frames = countFrames(*app);
    ASSERT_TRUE(waitFrames(*frames, 2));  // the viewer is realised
    cpu_set_t renderThread;
    CPU_ZERO(&renderThread);
    app->executor().run([&] { sched_getaffinity(0, sizeof(renderThread), &renderThread); });
    EXPECT_TRUE(CPU_EQUAL(&process, &renderThread))
        << "the render thread may run on " << CPU_COUNT(&renderThread) << " of the process's " << CPU_COUNT(&process)
        << " processors";
}

TEST(InputRelay, XInputBecomesViewerEvents)
{
    ::Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    auto button = [&](int type, unsigned b, int x, int y) {
        XEvent ev{};
        ev.type = type;
        ev.xbutton.display = display;
        ev.xbutton.button = b;
        ev.xbutton.x = x;
        ev.xbutton.y = y;
        return ev;
    };
    XEvent motion{};
    motion.type = MotionNotify;
    motion.xmotion.x = 7;
    motion.xmotion.y = 9;
    XEvent key{};
    key.type = KeyPress;
    key.xkey.display = display;
    key.xkey.keycode = XKeysymToKeycode(display, XK_r);
    XEvent left{};
    left.type = KeyRelease;
    left.xkey.display = display;
    left.xkey.keycode = XKeysymToKeycode(display, XK_Left);
    XEvent resize{};
    resize.type = ConfigureNotify;
    resize.xconfigure.width = 300;
    resize.xconfigure.height = 200;

    struct Case {
        XEvent x;
        osgGA::GUIEventAdapter::EventType type;  // NONE: the viewer gets nothing
        float ex, ey;
        int detail;  // button mask, key or scrolling motion
    };
    using GEA = osgGA::GUIEventAdapter;
    const Case cases[] = {
        {button(ButtonPress, Button1, 10, 20), GEA::PUSH, 10, 20, GEA::LEFT_MOUSE_BUTTON},
        {button(ButtonRelease, Button3, 11, 21), GEA::RELEASE, 11, 21, GEA::RIGHT_MOUSE_BUTTON},
        {button(ButtonPress, Button2, 1, 2), GEA::PUSH, 1, 2, GEA::MIDDLE_MOUSE_BUTTON},
        {button(ButtonPress, Button4, 5, 5), GEA::SCROLL, -1, -1, GEA::SCROLL_UP},
        {button(ButtonPress, Button5, 5, 5), GEA::SCROLL, -1, -1, GEA::SCROLL_DOWN},
        {button(ButtonRelease, Button5, 5, 5), GEA::NONE, 0, 0, 0},
        {motion, GEA::DRAG, 7, 9, 0},  // the middle button is still down from the third case
        {key, GEA::KEYDOWN, -1, -1, 'r'},
        {left, GEA::KEYUP, -1, -1, GEA::KEY_Left},
        {resize, GEA::RESIZE, -1, -1, 0},
    };
    skyvue::plugin::InputRelay relay;
    osg::ref_ptr<osgGA::EventQueue> queue = new osgGA::EventQueue;
    for (const Case& c : cases) {
        SCOPED_TRACE("X event type " + std::to_string(c.x.type));
        relay.push(skyvue::plugin::fromXEvent(c.x));
        relay.drainInto(*queue);
        osgGA::EventQueue::Events events;
        queue->takeEvents(events);
        if (c.type == GEA::NONE) {
            EXPECT_TRUE(events.empty());
            continue;
        }
        ASSERT_EQ(events.size(), 1u);
        const GEA* ev = events.front()->asGUIEventAdapter();
        ASSERT_NE(ev, nullptr);
        EXPECT_EQ(ev->getEventType(), c.type);
        if (c.ex >= 0) {
            EXPECT_FLOAT_EQ(ev->getX(), c.ex);
            EXPECT_FLOAT_EQ(ev->getY(), c.ey);
        }
        if (c.type == GEA::PUSH || c.type == GEA::RELEASE) {
            EXPECT_EQ(ev->getButton(), c.detail);
        }
        if (c.type == GEA::SCROLL) {
            EXPECT_EQ(ev->getScrollingMotion(), c.detail);
        }
        if (c.type == GEA::KEYDOWN || c.type == GEA::KEYUP) {
            EXPECT_EQ(ev->getKey(), c.detail);
        }
        if (c.type == GEA::RESIZE) {
            EXPECT_EQ(ev->getWindowWidth(), 300);
            EXPECT_EQ(ev->getWindowHeight(), 200);
        }
    }
    XCloseDisplay(display);
}

}  // namespace
