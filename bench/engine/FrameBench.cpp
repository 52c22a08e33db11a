// Frame cost of the engine against a plain osgViewer::Viewer: the same scene (the model node the
// engine loaded, a grid of element boxes), the same window size, view, projection and light,
// the same picture, frames run back to back on this thread. A second plain viewer measures the
// noise. Each round runs a block of frames on each of the three, in an order that changes from
// round to round (all six orders in turn), so that neither drift nor a favoured place in the
// round falls on one of them; the ratios are taken round by round, and rounds are repeated
// while the target is missed. A frame's cost is the time this thread was busy in it, without
// its waits for a processor that other programs held. Blocks are sized by the model, so a
// million elements finish in minutes.
//
//   engine_frame_bench [ELEMENTS]   default 1,600 elements; exits 1 when the engine's frames
//                                   cost more than the target beyond the measured noise, 2 when
//                                   it cannot run (no display, nothing drawn)
//   engine_frame_bench --quick      100 elements, a few short rounds: checks that it runs
#include "engine/osgMainApp.h"
#include "support/BenchSupport.h"
#include "support/ModelFixtures.h"
#include "support/RenderWindow.h"
#include "support/TestEnv.h"
#include "support/ViewerWindow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace skyvue::bench;
using namespace skyvue::test;

namespace {

constexpr int kWidth = 320, kHeight = 240;
constexpr double kTargetRatio = 1.03;
constexpr double kNoiseCap = 0.05;    // the most the measured noise may widen the target
constexpr double kBlockSeconds = 1.0;  // a block of frames lasts about this long
const osg::Vec3d kEye(0, -120, 40), kCentre(0, 0, 0), kUp(0, 0, 1);

std::string writeScene(int side)
{
    std::vector<Element> elements;
    int id = 1;
    for (int x = 0; x < side; ++x)
        for (int y = 0; y < side; ++y)
            elements.push_back({"Basic Wall:Generic:" + std::to_string(id++),
                                osg::Vec3((x - side / 2) * 3.f, (y - side / 2) * 3.f, 0.f), osg::Vec3(2, 2, 2),
                                osg::Vec4(0.2f + 0.6f * x / side, 0.5f, 0.8f - 0.6f * y / side, 1.f)});
    HomeValues home;
    home.homeEye = kEye;
    home.homeCenter = kCentre;
    home.homeUp = kUp;
    const std::string path = makeTempDir("bench-frame") + "grid.osgb";
    return writeNode(*makeModel(elements, home), path) ? path : std::string();
}

// Busy time of this thread per frame, median of a block.
template <typename Viewer>
double timeFrames(Viewer& v, int frames)
{
    std::vector<double> times;
    ThreadTime last = ThreadTime::now();
    for (int i = 0; i < frames; ++i) {
        v.frame();
        const ThreadTime now = ThreadTime::now();
        times.push_back(now.busySince(last));
        last = now;
    }
    return median(times);
}

struct EngineViewer {
    RenderWindow window{kWidth, kHeight};
    osgMainApp engine;

    bool init(std::string path)
    {
        return engine.initViewer(window.xid(), kWidth, kHeight) && !engine.loadfile(path).empty();
    }
    osgViewer::Viewer& viewer() { return engine.viewer; }
    void frame()
    {
        engine.executor().runPending();
        engine.viewer.frame();
    }
};

// A plain viewer set up as an application would: context on the window, the engine's camera,
// light and scene.
struct PlainViewer {
    RenderWindow window{kWidth, kHeight};
    osgViewer::Viewer plain;

    bool init(osgViewer::Viewer& like, osg::Node* scene)
    {
        if (!attachViewer(plain, window))
            return false;
        plain.setUseConfigureAffinity(false);  // this thread may run anywhere, as the engine leaves it
        osg::Camera* camera = plain.getCamera();
        camera->setClearColor(like.getCamera()->getClearColor());
        camera->setProjectionMatrix(like.getCamera()->getProjectionMatrix());
        camera->setViewMatrix(like.getCamera()->getViewMatrix());
        plain.getLight()->setPosition(like.getLight()->getPosition());
        plain.getLight()->setAmbient(like.getLight()->getAmbient());
        plain.getLight()->setDiffuse(like.getLight()->getDiffuse());
        plain.setSceneData(scene);
        return scene != nullptr;
    }
    osgViewer::Viewer& viewer() { return plain; }
    void frame() { plain.frame(); }
};

template <typename Viewer>
osg::ref_ptr<osg::Image> capture(Viewer& v)
{
    osg::ref_ptr<FrameCapture> capture = new FrameCapture;
    v.viewer().getCamera()->addFinalDrawCallback(capture.get());
    v.frame();
    v.viewer().getCamera()->removeFinalDrawCallback(capture.get());
    return capture->image();
}

}  // namespace

