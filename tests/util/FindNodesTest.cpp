/*
 * Checks the scene-graph search helpers against a small fixed tree built in SetUp. Name searches
 * match case-sensitive substrings and class searches match the class name. Both walk the children
 * depth-first in child order, never return the root itself or a drawable, and never enter a
 * subtree whose node is in the global g_skips set. One table drives all four search forms through
 * a single switch. The other tests cover the overloads that append to a caller's list and how
 * g_skips entries are added, removed and dropped when their node is destroyed.
 */
#include "util/FindNodes.h"
#include "util/SkipSet.h"

#include "support/InPlaceNode.h"

#include <gtest/gtest.h>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/MatrixTransform>

#include <new>

namespace {

using namespace GeovelaUtil;
using Names = std::vector<std::string>;

// Turns a search result into names so EXPECT_EQ can compare and print it; the result's order is
// kept.
Names namesOf(const std::vector<osg::Node*>& nodes)
{
    Names names;
    for (osg::Node* node : nodes)
        names.push_back(node->getName());
    return names;
}

// Maps a single-result search to zero or one names, so a null result compares equal to an empty
// expectation.
Names nameOf(osg::Node* node)
{
    return node ? Names{node->getName()} : Names{};
}

// Returns a raw pointer with no reference held; the node is kept alive only once a parent or an
// osg::ref_ptr takes it, as SetUp and the tests do.
template <class T>
T* named(const std::string& name)
{
    T* node = new T;
    node->setName(name);
    return node;
}

// Each geode gets a named geometry drawable so the cases can show that drawable names are never
// matched.
osg::Geode* geode(const std::string& name)
{
    osg::Geode* g = named<osg::Geode>(name);
    g->addDrawable(named<osg::Geometry>(name + " geometry"));
    return g;
}

// root
//   "floor 1" (Group)
//     "outer wall 12" (Geode, with a drawable "outer wall 12 geometry")
//     "model wall" (MatrixTransform)
//       "Door [1234]" (Geode)
//   "skipped wall" (Group, in g_skips)
//     "inner wall" (Geode)
//   "Basic Wall:Generic:1002" (Geode)
class FindNodesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every node below is adopted by root, so the raw skipped pointer stays valid as long as
        // root lives.
        root = new osg::Group;
        osg::Group* floor = named<osg::Group>("floor 1");
        floor->addChild(geode("outer wall 12"));
        osg::MatrixTransform* model = named<osg::MatrixTransform>("model wall");
        model->addChild(geode("Door [1234]"));
        floor->addChild(model);
        root->addChild(floor);
        skipped = named<osg::Group>("skipped wall");
        skipped->addChild(geode("inner wall"));
        root->addChild(skipped);
        root->addChild(geode("Basic Wall:Generic:1002"));
        // Skipping a group hides its whole subtree, which is why "inner wall" is never found while
        // this entry stays.
        g_skips.insert(skipped);
    }
    // g_skips is global and outlives the fixture, so leftover entries would point at freed nodes
    // and carry into the next test.
    void TearDown() override { g_skips.clear(); }

    osg::ref_ptr<osg::Group> root;
    osg::Group* skipped = nullptr;
};

