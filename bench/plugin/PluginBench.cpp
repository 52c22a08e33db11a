// The plug-in's render loop against a plain osgViewer::Viewer: the same scene (a block of
// element boxes, as the engine loaded it), the same window size, the same view; frame times as
// a ratio. Then the wait of a script call posted to the engine's executor while frames run, in
// frame times. The two run in pairs of rounds, one after the other, the first of each pair
// alternating, and the ratio is taken pair by pair.
//
//   plugin_bench [ELEMENTS]   default 4,608 elements (8 storeys); exits 1 when a target is missed
//   plugin_bench --quick      576 elements, two short rounds: checks that it runs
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
#include <cmath>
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
    const int storeys = quick ? 4 : 8;
    const long elements = quick ? 576 : skyvue::bench::countArgument(argc, argv, 4608);
    const int side = std::max(1, static_cast<int>(std::lround(std::sqrt(double(elements) / storeys))));
    std::string model = writeElementBlock(skyvue::test::makeTempDir("plugin-bench"), side, storeys);
    if (!visual || model.empty()) {
        std::fprintf(stderr, "no GL visual or no model\n");
        return 1;
    }
    constexpr double kTargetRatio = 1.03, kTargetWait = 2.0;

    // The machine is shared: each round runs both, the plug-in first in even rounds and the
    // plain viewer first in odd ones (on the scene and view of the plug-in's latest round).
    const int rounds = quick ? 2 : 6;
    std::vector<double> ratios, pluginFps, plainFps, waits;
    PluginRun last;
    for (int r = 0; r < rounds; ++r) {
        double plain = 0;
        if (r % 2 == 1)
            plain = runPlainViewer(display, visual, last.scene.get(), last.view, duration);
        last = runPlugin(display, visual, model, duration, r == rounds - 1 ? calls : 0);
        if (r % 2 == 0)
            plain = runPlainViewer(display, visual, last.scene.get(), last.view, duration);
        if (last.fps <= 0 || plain <= 0) {
            std::fprintf(stderr, "a round showed no frames\n");
            return 1;
        }
        pluginFps.push_back(last.fps);
        plainFps.push_back(plain);
        ratios.push_back(plain / last.fps);  // frame time plug-in / plain
        if (!last.waits.empty())
            waits = last.waits;
    }

    const double ratio = skyvue::bench::median(ratios);
    const double pluginFrame = 1.0 / skyvue::bench::median(pluginFps);
    const double plainFrame = 1.0 / skyvue::bench::median(plainFps);
    const double waitP95 = percentile(waits, 0.95) / pluginFrame;
    const bool ratioMet = quick || ratio <= kTargetRatio, waitMet = quick || waitP95 < kTargetWait;
    std::printf("scale: %d elements, %ux%u window, %d paired rounds of %.1f s each, %d posted calls\n",
                side * side * storeys, kWidth, kHeight, rounds, duration, calls);
    std::printf("plain viewer: %.1f frames/s (%.2f ms), median round\n", 1.0 / plainFrame, plainFrame * 1e3);
    std::printf("plug-in:      %.1f frames/s (%.2f ms), median round\n", 1.0 / pluginFrame, pluginFrame * 1e3);
    std::printf("frame time ratio plug-in / plain: %.3f, median of the pairs (%.3f to %.3f)   target <= %.2f%s\n",
                ratio, *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
                kTargetRatio, ratioMet ? "" : "   MISSED");
    std::printf("posted call wait: median %.2f, p95 %.2f, max %.2f frame times   target p95 < %.0f%s\n",
                percentile(waits, 0.5) / pluginFrame, waitP95, percentile(waits, 1.0) / pluginFrame, kTargetWait,
                waitMet ? "" : "   MISSED");
    std::printf("peak memory: %.1f MB\n", skyvue::bench::peakResidentMiB());
    XFree(visual);
    if (!ratioMet || !waitMet) {
        std::printf("FAILED: a target was missed\n");
        return 1;
    }
    return 0;
}