int main(int argc, char** argv)
{
    // Mesa's software rasteriser draws on this thread (as CTest runs it): its time is the frame's.
    setenv("LP_NUM_THREADS", "0", 0);
    initThreadedX();
    useTestDisplay();
    const bool quick = quickMode(argc, argv);
    const long elements = quick ? 100 : countArgument(argc, argv, 1600);
    const int side = std::max(1, static_cast<int>(std::lround(std::sqrt(double(elements)))));
    const int minRounds = quick ? 6 : 6, maxRounds = quick ? 6 : 12;

    const std::string path = writeScene(side);
    if (path.empty())
        return setupFailed("could not write the scene");
    EngineViewer engine;
    if (!engine.window.valid() || !engine.init(path))
        return setupFailed("no display, no context, or the engine did not load the scene");
    engine.frame();  // the home view
    PlainViewer plain, control;
    if (!plain.init(engine.viewer(), engine.engine.model()) || !control.init(engine.viewer(), engine.engine.model()))
        return setupFailed("no display or no context for the plain viewers");
    // The first frames compile the GL objects; they also tell how long a frame takes.
    const double guess = std::max({timeFrames(plain, 3), timeFrames(control, 3), timeFrames(engine, 3)});
    const double differing = differingShare(capture(engine).get(), capture(plain).get());
    if (differing > 0.01)
        return setupFailed("the engine and the plain viewer show different pictures (" +
                           std::to_string(differing * 100) + "% of the pixels differ)");
    const int blockFrames = quick ? 5 : std::clamp(static_cast<int>(kBlockSeconds / std::max(guess, 1e-5)), 3, 100);

    // Round r runs the three in the r-th of the six orders.
    const int orders[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {2, 1, 0}, {1, 0, 2}};
    std::vector<double> plainTimes, engineTimes, controlTimes;
    PairedRatios ratios;
    runRounds(ratios, minRounds, maxRounds, kTargetRatio, kNoiseCap, [&](PairedRatios& r) {
        double t[3] = {0, 0, 0};
        for (int which : orders[r.rounds() % 6])
            t[which] = which == 0 ? timeFrames(plain, blockFrames)
                       : which == 1 ? timeFrames(engine, blockFrames)
                                    : timeFrames(control, blockFrames);
        plainTimes.push_back(t[0]);
        engineTimes.push_back(t[1]);
        controlTimes.push_back(t[2]);
        r.add(t[1], t[0], t[2]);
        return true;
    });

    Targets targets(quick);
    std::printf("frame cost: %d elements, %dx%d window, %zu rounds of %d frames, orders alternating; "
                "pictures differ in %.2f%% of the pixels\n",
                side * side, kWidth, kHeight, ratios.rounds(), blockFrames, differing * 100);
    std::printf("  plain osgViewer::Viewer  %8.3f ms/frame (busy time of the thread, median)\n",
                median(plainTimes) * 1e3);
    std::printf("  engine (osgMainApp)      %8.3f ms/frame\n", median(engineTimes) * 1e3);
    std::printf("  control (second plain)   %8.3f ms/frame\n", median(controlTimes) * 1e3);
    std::printf("  ratio engine/plain       %8.3f (%.3f to %.3f)   target <= %.2f + noise %.3f (measured %.3f, "
                "capped at %.2f)%s\n",
                ratios.ratio(), ratios.lowest(), ratios.highest(), kTargetRatio, ratios.allowance(kNoiseCap),
                ratios.noise(), kNoiseCap, targets.check(ratios.met(kTargetRatio, kNoiseCap)));
    std::printf("  peak resident memory     %8.1f MiB\n", peakResidentMiB());
    return targets.exitCode();
}
