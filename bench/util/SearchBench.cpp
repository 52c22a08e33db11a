// Name search with the skip set against a plain visitor with the same matching rule and no
// skip set, on one generated building: prints both times and their ratio.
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

template <class F>
double bestSeconds(int repeats, F f)
{
    double best = 1e30;
    for (int i = 0; i < repeats; ++i) {
        const auto t0 = skyvue::bench::Clock::now();
        f();
        best = std::min(best, skyvue::bench::secondsSince(t0));
    }
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool quick = skyvue::bench::quickMode(argc, argv);
    const int floors = quick ? 4 : 20, rooms = 50, elements = 50;
    const int repeats = quick ? 3 : 10;
    osg::ref_ptr<osg::Group> root = makeBuilding(floors, rooms, elements);
    // A skipped subtree elsewhere in the process, as the globe is.
    osg::ref_ptr<osg::Group> globe = new osg::Group;
    GeovelaUtil::g_skips.insert(globe.get());

    size_t ours = 0, naive = 0;
    const double tOurs = bestSeconds(repeats, [&] {
        ours = GeovelaUtil::findNodesByName(root.get(), "Wall", "Geode").size();
    });
    const double tNaive = bestSeconds(repeats, [&] {
        NaiveFind find("Wall", "Geode");
        find._root = root.get();
        root->accept(find);
        naive = find.found.size();
    });

    std::printf("scale: %d geodes (%d floors x %d rooms x %d elements), %zu matches\n", floors * rooms * elements,
                floors, rooms, elements, ours);
    std::printf("findNodesByName: %.3f ms   plain visitor: %.3f ms   ratio: %.2f\n", tOurs * 1e3, tNaive * 1e3,
                tOurs / tNaive);
    std::printf("peak memory: %ld KiB\n", skyvue::bench::peakResidentKiB());
    return ours == naive ? 0 : 1;
}
