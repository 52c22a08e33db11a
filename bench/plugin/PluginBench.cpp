// The plug-in's frame against a plain osgViewer::Viewer: the same scene (the very model node the
// engine loaded, a block of element boxes), the same window size, view and projection, the same
// threading (frames back to back on a thread of their own, drawn on that thread) and the same GL
// path. A frame's cost is the time its thread was busy from one frame's end to the next (running,
// or blocked by its own doing), without its waits for a processor that other programs held, so
// the figure holds on a busy machine. The plug-in is measured as a page runs it: its render
// thread, executor, input relay and handlers; it is held between two frames by a closure posted
// to its executor while the plain viewer draws.
//
// Each round runs the plain viewer, the plug-in, and the plain viewer again; the second plain run
// measures the noise, and the plug-in's ratio is taken against the first (the two alternate from
// round to round, so drift falls on neither). Rounds are repeated while the target is missed.
// Both must show the same picture, or nothing is compared. Then the wait of a script call posted
// to the executor while frames run, and the memory per element: the model as osgDB reads it, as
// the engine loads it, and the GL objects of one context.
//
//   plugin_bench [ELEMENTS]   default 4,608 elements (8 storeys); exits 1 when a target is missed,
//                             2 when it cannot run (no display, the plug-in drew nothing)
//   plugin_bench --quick      576 elements, two short rounds: checks that it runs
#include "engine/osgMainApp.h"
#include "fb/FactoryBase.h"
#include "host/Display.h"
#include "plugin/Skyvue.h"
#include "support/BenchSupport.h"
#include "support/ModelFixtures.h"
#include "support/RenderWindow.h"
#include "support/TestEnv.h"
#include "support/ViewerWindow.h"

#include <osgDB/ReadFile>
#include <osgViewer/Viewer>


#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

using namespace skyvue::bench;

namespace {

constexpr unsigned kWidth = 640;
constexpr unsigned kHeight = 480;
constexpr double kTargetRatio = 1.03;  // plug-in frame / plain frame
constexpr double kNoiseCap = 0.05;     // the most the measured noise may widen it
constexpr double kEngineMemoryExtra = 0.05;  // the engine's own memory per element beyond osgDB's read
constexpr double kWaitLimit = 600;     // seconds any one wait of the bench may take

class BenchHost : public FB::BrowserHost {
public:
    FB::variant evaluateJavaScript(const std::string&) override { return FB::variant(); }

protected:
    void writeConsole(const std::string&) override {}
};

// Stamps the end of every frame a camera draws with the drawing thread's time, and keeps the
// busy and wall times between consecutive stamps.
class FrameStamps : public osg::Camera::DrawCallback {
public:
    void operator()(osg::RenderInfo&) const override
    {
        const ThreadTime now = ThreadTime::now();
        std::lock_guard<std::mutex> lock(_mutex);
        if (_started) {
            _busy.push_back(now.busySince(_last));
            _wall.push_back(now.wall - _last.wall);
        }
        _last = now;
        _started = true;
        ++_ends;
        _changed.notify_all();
    }

    // Frames ended since the callback was installed.
    unsigned long ends() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _ends;
    }

    // Forgets the frames so far; the next frame's end starts a new series.
    void restart()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _started = false;
        _busy.clear();
        _wall.clear();
    }

    // Waits until the series holds `frames` frames; false after kWaitLimit seconds.
    bool waitFor(size_t frames, const std::function<void()>& pump) const
    {
        const auto start = Clock::now();
        std::unique_lock<std::mutex> lock(_mutex);
        while (_busy.size() < frames) {
            if (secondsSince(start) > kWaitLimit)
                return false;
            _changed.wait_for(lock, std::chrono::milliseconds(5));
            if (pump) {
                lock.unlock();
                pump();
                lock.lock();
            }
        }
        return true;
    }

    size_t frames() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _busy.size();
    }
    std::vector<double> busy() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _busy;
    }
    std::vector<double> wall() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _wall;
    }

private:
    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    mutable ThreadTime _last;
    mutable bool _started = false;
    mutable unsigned long _ends = 0;
    mutable std::vector<double> _busy, _wall;
};

