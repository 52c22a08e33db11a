// Picks on models large enough that their groups are searched through box trees: the hits are
// those of OSG's own scene walk, and they follow the model as parts come, go, hide and show.

#include "PickingView.h"

#include "kits/IndexedIntersectionVisitor.h"
#include "kits/PickBimArchitectureHandler.h"
#include "support/ModelFixtures.h"

#include <gtest/gtest.h>

#include <osg/MatrixTransform>

#include <random>

using BelnorKits::PickBimArchitectureHandler;
using picking_test::PickingView;

namespace {

constexpr int kSide = 40;  // rows and columns: every row and the wall are indexed groups

int idAt(int col, int row) { return 1 + row * 100 + col; }

osg::Vec3 placeOf(int col, int row, float y = 0.f)
{
    return osg::Vec3(col - kSide / 2.f + 0.5f, y, row - kSide / 2.f + 0.5f);
}

osg::ref_ptr<osg::Group> makeRow(int row, float y = 0.f)
{
    std::vector<skyvue::test::Element> elements;
    for (int col = 0; col < kSide; ++col)
        elements.push_back({"Basic Wall:Generic:" + std::to_string(idAt(col, row)), placeOf(col, row, y),
                            osg::Vec3(0.8f, 0.8f, 0.8f), osg::Vec4(0.7f, 0.7f, 0.7f, 1)});
    return skyvue::test::makeElementGroup(elements, "Level " + std::to_string(row));
}

class Recorder : public PickBimArchitectureHandler::CallBack {
public:
    bool onPick(int id) override
    {
        ids.push_back(id);
        return true;
    }
    std::vector<int> ids;
};

// On every press, finds the hits both ways and records whether they agree.
class CompareWithSceneWalk : public osgGA::GUIEventHandler {
public:
    bool handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa) override
    {
        auto* view = dynamic_cast<osgViewer::View*>(&aa);
        if (ea.getEventType() != osgGA::GUIEventAdapter::PUSH || !view)
            return false;
        osgUtil::LineSegmentIntersector::Intersections walked, indexed;
        view->computeIntersections(ea, walked, 0xffffffff);
        computeIndexedIntersections(*view, ea, indexed, 0xffffffff);
        ++presses;
        hits += walked.empty() ? 0 : 1;
        bool same = walked.size() == indexed.size();
        for (auto w = walked.begin(), i = indexed.begin(); same && w != walked.end(); ++w, ++i)
            same = w->nodePath == i->nodePath && w->ratio == i->ratio && w->primitiveIndex == i->primitiveIndex;
        disagreements += same ? 0 : 1;
        return false;
    }
    int presses = 0, hits = 0, disagreements = 0;
};

class IndexedPick : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(view.valid());
        wall = new osg::Group();
        for (int row = 0; row < kSide; ++row)
            wall->addChild(makeRow(row));
        root = new osg::Group();
        root->addChild(wall.get());
        view.setScene(root.get());
        compare = new CompareWithSceneWalk();
        view.viewer().addEventHandler(compare.get());
        handler = new PickBimArchitectureHandler();
        view.viewer().addEventHandler(handler.get());
        recorder = new Recorder();
        handler->addCallBack(recorder.get());
        view.frame();
    }

    // Clicks and returns the id reported, or 0 when the click reported none.
    int pickAt(const osg::Vec3& where)
    {
        const size_t before = recorder->ids.size();
        view.click(where);
        return recorder->ids.size() > before ? recorder->ids.back() : 0;
    }

    osg::Group* rowGroup(int row) { return wall->getChild(row)->asGroup(); }

    PickingView view{320, 320, kSide / 2.0 + 2.0};
    osg::ref_ptr<osg::Group> root, wall;
    osg::ref_ptr<CompareWithSceneWalk> compare;
    osg::ref_ptr<PickBimArchitectureHandler> handler;
    osg::ref_ptr<Recorder> recorder;
};

}  // namespace

TEST_F(IndexedPick, HitsAreThoseOfTheSceneWalkOnElementsAndInGaps)
{
    std::mt19937 random(3);
    std::uniform_int_distribution<int> cell(0, kSide - 1);
    std::uniform_real_distribution<float> offset(-0.5f, 0.5f);
    for (int i = 0; i < 60; ++i) {
        const int col = cell(random), row = cell(random);
        // Element centres, then anywhere (gaps, edges, outside the wall).
        const osg::Vec3 at = i % 2 ? placeOf(col, row) : placeOf(col, row) + osg::Vec3(offset(random), 0, offset(random)) * 1.9f;
        const int id = pickAt(at);
        if (i % 2) {
            EXPECT_EQ(id, idAt(col, row)) << "element " << col << "," << row;
        }
    }
    EXPECT_EQ(compare->presses, 60);
    EXPECT_GT(compare->hits, 30);
    EXPECT_EQ(compare->disagreements, 0);
}

