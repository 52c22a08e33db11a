// The plug-in's render loop against a plain osgViewer::Viewer: the same scene (a block of
// element boxes, as the engine loaded it), the same window size, the same view; frame times as
// a ratio. Then the wait of a
// script call posted to the engine's executor while frames run, in frame times.
//
//   plugin_bench [--quick]
#include "engine/osgMainApp.h"
#include "fb/FactoryBase.h"
#include "host/Display.h"
#include "host/FrameCounter.h"
#include "plugin/Skyvue.h"
#include "support/BenchSupport.h"
#include "support/ModelFixtures.h"
#include "support/TestEnv.h"
#include "support/ViewerWindow.h"

#include <osgDB/ReadFile>
#include <osgViewer/Viewer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using skyvue::bench::Clock;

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

constexpr int kMinFrames = 3;       // a measurement lasts at least this many frames
constexpr double kMaxSeconds = 60;  // and gives up after this long

// Frames the window shows in at least the given time, counted at the buffer swap; frames per second.
double measureFps(unsigned long window, double duration, const std::function<void()>& pump)
{
    auto start = Clock::now();
    uint64_t first = skyvue::host::FrameCounter::framesShown(window);
    auto shown = [&] { return skyvue::host::FrameCounter::framesShown(window) - first; };
    while ((seconds(Clock::now() - start) < duration || shown() < kMinFrames) &&
           seconds(Clock::now() - start) < kMaxSeconds)
        pump();
    return shown() / seconds(Clock::now() - start);
}

struct PluginRun {
    double fps = 0;
    osg::Matrixd view;
    osg::ref_ptr<osg::Node> scene;  // the model as the engine shows it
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
    app->executor().run([&] {
        run.view = app->viewer.getCamera()->getViewMatrix();
        run.scene = app->model();
    });

    plugin->ClearWindow();
    plugin.reset();
    host->processMainThreadQueue();
    XDestroyWindow(display, xwindow);
    return run;
}

double runPlainViewer(::Display* display, XVisualInfo* visual, osg::Node* scene, const osg::Matrixd& view,
                      double duration)
{
    ::Window xwindow = skyvue::host::createPluginWindow(display, visual, kWidth, kHeight);
    osgViewer::Viewer viewer;
    if (!skyvue::test::attachViewer(viewer, xwindow, kWidth, kHeight)) {
        XDestroyWindow(display, xwindow);
        return 0;
    }
    osg::GraphicsContext* gc = viewer.getCamera()->getGraphicsContext();
    viewer.getCamera()->setClearColor(osg::Vec4(0.788f, 0.855f, 0.96f, 1.f));
    viewer.getCamera()->setProjectionMatrixAsPerspective(30.0, double(kWidth) / kHeight, 1.0, 1000.0);
    viewer.getCamera()->setViewMatrix(view);
    viewer.setSceneData(scene);

    double fps = 0;
    std::thread frames([&] {
        // Frames on a thread of their own, as the plug-in runs them.
        auto start = Clock::now();
        while (seconds(Clock::now() - start) < duration / 2)
            viewer.frame();
        uint64_t first = skyvue::host::FrameCounter::framesShown(xwindow);
        auto shown = [&] { return skyvue::host::FrameCounter::framesShown(xwindow) - first; };
        start = Clock::now();
        while ((seconds(Clock::now() - start) < duration || shown() < kMinFrames) &&
               seconds(Clock::now() - start) < kMaxSeconds)
            viewer.frame();
        fps = shown() / seconds(Clock::now() - start);
        gc->releaseContext();  // the main thread closes it
    });
    frames.join();
    XDestroyWindow(display, xwindow);
    return fps;
}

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

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * (v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv)
{
    const bool quick = skyvue::bench::quickMode(argc, argv);
    const double duration = quick ? 0.6 : 4.0;
    const int calls = quick ? 20 : 200;

    skyvue::test::initThreadedX();
    skyvue::test::useTestDisplay();
    ::Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    XVisualInfo* visual = skyvue::host::chooseGLVisual(display);
    const int side = quick ? 12 : 24, storeys = quick ? 4 : 8;
    std::string model = writeElementBlock(skyvue::test::makeTempDir("plugin-bench"), side, storeys);
    if (!visual || model.empty()) {
        std::fprintf(stderr, "no GL visual or no model\n");
        return 1;
    }

    // The machine is shared: alternate the two in rounds and compare each one's best round.
    const int rounds = quick ? 2 : 5;
    PluginRun plugin;
    double plain = 0;
    for (int r = 0; r < rounds; ++r) {
        PluginRun run = runPlugin(display, visual, model, duration, r == rounds - 1 ? calls : 0);
        if (run.fps >= plugin.fps || r == rounds - 1) {
            plugin.fps = std::max(plugin.fps, run.fps);
            plugin.view = run.view;
        }
        if (!run.waits.empty())
            plugin.waits = run.waits;
        plain = std::max(plain, runPlainViewer(display, visual, run.scene.get(), run.view, duration));
    }

    const double pluginFrame = plugin.fps > 0 ? 1.0 / plugin.fps : 0;
    const double plainFrame = plain > 0 ? 1.0 / plain : 0;
    std::printf("scale: %d elements, %ux%u window, %d rounds of %.1f s each, %d posted calls\n",
                side * side * storeys, kWidth, kHeight, rounds, duration, calls);
    std::printf("plain viewer: %.1f frames/s (%.2f ms), best round\n", plain, plainFrame * 1e3);
    std::printf("plug-in:      %.1f frames/s (%.2f ms), best round\n", plugin.fps, pluginFrame * 1e3);
    std::printf("frame time ratio plug-in / plain: %.3f (target <= 1.03)\n",
                plainFrame > 0 ? pluginFrame / plainFrame : 0.0);
    std::printf("posted call wait: median %.2f, p95 %.2f, max %.2f frame times (target < 2)\n",
                percentile(plugin.waits, 0.5) / pluginFrame, percentile(plugin.waits, 0.95) / pluginFrame,
                percentile(plugin.waits, 1.0) / pluginFrame);
    std::printf("peak memory: %.1f MB\n", skyvue::bench::peakResidentMiB());
    XFree(visual);
    return plugin.fps > 0 && plain > 0 ? 0 : 1;
}
