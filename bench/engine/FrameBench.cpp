// Frame cost of the engine against a plain osgViewer::Viewer: the same scene (a grid of element
// boxes read from the same file), the same window size and view, frames run back to back on
// this thread. A second plain viewer measures the noise. Each round runs a block of frames on
// each of the three, in an order that changes from round to round (all six orders in turn), so
// that neither drift nor a favoured place in the round falls on one of them; the ratios are
// taken round by round.
//
//   engine_frame_bench [ELEMENTS]   default 1,600 elements; exits 1 when the engine's frames
//                                   cost more than the target beyond the measured noise
//   engine_frame_bench --quick      100 elements, a few short rounds: checks that it runs
#include "engine/osgMainApp.h"
#include "support/BenchSupport.h"
#include "support/ModelFixtures.h"
#include "support/RenderWindow.h"
#include "support/TestEnv.h"
#include "support/ViewerWindow.h"

#include <osgDB/ReadFile>

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace skyvue::bench;
using namespace skyvue::test;

namespace {

constexpr int kWidth = 320, kHeight = 240;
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

// A plain viewer set up as an application would: context on the window, same camera.
struct PlainViewer {
    RenderWindow window{kWidth, kHeight};
    osgViewer::Viewer viewer;

    bool init(const std::string& path)
    {
        if (!attachViewer(viewer, window))
            return false;
        osg::Camera* camera = viewer.getCamera();
        camera->setClearColor(osg::Vec4(0.788f, 0.855f, 0.96f, 1.f));
        camera->setProjectionMatrixAsPerspective(30.0, double(kWidth) / kHeight, 1.0, 1000.0);
        camera->setViewMatrixAsLookAt(kEye, kCentre, kUp);
        viewer.setSceneData(osgDB::readRefNodeFile(path));
        return viewer.getSceneData() != nullptr;
    }
    void frame() { viewer.frame(); }
};

struct EngineViewer {
    RenderWindow window{kWidth, kHeight};
    osgMainApp engine;

    bool init(std::string path)
    {
        return engine.initViewer(window.xid(), kWidth, kHeight) && !engine.loadfile(path).empty();
    }
    void frame()
    {
        engine.executor().runPending();
        engine.viewer.frame();
    }
};

template <typename Viewer>
double timeFrames(Viewer& v, int frames)
{
    const auto start = Clock::now();
    for (int i = 0; i < frames; ++i)
        v.frame();
    return secondsSince(start) / frames;
}

}  // namespace

int main(int argc, char** argv)
{
    initThreadedX();
    useTestDisplay();
    const bool quick = quickMode(argc, argv);
    const long elements = quick ? 100 : countArgument(argc, argv, 1600);
    const int side = std::max(1, static_cast<int>(std::lround(std::sqrt(double(elements)))));
    const int blockFrames = quick ? 10 : 100;
    const int rounds = quick ? 6 : 18;
    constexpr double kTargetRatio = 1.03;

    const std::string path = writeScene(side);
    if (path.empty()) {
        std::fprintf(stderr, "could not write the scene\n");
        return 1;
    }
    PlainViewer plain, control;
    EngineViewer engine;
    if (!plain.init(path) || !control.init(path) || !engine.init(path)) {
        std::fprintf(stderr, "no display or no context\n");
        return 1;
    }
    timeFrames(plain, 10);   // realise, compile GL objects
    timeFrames(control, 10);
    timeFrames(engine, 10);

    // Round r runs the three in the r-th of the six orders.
    const int orders[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {2, 1, 0}, {1, 0, 2}};
    std::vector<double> plainTimes, engineTimes, controlTimes, engineRatios, controlRatios;
    for (int r = 0; r < rounds; ++r) {
        double t[3] = {0, 0, 0};
        for (int which : orders[r % 6])
            t[which] = which == 0 ? timeFrames(plain, blockFrames)
                       : which == 1 ? timeFrames(engine, blockFrames)
                                    : timeFrames(control, blockFrames);
        plainTimes.push_back(t[0]);
        engineTimes.push_back(t[1]);
        controlTimes.push_back(t[2]);
        engineRatios.push_back(t[1] / t[0]);
        controlRatios.push_back(t[2] / t[0]);
    }
    // The noise: how far the plain viewer strays from its twin, round by round (median).
    std::vector<double> strays;
    for (double c : controlRatios)
        strays.push_back(std::fabs(c - 1.0));
    const double ratio = median(engineRatios), noise = median(strays);
    const bool met = quick || ratio <= kTargetRatio + noise;

    std::printf("frame cost: %d elements, %dx%d window, %d rounds of %d frames, orders alternating\n", side * side,
                kWidth, kHeight, rounds, blockFrames);
    std::printf("  plain osgViewer::Viewer  %8.3f ms/frame (median)\n", median(plainTimes) * 1e3);
    std::printf("  engine (osgMainApp)      %8.3f ms/frame\n", median(engineTimes) * 1e3);
    std::printf("  control (second plain)   %8.3f ms/frame\n", median(controlTimes) * 1e3);
    std::printf("  ratio engine/plain       %8.3f   target <= %.2f + noise%s\n", ratio, kTargetRatio,
                met ? "" : "   MISSED");
    std::printf("  ratio control/plain      %8.3f   noise %.3f (median distance from 1)\n", median(controlRatios), noise);
    std::printf("  peak resident memory     %8.1f MiB\n", peakResidentMiB());
    if (!met) {
        std::printf("FAILED: the engine's frames cost more than the target beyond the noise\n");
        return 1;
    }
    return 0;
}
