// Frame cost of the engine against a plain osgViewer::Viewer: the same scene (a grid of element
// boxes read from the same file), the same window size and view, frames run back to back on
// this thread. Blocks of frames alternate between the two so that drift hits both alike.
//
//   engine_frame_bench [--quick]
#include "engine/osgMainApp.h"
#include "support/BenchSupport.h"
#include "support/ModelFixtures.h"
#include "support/RenderWindow.h"
#include "support/TestEnv.h"
#include "support/ViewerWindow.h"

#include <osgDB/ReadFile>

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
    const int side = quick ? 10 : 40;
    const int blockFrames = quick ? 10 : 100;
    const int rounds = quick ? 3 : 10;

    const std::string path = writeScene(side);
    if (path.empty()) {
        std::fprintf(stderr, "could not write the scene\n");
        return 1;
    }
    // A second plain viewer measures the noise floor of this machine.
    PlainViewer plain, control;
    EngineViewer engine;
    if (!plain.init(path) || !control.init(path) || !engine.init(path)) {
        std::fprintf(stderr, "no display or no context\n");
        return 1;
    }
    timeFrames(plain, 10);   // realise, compile GL objects
    timeFrames(control, 10);
    timeFrames(engine, 10);

    std::vector<double> plainTimes, controlTimes, engineTimes;
    for (int r = 0; r < rounds; ++r) {
        plainTimes.push_back(timeFrames(plain, blockFrames));
        engineTimes.push_back(timeFrames(engine, blockFrames));
        controlTimes.push_back(timeFrames(control, blockFrames));
    }
    const double p = median(plainTimes), e = median(engineTimes), c = median(controlTimes);
    std::printf("frame cost: %d elements, %dx%d window, %d rounds of %d frames\n", side * side, kWidth,
                kHeight, rounds, blockFrames);
    std::printf("  plain osgViewer::Viewer  %8.3f ms/frame\n", p * 1e3);
    std::printf("  engine (osgMainApp)      %8.3f ms/frame\n", e * 1e3);
    std::printf("  ratio engine/plain       %8.3f   (target <= 1.03)\n", p > 0 ? e / p : 0.0);
    std::printf("  control plain/plain      %8.3f   (noise floor)\n", p > 0 ? c / p : 0.0);
    std::printf("  peak resident memory     %8.1f MiB\n", peakResidentMiB());
    return 0;
}
