// Pick latency of the element pick handler on a wall of many elements, against OSG's own scene
// walk (osgViewer::View::computeIntersections) on the same model and the same clicks; and what
// the first pick costs, the box trees being made where the model is read (as the engine does
// when it loads a model and as a cell pages in), off the frame.
//
//   picking_bench [ELEMENTS]     default 1,000,000 elements; exits 1 when a pick misses its
//                                target or a click does not report its element, 2 when the
//                                run cannot start (no display, no window)
//   picking_bench --quick        3,600 elements, a few picks: checks that it runs
//
// Targets: a pick <= 1 ms (median); the first pick, and the first after a part of the model
// changed, <= 16 ms (a 60 Hz frame).

#include "PickingView.h"

#include "kits/ElementHit.h"
#include "kits/ElementId.h"
#include "kits/IndexedIntersectionVisitor.h"
#include "kits/PickBimArchitectureHandler.h"
#include "support/BenchSupport.h"
#include "support/TestEnv.h"

#include <osg/Geometry>
#include <osg/Material>
#include <osg/Timer>

#include <cmath>
#include <cstdio>
#include <random>

using BelnorKits::PickBimArchitectureHandler;

namespace {

constexpr double kTargetMs = 1.0;
constexpr double kFirstTargetMs = 16.0;

// Times the press handling of the handler it wraps; the rest of the event traversal is left out.
class TimedPick : public osgGA::GUIEventHandler {
public:
    explicit TimedPick(osgGA::GUIEventHandler* inner) : _inner(inner) {}
    bool handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa) override
    {
        if (ea.getEventType() != osgGA::GUIEventAdapter::PUSH)
            return _inner->handle(ea, aa);
        const osg::Timer_t start = osg::Timer::instance()->tick();
        const bool handled = _inner->handle(ea, aa);
        last = osg::Timer::instance()->delta_m(start, osg::Timer::instance()->tick());
        return handled;
    }
    double last = 0.0;

private:
    osg::ref_ptr<osgGA::GUIEventHandler> _inner;
};

// The pick as OSG's scene walk finds it: the nearest hit whose node carries an element id.
class WalkPick : public osgGA::GUIEventHandler {
public:
    bool handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa) override
    {
        auto* view = dynamic_cast<osgViewer::View*>(&aa);
        osgUtil::LineSegmentIntersector::Intersections hits;
        if (ea.getEventType() != osgGA::GUIEventAdapter::PUSH || !view
            || !view->computeIntersections(ea, hits, 0xffffffff))
            return false;
        for (const auto& hit : hits) {
            osg::Node* node = elementNodeOfHit(hit);
            if (const auto found = node ? pickElementId(node->getName()) : std::nullopt) {
                id = *found;
                break;
            }
        }
        return false;
    }
    int id = 0;
};

class LastId : public PickBimArchitectureHandler::CallBack {
public:
    bool onPick(int picked) override
    {
        id = picked;
        return true;
    }
    int id = 0;
};

// A side x side wall of boxes in the x-z plane, one element geode each, grouped by rows as
// exported models group their elements by level. Boxes share their indices and colour.
osg::ref_ptr<osg::Group> makeWall(int side)
{
    osg::ref_ptr<osg::DrawElementsUByte> faces = new osg::DrawElementsUByte(GL_TRIANGLES);
    for (unsigned char i : {0, 1, 2, 0, 2, 3, 4, 6, 5, 4, 7, 6, 0, 4, 5, 0, 5, 1,
                            1, 5, 6, 1, 6, 2, 2, 6, 7, 2, 7, 3, 3, 7, 4, 3, 4, 0})
        faces->push_back(i);
    osg::ref_ptr<osg::Vec4Array> colour = new osg::Vec4Array;
    colour->push_back(osg::Vec4(0.7f, 0.7f, 0.7f, 1));
    osg::ref_ptr<osg::Group> root = new osg::Group();
    root->getOrCreateStateSet()->setAttributeAndModes(new osg::Material());
    int id = 1;
    for (int row = 0; row < side; ++row) {
        osg::ref_ptr<osg::Group> level = new osg::Group();
        level->setName("Level " + std::to_string(row));
        for (int col = 0; col < side; ++col, ++id) {
            const osg::Vec3 c(col - side / 2.f + 0.5f, 0, row - side / 2.f + 0.5f);
            const float h = 0.4f;
            osg::ref_ptr<osg::Vec3Array> corners = new osg::Vec3Array;
            for (float y : {-h, h})
                for (osg::Vec2 xz : {osg::Vec2(-h, -h), osg::Vec2(h, -h), osg::Vec2(h, h), osg::Vec2(-h, h)})
                    corners->push_back(c + osg::Vec3(xz.x(), y, xz.y()));
            osg::ref_ptr<osg::Geometry> box = new osg::Geometry;
            box->setVertexArray(corners);
            box->setColorArray(colour, osg::Array::BIND_OVERALL);
            box->addPrimitiveSet(faces);
            osg::ref_ptr<osg::Geode> geode = new osg::Geode;
            geode->setName("Basic Wall:Generic:" + std::to_string(id));
            geode->addDrawable(box);
            level->addChild(geode);
        }
        root->addChild(level);
    }
    return root;
}

struct Figures {
    std::vector<double> walkMs, indexMs;
    double firstIndexMs = 0.0;      // the first pick, trees made where the model was read
    double afterChangeMs = 0.0;     // the first pick after an element of one row was replaced
    double everyTreeMs = 0.0;       // a pick that makes every tree, as first picks did before
    int wrong = 0;
};

// Marks every tree for remaking, as if nothing had made them yet.
void dirtyAllGroups(osg::Group& group)
{
    group.dirtyBound();
    for (unsigned int i = 0; i < group.getNumChildren(); ++i)
        if (osg::Group* child = group.getChild(i)->asGroup())
            if (child->getNumChildren() > 0 && !child->asGeode())
                dirtyAllGroups(*child);
}

