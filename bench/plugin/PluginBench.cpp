// The plug-in's render loop against a plain osgViewer::Viewer: the same model (the sample
// building), the same window size, the same view; frame times as a ratio. Then the wait of a
// script call posted to the engine's executor while frames run, in frame times.
//
//   plugin_bench [--quick]
#include "engine/osgMainApp.h"
#include "fb/FactoryBase.h"
#include "host/Display.h"
#include "host/FrameCounter.h"
#include "plugin/Skyvue.h"
#include "support/ModelFixtures.h"
#include "support/TestEnv.h"

#include <osgDB/ReadFile>
#include <osgViewer/Viewer>
#include <osgViewer/api/X11/GraphicsWindowX11>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kWidth = 640;
constexpr unsigned kHeight = 480;

class BenchHost : public FB::BrowserHost {
public:
    FB::variant evaluateJavaScript(const std::string&) override { return FB::variant(); }

protected:
    void writeConsole(const std::string&) override {}
};

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Frames the window shows in the given time, counted at the buffer swap; frames per second.
double measureFps(unsigned long window, double duration, const std::function<void()>& pump)
{
    auto start = Clock::now();
    uint64_t first = skyvue::host::FrameCounter::framesShown(window);
    while (seconds(Clock::now() - start) < duration)
        pump();
    uint64_t frames = skyvue::host::FrameCounter::framesShown(window) - first;
    return frames / seconds(Clock::now() - start);
}

struct PluginRun {
    double fps = 0;
    osg::Matrixd view;
    std::vector<double> waits;  // seconds per posted call
};

PluginRun runPlugin(::Display* display, XVisualInfo* visual, const std::string& model, double duration, int calls)
{
    PluginRun run;
    auto host = std::make_shared<BenchHost>();
    FB::PluginCorePtr plugin = getFactoryInstance()->createPlugin("application/x-skyvue");
    plugin->SetHost(host);
    ::Window xwindow = skyvue::host::createPluginWindow(display, visual, kWidth, kHeight);
    FB::PluginWindowX11 window(xwindow, kWidth, kHeight);
    plugin->SetWindow(&window);
    plugin->getRootJSAPI()->Invoke("loadfile", {FB::variant(model)});
    osgMainApp* app = static_cast<Skyvue&>(*plugin).getApp();

    auto pump = [&] {
        host->processMainThreadQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    measureFps(xwindow, duration / 2, pump);  // warm-up: cells page in
    run.fps = measureFps(xwindow, duration, pump);

    // Script calls while frames run: each waits for the frame in progress to end.
    for (int i = 0; i < calls; ++i) {
        auto t0 = Clock::now();
        app->executor().run([] {});
        run.waits.push_back(seconds(Clock::now() - t0));
        std::this_thread::sleep_for(std::chrono::milliseconds(3 + i % 7));
    }
    app->executor().run([&] { run.view = app->viewer.getCamera()->getViewMatrix(); });

    plugin->ClearWindow();
    plugin.reset();
    host->processMainThreadQueue();
    XDestroyWindow(display, xwindow);
    return run;
}

double runPlainViewer(::Display* display, XVisualInfo* visual, const std::string& model, const osg::Matrixd& view,
                      double duration)
{
    ::Window xwindow = skyvue::host::createPluginWindow(display, visual, kWidth, kHeight);
    osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
    traits->readDISPLAY();
    traits->width = kWidth;
    traits->height = kHeight;
    traits->windowDecoration = false;
    traits->doubleBuffer = true;
    traits->inheritedWindowData = new osgViewer::GraphicsWindowX11::WindowData(xwindow);
    osg::ref_ptr<osg::GraphicsContext> gc = osg::GraphicsContext::createGraphicsContext(traits.get());

    osgViewer::Viewer viewer;
    viewer.setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
    viewer.getCamera()->setGraphicsContext(gc.get());
    viewer.getCamera()->setViewport(0, 0, kWidth, kHeight);
    viewer.getCamera()->setClearColor(osg::Vec4(0.788f, 0.855f, 0.96f, 1.f));
    viewer.getCamera()->setProjectionMatrixAsPerspective(30.0, double(kWidth) / kHeight, 1.0, 1000.0);
    viewer.getCamera()->setViewMatrix(view);
    viewer.setSceneData(osgDB::readRefNodeFile(model));

    double fps = 0;
    std::thread frames([&] {
        // Frames on a thread of their own, as the plug-in runs them.
        auto start = Clock::now();
        while (seconds(Clock::now() - start) < duration / 2)
            viewer.frame();
        uint64_t first = skyvue::host::FrameCounter::framesShown(xwindow);
        start = Clock::now();
        while (seconds(Clock::now() - start) < duration)
            viewer.frame();
        fps = (skyvue::host::FrameCounter::framesShown(xwindow) - first) / seconds(Clock::now() - start);
        gc->releaseContext();  // the main thread closes it
    });
    frames.join();
    XDestroyWindow(display, xwindow);
    return fps;
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * (v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const double duration = quick ? 1.0 : 6.0;
    const int calls = quick ? 20 : 200;

    skyvue::test::initThreadedX();
    skyvue::test::useTestDisplay();
    ::Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    XVisualInfo* visual = skyvue::host::chooseGLVisual(display);
    std::string model = skyvue::test::writeSampleBuilding(skyvue::test::makeTempDir("plugin-bench"));
    if (!visual || model.empty()) {
        std::fprintf(stderr, "no GL visual or no sample building\n");
        return 1;
    }

    PluginRun plugin = runPlugin(display, visual, model, duration, calls);
    double plain = runPlainViewer(display, visual, model, plugin.view, duration);

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double pluginFrame = plugin.fps > 0 ? 1.0 / plugin.fps : 0;
    const double plainFrame = plain > 0 ? 1.0 / plain : 0;
    std::printf("scale: sample building, %ux%u window, %.1f s per measurement, %d posted calls\n", kWidth, kHeight,
                duration, calls);
    std::printf("plain viewer: %.1f frames/s (%.2f ms)\n", plain, plainFrame * 1e3);
    std::printf("plug-in:      %.1f frames/s (%.2f ms)\n", plugin.fps, pluginFrame * 1e3);
    std::printf("frame time ratio plug-in / plain: %.3f (target <= 1.03)\n",
                plainFrame > 0 ? pluginFrame / plainFrame : 0.0);
    std::printf("posted call wait: median %.2f, p95 %.2f, max %.2f frame times (target < 2)\n",
                percentile(plugin.waits, 0.5) / pluginFrame, percentile(plugin.waits, 0.95) / pluginFrame,
                percentile(plugin.waits, 1.0) / pluginFrame);
    std::printf("peak memory: %.1f MB\n", usage.ru_maxrss / 1024.0);
    XFree(visual);
    return plugin.fps > 0 && plain > 0 ? 0 : 1;
}
