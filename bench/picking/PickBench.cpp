// Pick latency of the element pick handler on a generated model of many element geodes,
// read through the osgDB registry once with kd-tree building off and once with it on.
//
//   picking_bench            ~100,000 elements, 400 picks per variant
//   picking_bench --quick    3,600 elements, 30 picks per variant (a few seconds)

#include "PickingView.h"

#include "kits/PickBimArchitectureHandler.h"
#include "support/BenchSupport.h"
#include "support/ModelFixtures.h"
#include "support/TestEnv.h"

#include <osg/Timer>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

using BelnorKits::PickBimArchitectureHandler;

namespace {

// Times the pick handler's event handling; everything else in the event traversal is left out.
class TimedPick : public osgGA::GUIEventHandler
{
public:
    explicit TimedPick(PickBimArchitectureHandler* inner) : _inner(inner) {}
    bool handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa) override
    {
        const osg::Timer_t start = osg::Timer::instance()->tick();
        const bool handled = _inner->handle(ea, aa);
        if (ea.getEventType() == osgGA::GUIEventAdapter::PUSH) {
            seconds += osg::Timer::instance()->delta_s(start, osg::Timer::instance()->tick());
            ++picks;
        }
        return handled;
    }
    double seconds = 0.0;
    int picks = 0;

private:
    osg::ref_ptr<PickBimArchitectureHandler> _inner;
};

class CountIds : public PickBimArchitectureHandler::CallBack
{
public:
    bool onPick(int) override
    {
        ++count;
        return true;
    }
    int count = 0;
};

// A side x side wall of unit boxes in the x-z plane, one element each, grouped by rows as
// exported building models group their elements by level.
osg::ref_ptr<osg::Group> makeWall(int side)
{
    osg::ref_ptr<osg::Group> root = new osg::Group();
    int id = 1;
    for (int row = 0; row < side; ++row) {
        std::vector<skyvue::test::Element> elements;
        for (int col = 0; col < side; ++col, ++id) {
            elements.push_back({"Basic Wall:Generic:" + std::to_string(id),
                                osg::Vec3(col - side / 2.f + 0.5f, 0, row - side / 2.f + 0.5f),
                                osg::Vec3(0.8f, 0.8f, 0.8f), osg::Vec4(0.7f, 0.7f, 0.7f, 1)});
        }
        root->addChild(skyvue::test::makeElementGroup(elements, "Level " + std::to_string(row)));
    }
    return root;
}

struct Result {
    double msPerPick = 0.0;
    int picks = 0;
    int reported = 0;
};

Result measure(const std::string& file, bool kdTrees, int side, int picks)
{
    osgDB::Registry::instance()->setBuildKdTreesHint(kdTrees ? osgDB::Options::BUILD_KDTREES
                                                             : osgDB::Options::DO_NOT_BUILD_KDTREES);
    osg::ref_ptr<osg::Node> model = osgDB::readRefNodeFile(file);
    if (!model)
        return {};

    picking_test::PickingView view(640, 640, side / 2.0 + 1.0);
    if (!view.valid())
        return {};
    osg::ref_ptr<PickBimArchitectureHandler> handler = new PickBimArchitectureHandler();
    osg::ref_ptr<CountIds> ids = new CountIds();
    handler->addCallBack(ids.get());
    osg::ref_ptr<TimedPick> timed = new TimedPick(handler.get());
    view.viewer().addEventHandler(timed.get());
    view.setScene(model.get());
    view.frame();

    std::mt19937 random(7);
    std::uniform_int_distribution<int> cell(0, side - 1);
    for (int i = 0; i < picks; ++i) {
        const osg::Vec3d at(cell(random) - side / 2.0 + 0.5, 0, cell(random) - side / 2.0 + 0.5);
        view.queueClick(at);
        view.viewer().advance();  // events queued after the last frame began wait for the next
        view.viewer().eventTraversal();
    }
    return {1000.0 * timed->seconds / std::max(1, timed->picks), timed->picks, ids->count};
}

}  // namespace

int main(int argc, char** argv)
{
    const bool quick = skyvue::bench::quickMode(argc, argv);
    skyvue::test::initThreadedX();
    if (!skyvue::test::useTestDisplay()) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    const int side = quick ? 60 : 316;
    const int picks = quick ? 30 : 400;

    const std::string dir = skyvue::test::makeTempDir("pick-bench");
    const std::string file = dir + "wall.osgb";
    if (!osgDB::writeNodeFile(*makeWall(side), file)) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        return 1;
    }

    const Result plain = measure(file, false, side, picks);
    const Result kd = measure(file, true, side, picks);
    if (plain.picks != picks || kd.picks != picks || plain.reported != picks || kd.reported != picks) {
        std::fprintf(stderr, "picks went astray: %d/%d and %d/%d of %d reported an id\n",
                     plain.reported, plain.picks, kd.reported, kd.picks, picks);
        return 1;
    }

    std::printf("element picks on %d element geodes (%d triangles), %d picks each\n", side * side,
                side * side * 12, picks);
    std::printf("  without kd-trees: %8.3f ms per pick\n", plain.msPerPick);
    std::printf("  with kd-trees:    %8.3f ms per pick\n", kd.msPerPick);
    std::printf("  ratio without/with: %.2f\n", plain.msPerPick / kd.msPerPick);
    std::printf("  peak memory: %ld MB\n", skyvue::bench::peakResidentKiB() / 1024);
    return 0;
}