// Holds a render loop between two frames: a closure posted to its executor (from a helper
// thread, since the poster waits for it) that returns only when released.
class RenderHold {
public:
    // False when the render thread did not take the closure in time.
    bool hold(SceneExecutor& executor, std::function<void()> onResume)
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _held = _released = false;
        }
        _poster = std::thread([this, &executor, onResume = std::move(onResume)] {
            executor.run([this, &onResume] {
                std::unique_lock<std::mutex> lock(_mutex);
                _held = true;
                _changed.notify_all();
                _changed.wait(lock, [this] { return _released; });
                lock.unlock();
                onResume();  // on the render thread, before its next frame
            });
        });
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, std::chrono::duration<double>(kWaitLimit), [this] { return _held; });
    }

    void release()
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _released = true;
        }
        _changed.notify_all();
        if (_poster.joinable())
            _poster.join();
    }

    ~RenderHold() { release(); }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _held = false, _released = false;
    std::thread _poster;
};

// The plug-in as a page embeds it: attached to a window, the model loaded by script.
struct Plugin {
    std::shared_ptr<BenchHost> host = std::make_shared<BenchHost>();
    FB::PluginCorePtr core;
    ::Display* display = nullptr;
    ::Window xwindow = 0;
    std::unique_ptr<FB::PluginWindowX11> window;
    osgMainApp* app = nullptr;
    osg::ref_ptr<FrameStamps> stamps = new FrameStamps;
    RenderHold hold;

    void pump() { host->processMainThreadQueue(); }

    bool start(::Display* d, XVisualInfo* visual, const std::string& model)
    {
        display = d;
        core = getFactoryInstance()->createPlugin("application/x-skyvue");
        core->SetHost(host);
        xwindow = skyvue::host::createPluginWindow(display, visual, kWidth, kHeight);
        window = std::make_unique<FB::PluginWindowX11>(xwindow, kWidth, kHeight);
        core->SetWindow(window.get());
        const FB::variant loaded = core->getRootJSAPI()->Invoke("loadfile", {FB::variant(model)});
        app = static_cast<Skyvue&>(*core).getApp();
        if (!app || !app->model())
            return false;
        app->executor().run([this] { app->viewer.getCamera()->addFinalDrawCallback(stamps.get()); });
        return true;
    }

    // Lets the render thread draw `frames` more frames, then holds it again.
    bool run(size_t frames)
    {
        hold.release();
        if (!stamps->waitFor(frames, [this] { pump(); }))
            return false;
        return hold.hold(app->executor(), [this] { stamps->restart(); });
    }

    void stop()
    {
        hold.release();
        if (core) {
            core->ClearWindow();
            core.reset();
        }
        pump();
        if (xwindow)
            XDestroyWindow(display, xwindow);
    }
};

// A plain viewer on its own window with the plug-in's scene, view and projection.
struct PlainViewer {
    ::Display* display = nullptr;
    ::Window xwindow = 0;
    std::unique_ptr<osgViewer::Viewer> viewer = std::make_unique<osgViewer::Viewer>();
    osg::ref_ptr<FrameStamps> stamps = new FrameStamps;

    // The plug-in's viewer is held between two frames while this copies its camera and light.
    bool start(::Display* d, XVisualInfo* visual, osg::Node* scene, osgViewer::Viewer& like)
    {
        display = d;
        xwindow = skyvue::host::createPluginWindow(display, visual, kWidth, kHeight);
        if (!skyvue::test::attachViewer(*viewer, xwindow, kWidth, kHeight))
            return false;
        viewer->setUseConfigureAffinity(false);  // its thread may run anywhere, as the engine's does
        osg::Camera* camera = viewer->getCamera();
        camera->setClearColor(like.getCamera()->getClearColor());
        camera->setProjectionMatrix(like.getCamera()->getProjectionMatrix());
        camera->setViewMatrix(like.getCamera()->getViewMatrix());
        osg::Light* light = viewer->getLight();
        light->setPosition(like.getLight()->getPosition());
        light->setAmbient(like.getLight()->getAmbient());
        light->setDiffuse(like.getLight()->getDiffuse());
        camera->addFinalDrawCallback(stamps.get());
        viewer->setSceneData(scene);
        return true;
    }

    // Draws `frames` frames after the one that starts the series, on a thread of its own as the
    // plug-in draws on its render thread.
    bool run(size_t frames)
    {
        stamps->restart();
        bool ok = true;
        std::thread thread([&] {
            const auto start = Clock::now();
            while (stamps->frames() < frames && !viewer->done()) {
                if (secondsSince(start) > kWaitLimit) {
                    ok = false;
                    break;
                }
                viewer->frame();
            }
            viewer->getCamera()->getGraphicsContext()->releaseContext();  // the main thread closes it
        });
        thread.join();
        return ok && stamps->frames() >= frames;
    }

    void stop()
    {
        viewer.reset();
        if (xwindow)
            XDestroyWindow(display, xwindow);
    }
};

