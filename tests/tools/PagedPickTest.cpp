// Picking in a cell-paged model: elements are picked once their cell has paged in, no longer
// once it has paged out, and not while hidden.
#include "EngineRig.h"

#include "engine/RoomKeeper.h"
#include "kits/IndexedIntersectionVisitor.h"
#include "kits/ProgressControl.h"
#include "support/ModelFixtures.h"
#include "support/TestEnv.h"

#include <osg/NodeVisitor>
#include <osgDB/DatabasePager>

#include <gtest/gtest.h>

using namespace toolstest;
using skyvue::test::makeTempDir;

namespace {

constexpr float kCellSize = 10.f;

class RecordingCallBack : public BelnorKits::PickBimArchitectureHandler::CallBack {
public:
    bool onPick(int id) override
    {
        ids.push_back(id);
        return true;
    }
    std::vector<int> ids;
};

// Element k of cell x: 7 x 5 boxes in the cell's x-z plane, 1.2 apart, the 18th at its centre;
// enough for the cell's group to be searched through its box tree.
int elementId(int cellX, int k) { return (cellX + 10) * 100 + k; }
constexpr int kCentreElement = 17;

// A row of 9 cells along x (-4..4), unlit so clicks need no light.
std::string writeRow(const std::string& dir)
{
    skyvue::test::PagedModel model = skyvue::test::makeCellGrid(kCellSize, 9, 1, 1);
    for (skyvue::test::Cell& cell : model.cells) {
        cell.elements.clear();
        for (int k = 0; k < 35; ++k) {
            const osg::Vec3 at(cell.x * kCellSize + (k % 7 - 3) * 1.2f, 0.f, (k / 7 - 2) * 1.2f);
            cell.elements.push_back({"Box [" + std::to_string(elementId(cell.x, k)) + "]", at,
                                     osg::Vec3(0.8f, 0.8f, 0.8f), kRed});
        }
    }
    osg::ref_ptr<osg::PagedLOD> root = skyvue::test::writeCellPagedModel(dir, model);
    if (!root)
        return std::string();
    root->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF | osg::StateAttribute::OVERRIDE);
    const std::string path = dir + "row.osgb";
    return skyvue::test::writeNode(*root, path) ? path : std::string();
}

osg::Node* findNamed(osg::Node* root, const std::string& name)
{
    class Find : public osg::NodeVisitor {
    public:
        explicit Find(const std::string& n) : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), name(n) {}
        void apply(osg::Node& node) override
        {
            if (!found && node.getName() == name)
                found = &node;
            traverse(node);
        }
        std::string name;
        osg::Node* found = nullptr;
    } find(name);
    if (root)
        root->accept(find);
    return find.found;
}

}  // namespace