TEST_F(FindNodesTest, SearchRules)
{
    enum Kind { AllByName, FirstByName, AllByClass, FirstByClass };
    // Depth-first in child order with root excluded; "skipped wall" and its child are absent
    // because of g_skips.
    const Names everyNode = {"floor 1", "outer wall 12", "model wall", "Door [1234]", "Basic Wall:Generic:1002"};
    // A null className means any class and an empty one matches none; in the by-name forms the
    // class narrows the name match, e.g. "wall" with "Geode" leaves only "outer wall 12".
    struct Case {
        Kind kind;
        osg::Group* group;
        std::string name;
        const char* className;
        Names expected;
    } cases[] = {
        {AllByName, root.get(), "wall", nullptr, {"outer wall 12", "model wall"}},  // case-sensitive, skips, no drawables
        {AllByName, root.get(), "", nullptr, everyNode},
        {AllByName, root.get(), "wall", "Geode", {"outer wall 12"}},
        {AllByName, root.get(), "", "MatrixTransform", {"model wall"}},
        {AllByName, root.get(), "geometry", nullptr, {}},
        {AllByName, root.get(), "inner", nullptr, {}},
        {AllByName, skipped, "", nullptr, {}},
        {AllByName, nullptr, "", nullptr, {}},
        {FirstByName, root.get(), "", nullptr, {"floor 1"}},
        {FirstByName, root.get(), "wall", nullptr, {"outer wall 12"}},
        {FirstByName, root.get(), "[1234]", nullptr, {"Door [1234]"}},
        {FirstByName, root.get(), "wall", "MatrixTransform", {"model wall"}},
        {FirstByName, root.get(), "Wall", nullptr, {"Basic Wall:Generic:1002"}},
        {FirstByName, root.get(), "inner wall", nullptr, {}},
        {FirstByName, root.get(), "geometry", nullptr, {}},
        {FirstByName, skipped, "", nullptr, {}},
        {FirstByName, nullptr, "", nullptr, {}},
        {AllByClass, root.get(), "", "Geode", {"outer wall 12", "Door [1234]", "Basic Wall:Generic:1002"}},
        {AllByClass, root.get(), "", nullptr, everyNode},
        {AllByClass, root.get(), "", "", {}},
        {AllByClass, root.get(), "", "Geometry", {}},
        {AllByClass, skipped, "", nullptr, {}},
        {AllByClass, nullptr, "", nullptr, {}},
        {FirstByClass, root.get(), "", "Geode", {"outer wall 12"}},
        {FirstByClass, root.get(), "", "MatrixTransform", {"model wall"}},
        {FirstByClass, root.get(), "", "Group", {"floor 1"}},
        {FirstByClass, root.get(), "", nullptr, {"floor 1"}},
        {FirstByClass, root.get(), "", "Geometry", {}},
        {FirstByClass, nullptr, "", "Geode", {}},
    };
    for (const auto& c : cases) {
        // Names the failing row, since the table entries carry no index of their own.
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " name '" << c.name << "' class "
                                        << (c.className ? c.className : "null"));
        Names got;
        switch (c.kind) {
        case AllByName: got = namesOf(findNodesByName(c.group, c.name, c.className)); break;
        case FirstByName: got = nameOf(findNodeByName(c.group, c.name, c.className)); break;
        case AllByClass: got = namesOf(findNodesByClassName(c.group, c.className)); break;
        case FirstByClass: got = nameOf(findNodeByClassName(c.group, c.className)); break;
        }
        EXPECT_EQ(got, c.expected);
    }
}

// Both overloads keep what the list already held and add new finds at its end in search order.
TEST_F(FindNodesTest, OverloadsAppendToTheGivenList)
{
    osg::ref_ptr<osg::Node> earlier = named<osg::Node>("earlier");
    std::vector<osg::Node*> found{earlier.get()};
    findNodesByName(found, root.get(), "Door");
    findNodesByClassName(found, root.get(), "MatrixTransform");
    EXPECT_EQ(namesOf(found), (Names{"earlier", "Door [1234]", "model wall"}));
}

TEST_F(FindNodesTest, SkipsTakeEffectAndEndWithTheirNode)
{
    // Removing the entry makes the skipped subtree searchable again.
    g_skips.erase(skipped);
    EXPECT_EQ(nameOf(findNodeByName(root.get(), "inner")), Names{"inner wall"});

    osg::Node* door = findNodeByName(root.get(), "Door");
    // Skipping the door itself hides it from a search that found it a line earlier; the set then
    // holds just this one entry, and inserting null leaves its size unchanged.
    g_skips.insert(door);
    EXPECT_EQ(findNodeByName(root.get(), "Door"), nullptr);
    EXPECT_EQ(g_skips.count(door), 1u);
    EXPECT_EQ(g_skips.size(), 1u);
    g_skips.insert(nullptr);
    EXPECT_EQ(g_skips.size(), 1u);
}

using InPlaceGroup = skyvue::test::InPlaceNode<osg::Group>;

TEST_F(FindNodesTest, FreedNodeDoesNotMakeANewNodeAtItsAddressSkipped)
{
    // Building both nodes in the same local buffer forces the second to reuse the first one's
    // address, which the ASSERT checks before anything relies on it.
    alignas(InPlaceGroup) unsigned char storage[sizeof(InPlaceGroup)];
    InPlaceGroup* first = new (storage) InPlaceGroup;
    first->setName("reused");
    root->addChild(first);
    g_skips.insert(first);
    EXPECT_EQ(findNodeByName(root.get(), "reused"), nullptr);
    root->removeChild(first);  // the last reference: the node is destroyed

    InPlaceGroup* second = new (storage) InPlaceGroup;
    ASSERT_EQ(static_cast<void*>(second), static_cast<void*>(first));
    second->setName("reused");
    root->addChild(second);
    // The first node's entry must be gone once it was destroyed, or the unrelated node now at that
    // address would be hidden from searches.
    EXPECT_FALSE(g_skips.contains(second));
    EXPECT_EQ(findNodeByName(root.get(), "reused"), second);
    // Detaching here destroys the second node while its buffer is still in scope.
    root->removeChild(second);
}

}  // namespace