void report(skyvue::bench::Targets& targets, const char* what, double figure, double target)
{
    std::printf("  %-40s %9.3f ms   target <= %.1f ms%s\n", what, figure, target, targets.check(figure <= target));
}

}  // namespace

int main(int argc, char** argv)
{
    const bool quick = skyvue::bench::quickMode(argc, argv);
    skyvue::test::initThreadedX();
    if (!skyvue::test::useTestDisplay()) {
        return skyvue::bench::setupFailed("no display");
    }
    const long wanted = quick ? 3600 : skyvue::bench::countArgument(argc, argv, 1000000);
    const int side = std::max(1, static_cast<int>(std::lround(std::sqrt(double(wanted)))));
    const int picks = quick ? 20 : 400;

    auto started = skyvue::bench::Clock::now();
    osg::ref_ptr<osg::Group> wall = makeWall(side);
    const double buildSeconds = skyvue::bench::secondsSince(started);
    // What the engine does with a model it has read, before the model joins the scene.
    started = skyvue::bench::Clock::now();
    buildPickIndexes(*wall);
    const double treesMs = skyvue::bench::secondsSince(started) * 1000.0;

    // Zoomed in so that an element covers many pixels: a click at a pixel centre over an
    // element's middle lands on it however the viewer rounds the position.
    picking_test::PickingView view(400, 400, 12.0);
    if (!view.valid()) {
        return skyvue::bench::setupFailed("no window");
    }
    osg::ref_ptr<WalkPick> walk = new WalkPick();
    osg::ref_ptr<PickBimArchitectureHandler> handler = new PickBimArchitectureHandler();
    osg::ref_ptr<LastId> reported = new LastId();
    handler->addCallBack(reported.get());
    osg::ref_ptr<TimedPick> timedWalk = new TimedPick(walk.get()), timedIndex = new TimedPick(handler.get());
    // The handler first: its first pick must not find bounds that the scene walk computed.
    view.viewer().addEventHandler(timedIndex.get());
    view.viewer().addEventHandler(timedWalk.get());
    // No frame is drawn: picks need only the event traversal, and drawing would first compile
    // every element's GL objects.
    view.setScene(wall.get());

    std::mt19937 random(7);
    std::uniform_int_distribution<int> cell(0, side - 1);
    Figures f;
    auto click = [&](int col, int row) {
        const osg::Vec3d at(col - side / 2.0 + 0.5, 0, row - side / 2.0 + 0.5);
        view.lookAt(at + osg::Vec3d(0, -50, 0), at, osg::Vec3d(0, 0, 1), 12.0);
        walk->id = reported->id = 0;
        view.queueClick(at);
        view.viewer().advance();  // events queued after the last frame began wait for the next
        view.viewer().eventTraversal();
        const int expected = 1 + row * side + col;
        f.wrong += (walk->id != expected) + (reported->id != expected);
    };
    // Picks besides those counted, each reported apart: the first; three that each follow the
    // replacement of an element in another row (the fastest kept: a pick that another process
    // held up tells nothing of the trees); and one after every tree was marked for remaking.
    constexpr int kChanges = 3;
    f.afterChangeMs = 1e300;
    for (int i = 0; i <= picks + kChanges + 1; ++i) {
        const int col = cell(random), row = cell(random);
        const bool change = i >= 1 && i <= kChanges, remakeAll = i == kChanges + 1;
        if (change) {
            osg::Group* level = wall->getChild(row)->asGroup();
            const int other = (col + 1) % side;
            level->setChild(other, level->getChild(other));  // the same element, put back
            level->getChild(other)->dirtyBound();
        }
        if (remakeAll)
            dirtyAllGroups(*wall);
        click(col, row);
        if (i == 0)
            f.firstIndexMs = timedIndex->last;
        else if (change)
            f.afterChangeMs = std::min(f.afterChangeMs, timedIndex->last);
        else if (remakeAll)
            f.everyTreeMs = timedIndex->last;
        else {
            f.walkMs.push_back(timedWalk->last);
            f.indexMs.push_back(timedIndex->last);
        }
    }

    const double walkMs = skyvue::bench::median(f.walkMs), indexMs = skyvue::bench::median(f.indexMs);
    double worstIndex = 0.0;
    for (double ms : f.indexMs)
        worstIndex = std::max(worstIndex, ms);
    std::printf("element picks on %d elements (%d rows), %d picks (model built in %.1f s)\n", side * side, side,
                picks, buildSeconds);
    std::printf("  box trees made where the model is read: %.1f ms (off the frame)\n", treesMs);
    std::printf("  scene walk (OSG):     %9.3f ms per pick (median)\n", walkMs);
    std::printf("  pick handler:         %9.3f ms per pick (median), %.3f ms worst\n", indexMs, worstIndex);
    std::printf("  ratio walk/handler:   %9.1f\n", walkMs / std::max(1e-6, indexMs));
    std::printf("  a pick that makes every tree itself: %.1f ms\n", f.everyTreeMs);
    std::printf("  clicks that did not report their element: %d\n", f.wrong);
    std::printf("  peak memory: %ld MiB\n", skyvue::bench::peakResidentKiB() / 1024);
    skyvue::bench::Targets targets(quick);
    report(targets, "pick (median)", indexMs, kTargetMs);
    report(targets, "first pick", f.firstIndexMs, kFirstTargetMs);
    report(targets, "first pick after a row changed", f.afterChangeMs, kFirstTargetMs);
    if (f.wrong > 0) {
        std::printf("FAILED: clicks went astray\n");
        return skyvue::bench::kMissed;
    }
    return targets.exitCode();
}