TEST(PagedPick, ElementsArePickedWhileTheirCellIsLoadedAndShown)
{
    EngineRig rig;
    ASSERT_TRUE(rig.valid());
    std::string path = writeRow(makeTempDir("tools-paged-pick"));
    ASSERT_FALSE(path.empty());
    ASSERT_FALSE(rig.engine.loadfile(path).empty());
    auto* keeper = dynamic_cast<RoomKeeper*>(rig.engine.model());
    ASSERT_NE(keeper, nullptr);
    osg::ref_ptr<RecordingCallBack> callback = new RecordingCallBack;
    rig.engine.addCallBack(callback.get());
    rig.engine.QueryModelID(true);

    // The eye 4 units in front of cell x, looking at the element at its centre.
    auto lookAtCell = [&](int x) {
        rig.engine.setHomePostion(osg::Vec3d(x * kCellSize, -4, 0), osg::Vec3d(x * kCellSize, 0, 0),
                                  osg::Vec3d(0, 0, 1));
        rig.engine.home();
    };
    auto pickCentre = [&] {
        const size_t before = callback->ids.size();
        rig.clickCentre();
        return callback->ids.size() > before ? callback->ids.back() : 0;
    };
    auto loaded = [&](int x) { return keeper->roomOf(cellName(0, x, 0, 0)).valid(); };

    lookAtCell(0);
    ASSERT_TRUE(rig.framesUntil([&] { return loaded(0); }, 20.0)) << "cell 0 pages in";
    EXPECT_EQ(pickCentre(), elementId(0, kCentreElement));

    // Hidden, the element is not picked (nothing lies behind it); shown, it is again.
    osg::Node* centre = findNamed(keeper->roomOf(cellName(0, 0, 0, 0)).get(),
                                  "Box [" + std::to_string(elementId(0, kCentreElement)) + "]");
    ASSERT_NE(centre, nullptr);
    centre->setNodeMask(0);
    EXPECT_EQ(pickCentre(), 0);
    centre->setNodeMask(~0u);
    EXPECT_EQ(pickCentre(), elementId(0, kCentreElement));

    // Off to cell 4: it pages in and is picked; cell 0 pages out once it has not been drawn for
    // 3 s and 180 frames.
    lookAtCell(4);
    ASSERT_TRUE(rig.framesUntil([&] { return loaded(4); }, 20.0)) << "cell 4 pages in";
    EXPECT_EQ(pickCentre(), elementId(4, kCentreElement));
    int frames = 0;
    ASSERT_TRUE(rig.framesUntil([&] { return ++frames > 181 && !loaded(0); }, 30.0)) << "cell 0 pages out";

    // Back in front of where cell 0 was, before it has paged in again: nothing to pick there.
    lookAtCell(0);
    rig.engine.viewer.getDatabasePager()->setAcceptNewDatabaseRequests(false);
    rig.frames(2);
    ASSERT_FALSE(loaded(0));
    EXPECT_EQ(pickCentre(), 0);
    rig.engine.viewer.getDatabasePager()->setAcceptNewDatabaseRequests(true);
    ASSERT_TRUE(rig.framesUntil([&] { return loaded(0); }, 20.0)) << "cell 0 pages in again";
    EXPECT_EQ(pickCentre(), elementId(0, kCentreElement));
}

TEST(PagedPick, BoxTreesAreMadeWhereModelsAreReadNotAtTheFirstPick)
{
    // Each model is looked at before anything has been picked in it: the trees of its large
    // groups are there already, made by the read.
    EngineRig rig;
    ASSERT_TRUE(rig.valid());
    const std::string dir = makeTempDir("tools-pick-trees");
    std::vector<std::pair<std::string, osg::Vec4>> elements;
    for (int i = 0; i < 40; ++i)
        elements.push_back({"Wall [" + std::to_string(i + 1) + "]", kRed});
    std::string plain = writeRowModel(dir, elements);
    ASSERT_FALSE(plain.empty());

    ASSERT_FALSE(rig.engine.loadfile(plain).empty());
    osg::Group* group = rig.engine.model()->asGroup();
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->getNumChildren(), 40u);
    EXPECT_TRUE(hasFreshPickIndex(*group)) << "a model read by loadfile";

    ASSERT_TRUE(rig.engine.loadProgressControl(plain, R"([{"wbs": "1", "startP": "2017-01-01", "finishP": "2017-01-09"}])",
                                               R"({"1": [1, 2, 3]})"));
    ProgressControl* control = rig.engine.getProgressControl();
    ASSERT_NE(control, nullptr);
    ASSERT_EQ(control->getNumChildren(), 1u);
    EXPECT_TRUE(hasFreshPickIndex(*control->getChild(0)->asGroup())) << "a schedule's model";

    std::string paged = writeRow(dir);
    ASSERT_FALSE(paged.empty());
    ASSERT_FALSE(rig.engine.loadfile(paged).empty());
    auto* keeper = dynamic_cast<RoomKeeper*>(rig.engine.model());
    ASSERT_NE(keeper, nullptr);
    rig.engine.setHomePostion(osg::Vec3d(0, -4, 0), osg::Vec3d(), osg::Vec3d(0, 0, 1));
    rig.engine.home();
    ASSERT_TRUE(rig.framesUntil([&] { return keeper->roomOf(cellName(0, 0, 0, 0)).valid(); }, 20.0));
    osg::ref_ptr<osg::Node> cell = keeper->roomOf(cellName(0, 0, 0, 0));
    osg::Group* cellElements = cell->asGroup()->getChild(0)->asGroup();
    ASSERT_NE(cellElements, nullptr);
    ASSERT_EQ(cellElements->getNumChildren(), 35u);
    EXPECT_TRUE(hasFreshPickIndex(*cellElements)) << "a cell that paged in";
}