TEST_F(IndexedPick, PartsThatComeAndGoArePickedOnlyWhileThere)
{
    EXPECT_EQ(pickAt(placeOf(3, 4)), idAt(3, 4));  // the trees are made now

    // A cell pages in: a group of new elements in front of row 4 joins the scene.
    osg::ref_ptr<osg::Group> cell = makeRow(4, -3.f);
    for (unsigned int i = 0; i < cell->getNumChildren(); ++i)
        cell->getChild(i)->setName("Door [" + std::to_string(9000 + i) + "]");
    root->addChild(cell.get());
    EXPECT_EQ(pickAt(placeOf(3, 4)), 9003) << "the new part lies in front";

    // It pages out again: the wall behind is picked.
    root->removeChild(cell.get());
    EXPECT_EQ(pickAt(placeOf(3, 4)), idAt(3, 4));

    // The same within an indexed group: an element is replaced, one removed, one added.
    osg::Group* row = rowGroup(7);
    row->setChild(5, skyvue::test::makeElementGeode({"Window [4242]", placeOf(5, 7), osg::Vec3(0.8f, 0.8f, 0.8f)}));
    row->removeChild(9u, 1u);
    row->addChild(skyvue::test::makeElementGeode({"Door [777]", placeOf(0, 7) + osg::Vec3(-2, 0, 0), osg::Vec3(0.8f, 0.8f, 0.8f)}));
    EXPECT_EQ(pickAt(placeOf(5, 7)), 4242);
    EXPECT_EQ(pickAt(placeOf(9, 7)), 0) << "the removed element is gone";
    EXPECT_EQ(pickAt(placeOf(10, 7)), idAt(10, 7)) << "the row's later elements moved up a slot";
    EXPECT_EQ(pickAt(placeOf(0, 7) + osg::Vec3(-2, 0, 0)), 777);

    // An element whose bound says it is elsewhere, with culling off: the scene walk enters it
    // all the same, and so does the indexed pick.
    struct Elsewhere : osg::Node::ComputeBoundingSphereCallback {
        osg::BoundingSphere computeBound(const osg::Node&) const override
        {
            return osg::BoundingSphere(osg::Vec3(1000, 1000, 1000), 0.1f);
        }
    };
    osg::ref_ptr<osg::Geode> stray =
        skyvue::test::makeElementGeode({"Door [888]", placeOf(20, 3), osg::Vec3(0.8f, 0.8f, 0.8f)});
    stray->setComputeBoundingSphereCallback(new Elsewhere);
    stray->setCullingActive(false);
    rowGroup(3)->setChild(20, stray.get());
    EXPECT_EQ(pickAt(placeOf(20, 3)), 888);

    // A copy of an indexed row, sharing its children, shown higher up, then changed: each is
    // picked by its own children.
    osg::ref_ptr<osg::Group> copy = new osg::Group(*rowGroup(5), osg::CopyOp::SHALLOW_COPY);
    const osg::Vec3 high(0, 0, 60);
    osg::ref_ptr<osg::MatrixTransform> up = new osg::MatrixTransform(osg::Matrix::translate(high));
    up->addChild(copy.get());
    root->addChild(up.get());
    auto pickHigh = [&](const osg::Vec3& at) {
        view.lookAt(osg::Vec3d(0, -50, 0) + high, high, osg::Vec3d(0, 0, 1), kSide / 2.0 + 2.0);
        const int id = pickAt(at + high);
        view.lookAt(osg::Vec3d(0, -50, 0), osg::Vec3d(), osg::Vec3d(0, 0, 1), kSide / 2.0 + 2.0);
        return id;
    };
    EXPECT_EQ(pickHigh(placeOf(4, 5)), idAt(4, 5));
    EXPECT_EQ(pickAt(placeOf(1, 5)), idAt(1, 5));
    copy->removeChildren(0, 2);
    EXPECT_EQ(pickHigh(placeOf(1, 5)), 0);
    EXPECT_EQ(pickHigh(placeOf(4, 5)), idAt(4, 5));
    EXPECT_EQ(pickAt(placeOf(1, 5)), idAt(1, 5));
    EXPECT_EQ(pickAt(placeOf(4, 5)), idAt(4, 5));
    root->removeChild(up.get());

    // A whole row moves away inside a transform, and its old place is empty.
    osg::ref_ptr<osg::Group> moved = rowGroup(12);
    osg::ref_ptr<osg::MatrixTransform> lift = new osg::MatrixTransform(osg::Matrix::translate(0, 0, 30));
    lift->addChild(moved.get());
    wall->replaceChild(moved.get(), lift.get());
    EXPECT_EQ(pickAt(placeOf(6, 12)), 0);
    lift->setMatrix(osg::Matrix::identity());
    EXPECT_EQ(pickAt(placeOf(6, 12)), idAt(6, 12));
    EXPECT_EQ(compare->disagreements, 0);
}

TEST_F(IndexedPick, HiddenElementsAndGroupsAreNotPicked)
{
    // Something behind the wall at row 20, so a hidden element uncovers it.
    osg::ref_ptr<osg::Group> behind = makeRow(20, 3.f);
    for (unsigned int i = 0; i < behind->getNumChildren(); ++i)
        behind->getChild(i)->setName("Slab [" + std::to_string(5000 + i) + "]");
    root->addChild(behind.get());

    struct Case {
        const char* what;
        osg::Node* node;
        int col, row;
        int hiddenId;
    };
    const Case cases[] = {
        {"an element", rowGroup(20)->getChild(8), 8, 20, 5008},
        {"a row", rowGroup(20), 11, 20, 5011},
        {"the wall", wall.get(), 2, 20, 5002},
        {"an element with nothing behind", rowGroup(30)->getChild(1), 1, 30, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pickAt(placeOf(c.col, c.row)), idAt(c.col, c.row));
        c.node->setNodeMask(0);
        EXPECT_EQ(pickAt(placeOf(c.col, c.row)), c.hiddenId);
        c.node->setNodeMask(~0u);
        EXPECT_EQ(pickAt(placeOf(c.col, c.row)), idAt(c.col, c.row));
    }
    EXPECT_EQ(compare->disagreements, 0);
}