// A block of side x side x storeys element boxes with its home view stored in the model.
std::string writeElementBlock(const std::string& dir, int side, int storeys)
{
    std::vector<skyvue::test::Element> elements;
    int id = 1000;
    for (int z = 0; z < storeys; ++z)
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                elements.push_back({"Basic Wall:Generic:" + std::to_string(id++),
                                    osg::Vec3(x * 2.f - side, y * 2.f - side, z * 3.f), osg::Vec3(1.5f, 1.5f, 2.5f),
                                    osg::Vec4(0.3f + 0.5f * x / side, 0.6f, 0.3f + 0.5f * y / side, 1.f)});
    skyvue::test::HomeValues home;
    home.homeEye = osg::Vec3d(side * 2.5, -side * 3.0, storeys * 4.0 + side);
    home.homeCenter = osg::Vec3d(0, 0, storeys * 1.5);
    home.homeUp = osg::Vec3d(0, 0, 1);
    std::string path = dir + "block.osgb";
    return skyvue::test::writeNode(*skyvue::test::makeModel(elements, home), path) ? path : std::string();
}

// Captures the next frame a camera draws.
osg::ref_ptr<osg::Image> capture(osg::Camera* camera, const std::function<bool()>& drawOneFrame)
{
    osg::ref_ptr<skyvue::test::FrameCapture> capture = new skyvue::test::FrameCapture;
    camera->addFinalDrawCallback(capture.get());
    const bool drawn = drawOneFrame();
    camera->removeFinalDrawCallback(capture.get());
    return drawn ? capture->image() : nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    // Mesa's software rasteriser draws on the frame's own thread (as CTest runs it), so the
    // frame thread's time is the whole frame's.
    setenv("LP_NUM_THREADS", "0", 0);
    const bool quick = quickMode(argc, argv);
    skyvue::test::initThreadedX();
    skyvue::test::useTestDisplay();
    ::Display* display = XOpenDisplay(nullptr);
    if (!display)
        return setupFailed("no X display");
    XVisualInfo* visual = skyvue::host::chooseGLVisual(display);
    if (!visual)
        return setupFailed("no GL visual");
    const int storeys = quick ? 4 : 8;
    const long requested = quick ? 576 : countArgument(argc, argv, 4608);
    const int side = std::max(1, static_cast<int>(std::lround(std::sqrt(double(requested) / storeys))));
    const long elements = long(side) * side * storeys;
    const std::string model = writeElementBlock(skyvue::test::makeTempDir("plugin-bench"), side, storeys);
    if (model.empty())
        return setupFailed("could not write the model");

    // Memory per element: the model as osgDB reads it, as the engine loads it (no window: the
    // engine's own additions show as the difference), and the GL objects of one context.
    size_t before = heapInUse();
    osg::ref_ptr<osg::Node> plainRead = osgDB::readRefNodeFile(model);
    const double readBytes = double(heapInUse() - before) / elements;
    plainRead = nullptr;
    double engineBytes = 0;
    {
        osgMainApp engine;
        std::string path = model;
        before = heapInUse();
        if (engine.loadfile(path).empty())
            return setupFailed("the engine did not load the model");
        engineBytes = double(heapInUse() - before) / elements;
    }
    malloc_trim(0);

    Plugin plugin;
    PlainViewer plain;
    // The first frames with the model compile its GL objects; the plug-in draws some of them
    // while the model is being added.
    const auto loading = Clock::now();
    if (!plugin.start(display, visual, model) || !plugin.run(3)) {
        plugin.stop();
        return setupFailed("the plug-in did not load the model or drew no frames");
    }
    const double loadSeconds = secondsSince(loading);
    before = heapInUse();
    if (!plain.start(display, visual, plugin.app->model(), plugin.app->viewer) || !plain.run(3)) {
        plugin.stop();
        return setupFailed("the plain viewer drew no frames");
    }
    const double glBytes = double(heapInUse() - before) / elements;
    // Like with like: both show the same picture (the plug-in's HUD texts are empty).
    osg::ref_ptr<osg::Image> pluginPicture = capture(plugin.app->viewer.getCamera(), [&] { return plugin.run(1); });
    osg::ref_ptr<osg::Image> plainPicture = capture(plain.viewer->getCamera(), [&] { return plain.run(1); });
    const double differing = differingShare(pluginPicture.get(), plainPicture.get());
    if (differing > 0.01) {
        plugin.stop();
        return setupFailed("the plug-in and the plain viewer show different pictures (" +
                           std::to_string(differing * 100) + "% of the pixels differ)");
    }

    // Blocks of frames sized by the model: a few seconds each, never fewer than three frames.
    const double frameGuess = std::max(median(plugin.stamps->busy()), median(plain.stamps->busy()));
    const size_t frames = quick ? 3 : std::clamp<size_t>(static_cast<size_t>(3.0 / std::max(frameGuess, 1e-4)), 3, 60);
    const int minRounds = quick ? 2 : 5, maxRounds = quick ? 2 : 11;
    PairedRatios ratios;
    std::vector<double> pluginFrames, plainFrames;
    bool started = runRounds(ratios, minRounds, maxRounds, kTargetRatio, kNoiseCap, [&](PairedRatios& r) {
        if (!plain.run(frames))
            return false;
        const double first = median(plain.stamps->busy());
        if (!plugin.run(frames))
            return false;
        const double subject = median(plugin.stamps->busy());
        if (!plain.run(frames))
            return false;
        const double second = median(plain.stamps->busy());
        const bool odd = r.rounds() % 2 == 1;
        r.add(subject, odd ? second : first, odd ? first : second);
        pluginFrames.push_back(subject);
        plainFrames.push_back(first);
        plainFrames.push_back(second);
        std::printf("  round %zu: plain %.2f ms, plug-in %.2f ms, plain again %.2f ms\n", r.rounds(), first * 1e3,
                    subject * 1e3, second * 1e3);
        std::fflush(stdout);
        return true;
    });
    plain.stop();
    if (!started) {
        plugin.stop();
        return setupFailed("a round drew no frames");
    }

    // Script calls while frames run: each waits for the frame in progress to end, and no longer.
    const double frameWall = std::max(median(plugin.stamps->wall()), 1e-4);
    const int calls = quick ? 10 : std::clamp(static_cast<int>(20.0 / frameWall), 10, 200);
    std::vector<double> waits, framesWaited;
    plugin.hold.release();
    for (int i = 0; i < calls; ++i) {
        const unsigned long ended = plugin.stamps->ends();
        const auto t0 = Clock::now();
        plugin.app->executor().run([] {});
        waits.push_back(secondsSince(t0));
        framesWaited.push_back(double(plugin.stamps->ends() - ended));
        plugin.pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(3 + i % 7));
    }
    const double callFrame = std::max(median(plugin.stamps->wall()), frameWall);
    plugin.stop();

    Targets targets(quick);
    const double framesP95 = quantile(framesWaited, 0.95);
    std::printf("scale: %ld elements, %ux%u window, %zu rounds of %zu frames each, %d posted calls; "
                "model loaded and first frames drawn in %.1f s\n",
                elements, kWidth, kHeight, ratios.rounds(), frames, calls, loadSeconds);
    std::printf("pictures: %.2f%% of the pixels differ between the plug-in and the plain viewer\n", differing * 100);
    std::printf("plain viewer: %.2f ms per frame (busy time of its thread, median of the rounds)\n",
                median(plainFrames) * 1e3);
    std::printf("plug-in:      %.2f ms per frame\n", median(pluginFrames) * 1e3);
    std::printf("frame time ratio plug-in / plain: %.3f, median of %zu rounds (%.3f to %.3f)   "
                "target <= %.2f + noise %.3f (measured %.3f, capped at %.2f)%s\n",
                ratios.ratio(), ratios.rounds(), ratios.lowest(), ratios.highest(), kTargetRatio,
                ratios.allowance(kNoiseCap), ratios.noise(), kNoiseCap,
                targets.check(ratios.met(kTargetRatio, kNoiseCap)));
    std::printf("posted call wait: frames ended while waiting p95 %.0f, max %.0f   target p95 <= 1%s\n", framesP95,
                quantile(framesWaited, 1.0), targets.check(framesP95 <= 1.0));
    std::printf("posted call wait: median %.2f, p95 %.2f, max %.2f frame times (wall clock)\n",
                quantile(waits, 0.5) / callFrame, quantile(waits, 0.95) / callFrame, quantile(waits, 1.0) / callFrame);
    std::printf("memory per element: osgDB read %.0f bytes, engine load %.0f bytes (%+.1f%%)   target <= +%.0f%%%s\n",
                readBytes, engineBytes, (engineBytes / readBytes - 1) * 100, kEngineMemoryExtra * 100,
                targets.check(engineBytes <= readBytes * (1 + kEngineMemoryExtra)));
    std::printf("memory per element: GL objects of one context %.0f bytes; peak resident %.1f MiB\n", glBytes,
                peakResidentMiB());
    XFree(visual);
    return targets.exitCode();
}
