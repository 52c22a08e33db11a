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
#include <osg/ImageSequence>
#include <osg/PagedLOD>
#include <osg/ShapeDrawable>
#include <osg/Texture2D>
#include <osgDB/DatabasePager>
#include <osgDB/ImagePager>
#include <osgDB/WriteFile>

#include "host/Display.h"
#include "support/ModelFixtures.h"
#include "support/TestEnv.h"
#include "support/TestTime.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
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
            signal.wait_for(lock, scaledLimit(std::chrono::seconds(60)), [this] { return released; });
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
        ASSERT_TRUE(held->signal.wait_for(lock, scaledLimit(std::chrono::seconds(60)), [&] { return held->holding; }));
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
        ASSERT_TRUE(held->signal.wait_for(lock, scaledLimit(std::chrono::seconds(60)), [&] { return held->done; }));
        EXPECT_FALSE(held->changedMidFrame) << "the selection's look changed under a frame in progress";
    }
    EXPECT_EQ(api->Invoke("getModelSelects", FB::VariantList()).convert_cast<std::string>(), "");
    app->executor().run([&] { EXPECT_EQ(door->getStateSet(), nullptr) << "the door's own (no) state set is back"; });
}

// The threads of the process, by kernel id, with the processors each may run on.
std::map<std::string, std::set<int>> processorsOfEveryThread()
{
    std::map<std::string, std::set<int>> threads;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("Cpus_allowed_list:", 0) != 0)
                continue;
            // "0-3,6": ranges and single processors.
            std::set<int>& processors = threads[task.path().filename().string()];
            std::istringstream list(line.substr(line.find(':') + 1));
            std::string range;
            while (std::getline(list, range, ',')) {
                const size_t dash = range.find('-');
                const int first = std::stoi(range), last = dash == std::string::npos ? first : std::stoi(range.substr(dash + 1));
                for (int cpu = first; cpu <= last; ++cpu)
                    processors.insert(cpu);
            }
        }
    }
    return threads;
}

std::set<int> processorsOfThisThread()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof(set), &set);
    std::set<int> processors;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set))
            processors.insert(cpu);
    return processors;
}

std::string threadName(const std::string& id)
{
    std::ifstream comm("/proc/self/task/" + id + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Every thread an attach starts, and every thread OSG starts for it (the render thread, the
// database pager's threads at the first file request, the image pager's at the first image
// request), runs only where the attaching thread may, from its start: OpenThreads gives a thread
// started without processors of its own every processor of the machine, realising a viewer does
// the same to the realising thread, and OSG can pin that thread to the first processor.
TEST_F(SkyvuePlugin, ThreadsStartedForAnAttachRunOnlyWhereTheAttachingThreadMay)
{
    cpu_set_t own;
    ASSERT_EQ(sched_getaffinity(0, sizeof(own), &own), 0);
    if (CPU_COUNT(&own) < 2)
        GTEST_SKIP() << "this thread may run on one processor only: no narrower set to attach from";
    // All of this thread's processors but its first: neither the machine's set nor the first one.
    std::set<int> allowed = processorsOfThisThread();
    cpu_set_t narrowed = own;
    CPU_CLR(*allowed.begin(), &narrowed);
    allowed.erase(allowed.begin());
    const auto before = processorsOfEveryThread();
    ASSERT_EQ(sched_setaffinity(0, sizeof(narrowed), &narrowed), 0);
    struct Restore {
        cpu_set_t set;
        ~Restore() { sched_setaffinity(0, sizeof(set), &set); }
    } restore{own};

    // A paged child that the first frames ask the database pager for, and a texture of an image
    // sequence, whose images the image pager reads.
    const std::string dir = makeTempDir("plugin_thread_processors");
    ASSERT_TRUE(osgDB::writeNodeFile(*makeElementGroup({{"Door [1]", {0.f, 0.f, 0.f}}}), dir + "cell.osgb"));
    osg::ref_ptr<osg::PagedLOD> paged = new osg::PagedLOD;
    paged->addChild(new osg::Group, 0.f, 1e30f);
    paged->setFileName(1, dir + "cell.osgb");
    paged->setRange(1, 0.f, 1e30f);
    paged->setCullingActive(false);
    osg::ref_ptr<osg::Image> frame = new osg::Image;
    frame->allocateImage(4, 4, 1, GL_RGB, GL_UNSIGNED_BYTE);
    ASSERT_TRUE(osgDB::writeImageFile(*frame, dir + "frame.png"));
    osg::ref_ptr<osg::ImageSequence> sequence = new osg::ImageSequence;
    sequence->setMode(osg::ImageSequence::PAGE_AND_RETAIN_IMAGES);
    sequence->addImageFile(dir + "frame.png");
    sequence->play();
    osg::ref_ptr<osg::Geode> screen = makeElementGeode({"Screen [2]", {0.f, 0.f, 0.f}});
    screen->getOrCreateStateSet()->setTextureAttribute(0, new osg::Texture2D(sequence.get()));

    // The render thread's processors as its first frame realises the viewer.
    struct Realising : osg::Operation {
        void operator()(osg::Object*) override { processors = processorsOfThisThread(); }
        std::set<int> processors;
    };
    osg::ref_ptr<Realising> realising = new Realising;
    Embedded& e = embed(false);
    osgMainApp* app = skyvue(e).getApp();
    ASSERT_NE(app, nullptr);
    app->viewer.setRealizeOperation(realising.get());
    attach(e);
    app->executor().run([&] {
        app->root->addChild(paged.get());
        app->root->addChild(screen.get());
    });
    osgDB::DatabasePager* pager = app->viewer.getDatabasePager();
    osgDB::ImagePager* images = app->viewer.getImagePager();
    ASSERT_TRUE(waitUntil([&] {
        bool read = false, running = true;
        app->executor().run([&] {
            read = paged->getNumChildren() == 2 && sequence->getImage(0) && images->getNumImageThreads() > 0;
            for (unsigned i = 0; i < pager->getNumDatabaseThreads(); ++i)
                running = running && pager->getDatabaseThread(i)->isRunning();
            for (unsigned i = 0; i < images->getNumImageThreads(); ++i)
                running = running && images->getImageThread(i)->isRunning();
        });
        return read && running;
    })) << "the pagers read the paged child and the image";

    EXPECT_TRUE(std::includes(allowed.begin(), allowed.end(), realising->processors.begin(), realising->processors.end()))
        << "the render thread realised the viewer on " << realising->processors.size() << " processors";
    unsigned started = 0;
    for (const auto& [id, processors] : processorsOfEveryThread()) {
        // Mesa's work queues (threads named "program:queue") give their threads every processor
        // of the machine on purpose, whichever thread starts them: the GL driver's, not ours.
        if (before.count(id) || threadName(id).find(':') != std::string::npos)
            continue;
        ++started;
        EXPECT_TRUE(std::includes(allowed.begin(), allowed.end(), processors.begin(), processors.end()))
            << "thread " << id << " (" << threadName(id) << ") may run on " << processors.size()
            << " processors, " << allowed.size() << " of them the attaching thread's";
    }
    // The render thread and the pagers'.
    EXPECT_GE(started, 1 + pager->getNumDatabaseThreads() + images->getNumImageThreads());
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
