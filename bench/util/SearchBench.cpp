// Name search with the skip set against a plain visitor with the same matching rule and no
// skip set, on one generated building. Each round times the plain visitor, the search and the
// plain visitor again (each the best of a few runs, in the thread's busy time); the first plain
// time alternates as the baseline, the other gives the noise. Rounds are repeated while the
// target is missed.
//   util_search_bench [--quick]   exits 1 when a target is missed (the search costs more than
//                                 the target beyond the noise, or finds other matches)
#include "util/FindNodes.h"
#include "util/SkipSet.h"

#include "support/BenchSupport.h"

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/NodeVisitor>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// floors x rooms x elements geodes, each with one drawable, under groups per floor and room.
osg::ref_ptr<osg::Group> makeBuilding(int floors, int rooms, int elements)
{
    osg::ref_ptr<osg::Group> root = new osg::Group;
    for (int f = 0; f < floors; ++f) {
        osg::Group* floor = new osg::Group;
        floor->setName("floor " + std::to_string(f));
        for (int r = 0; r < rooms; ++r) {
            osg::Group* room = new osg::Group;
            room->setName("room " + std::to_string(r));
            for (int e = 0; e < elements; ++e) {
                osg::Geode* geode = new osg::Geode;
                geode->setName((e % 2 ? "Basic Wall:Generic:" : "Door [") + std::to_string(f * 100000 + r * 100 + e));
                geode->addDrawable(new osg::Geometry);
                room->addChild(geode);
            }
            floor->addChild(room);
        }
        root->addChild(floor);
    }
    return root;
}

class NaiveFind : public osg::NodeVisitor {
public:
    NaiveFind(const std::string& name, const char* className)
        : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), _name(name), _className(className)
    {
    }
    void apply(osg::Node& node) override
    {
        if (&node != _root && !node.asDrawable() && std::strcmp(node.className(), _className) == 0 &&
            node.getName().find(_name) != std::string::npos)
            found.push_back(&node);
        if (!node.asDrawable())
            traverse(node);
    }
    osg::Node* _root = nullptr;
    std::vector<osg::Node*> found;

private:
    std::string _name;
    const char* _className;
};

constexpr double kTargetRatio = 1.10;  // search / plain visitor
constexpr double kNoiseCap = 0.05;     // the most the measured noise may widen it

template <class F>
double bestSeconds(int repeats, F f)
{
    double best = 1e30;
    for (int i = 0; i < repeats; ++i) {
        const skyvue::bench::ThreadTime t0 = skyvue::bench::ThreadTime::now();
        f();
        best = std::min(best, skyvue::bench::ThreadTime::now().busySince(t0));
    }
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool quick = skyvue::bench::quickMode(argc, argv);
    const int floors = quick ? 4 : 20, rooms = 50, elements = 50;
    const int repeats = quick ? 2 : 5;
    osg::ref_ptr<osg::Group> root = makeBuilding(floors, rooms, elements);
    // A skipped subtree elsewhere in the process, as the globe is.
    osg::ref_ptr<osg::Group> globe = new osg::Group;
    GeovelaUtil::g_skips.insert(globe.get());

    size_t ours = 0, naive = 0;
    auto search = [&] { ours = GeovelaUtil::findNodesByName(root.get(), "Wall", "Geode").size(); };
    auto plain = [&] {
        NaiveFind find("Wall", "Geode");
        find._root = root.get();
        root->accept(find);
        naive = find.found.size();
    };
    plain();  // the first walk of the tree is a cold one
    search();
    skyvue::bench::PairedRatios ratios;
    std::vector<double> ourTimes, naiveTimes;
    skyvue::bench::runRounds(ratios, quick ? 1 : 5, quick ? 1 : 15, kTargetRatio, kNoiseCap,
                             [&](skyvue::bench::PairedRatios& r) {
        const double first = bestSeconds(repeats, plain), subject = bestSeconds(repeats, search),
                     second = bestSeconds(repeats, plain);
        const bool odd = r.rounds() % 2 == 1;
        r.add(subject, odd ? second : first, odd ? first : second);
        ourTimes.push_back(subject);
        naiveTimes.insert(naiveTimes.end(), {first, second});
        return true;
    });

    skyvue::bench::Targets targets(quick);
    std::printf("scale: %d geodes (%d floors x %d rooms x %d elements), %zu rounds\n", floors * rooms * elements, floors,
                rooms, elements, ratios.rounds());
    std::printf("matches: findNodesByName %zu, plain visitor %zu   target: the same%s\n", ours, naive,
                targets.check(ours == naive && ours > 0));
    std::printf("findNodesByName: %.3f ms   plain visitor: %.3f ms (medians)\n",
                skyvue::bench::median(ourTimes) * 1e3, skyvue::bench::median(naiveTimes) * 1e3);
    std::printf("ratio search / plain visitor: %.3f (%.3f to %.3f)   target <= %.2f + noise %.3f (measured %.3f, "
                "capped at %.2f)%s\n",
                ratios.ratio(), ratios.lowest(), ratios.highest(), kTargetRatio, ratios.allowance(kNoiseCap),
                ratios.noise(), kNoiseCap, targets.check(ratios.met(kTargetRatio, kNoiseCap)));
    std::printf("peak memory: %ld KiB\n", skyvue::bench::peakResidentKiB());
    return targets.exitCode();
}
