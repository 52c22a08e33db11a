#include "PickingView.h"

#include "kits/PickBimArchitectureHandler.h"
#include "kits/PickScanInfoHandler.h"
#include "support/ModelFixtures.h"

#include <osgEarth/MapNode>

#include <gtest/gtest.h>

#include <osg/Timer>
#include <osg/observer_ptr>

using BelnorKits::PickBimArchitectureHandler;
using BelnorKits::PickScanInfoHandler;
using picking_test::PickingView;
using skyvue::test::Element;

namespace {


// Element places in the x-z plane the view looks at.
const osg::Vec3 kDoor(-5, 0, 0);
const osg::Vec3 kWall(0, 0, 0);
const osg::Vec3 kGlass(5, -2, 0);     // a part without an id, in front of...
const osg::Vec3 kGlassWall(5, 2, 0);  // ...an element behind it
const osg::Vec3 kNoIds(0, 0, 5);      // only parts without an id for the pick handler
const osg::Vec3 kEmpty(-5, 0, 5);

osg::ref_ptr<osg::Group> makeBuilding(const std::string& doorName = "Door [1234]")
{
    const osg::Vec3 size(2, 2, 2);
    return skyvue::test::makeElementGroup({
        {doorName, kDoor, size, {0.2f, 0.8f, 0.2f, 1.f}},
        {"Basic Wall:Generic:31", kWall, size, {0.2f, 0.2f, 0.9f, 1.f}},
        {"Glass panel", kGlass, size, {0.6f, 0.6f, 0.6f, 1.f}},
        {"Wall [77]", kGlassWall, size, {0.9f, 0.6f, 0.1f, 1.f}},
        {"Level 1:5", kNoIds, size, {0.5f, 0.3f, 0.7f, 1.f}},
    });
}

class Recorder : public PickBimArchitectureHandler::CallBack
{
public:
    bool onPick(int id) override
    {
        ids.push_back(id);
        return true;
    }
    std::vector<int> ids;
};

class ElementPick : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(view.valid());
        model = makeBuilding();
        view.setScene(model.get());
        handler = new PickBimArchitectureHandler();
        view.viewer().addEventHandler(handler.get());
        recorder = new Recorder();
        handler->addCallBack(recorder.get());
        view.frame();
    }

    bool tinted(const osg::Vec3& where) { return picking_test::isTint(view.pixelAt(where)); }

    // Frames until the element has switched between tinted and plain the given number of times
    // (or the time is up): whether it showed tinted and plain frames, and when it switched.
    struct Blink {
        bool sawTint = false, sawPlain = false;
        std::vector<double> switchTimes;
        int switches() const { return static_cast<int>(switchTimes.size()); }
    };
    Blink watch(const osg::Vec3& where, double seconds, int untilSwitches = -1)
    {
        Blink b;
        bool last = tinted(where);
        osg::Timer clock;
        clock.setStartTick();
        // The seconds are the system's bound, not the test's: no build's factor scales them.
        while (clock.time_s() < seconds) {
            view.frame();
            const bool now = tinted(where);
            (now ? b.sawTint : b.sawPlain) = true;
            if (now != last)
                b.switchTimes.push_back(clock.time_s());
            last = now;
            if (untilSwitches >= 0 && b.switches() >= untilSwitches)
                break;
        }
        return b;
    }

    PickingView view;
    osg::ref_ptr<osg::Group> model;
    osg::ref_ptr<PickBimArchitectureHandler> handler;
    osg::ref_ptr<Recorder> recorder;
};

osg::Node* findChild(osg::Group* group, const std::string& name)
{
    for (unsigned int i = 0; i < group->getNumChildren(); ++i)
        if (group->getChild(i)->getName() == name)
            return group->getChild(i);
    return nullptr;
}

}  // namespace

TEST_F(ElementPick, ClickOnElementReportsItsIdAndBlinksIt)
{
    EXPECT_FALSE(tinted(kDoor));
    view.click(kDoor);
    EXPECT_EQ(recorder->ids, std::vector<int>{1234});
    EXPECT_EQ(handler->getSelected().get(), findChild(model.get(), "Door [1234]"));

    const Blink b = watch(kDoor, 15.0, 3);
    EXPECT_TRUE(b.sawTint);
    EXPECT_TRUE(b.sawPlain);
    ASSERT_GE(b.switches(), 3);
    // At most one switch per half second. A slow frame (the tint's shader compiling) can delay
    // when a switch is seen, so count from the start of watching.
    EXPECT_GE(b.switchTimes.back(), 0.5 * (b.switches() - 1));
    EXPECT_FALSE(tinted(kWall)) << "only the picked element blinks";
}

TEST_F(ElementPick, HitsAreTriedFromTheNearestUntilOneCarriesAnId)
{
    view.click(kGlass);
    EXPECT_EQ(recorder->ids, std::vector<int>{77});
    EXPECT_EQ(handler->getSelected()->getName(), "Wall [77]");

    view.click(kWall);
    EXPECT_EQ(recorder->ids, (std::vector<int>{77, 31}));
    EXPECT_EQ(handler->getSelected()->getName(), "Basic Wall:Generic:31");
}

TEST_F(ElementPick, ClicksThatMeetNoElementChangeNoSelection)
{
    view.click(kDoor);
    ASSERT_TRUE(handler->getSelected().valid());
    handler->getPickRoot()->setNodeMask(0xffffffff);

    // Empty space: nothing at all changes.
    view.click(kEmpty);
    EXPECT_EQ(handler->getPickRoot()->getNodeMask(), 0xffffffffu);
    EXPECT_EQ(handler->getSelected()->getName(), "Door [1234]");

    // Only parts without an id: the pick root is hidden, the selection stays.
    view.click(kNoIds);
    EXPECT_EQ(handler->getPickRoot()->getNodeMask(), 0u);
    EXPECT_EQ(handler->getSelected()->getName(), "Door [1234]");
    EXPECT_EQ(recorder->ids, std::vector<int>{1234});

    // Other buttons do not pick.
    view.click(kWall, osgGA::GUIEventAdapter::RIGHT_MOUSE_BUTTON);
    EXPECT_EQ(recorder->ids, std::vector<int>{1234});

    // A text query shows the pick root again and reaches the callbacks.
    handler->queryArchitectureAttribute("info", 9);
    EXPECT_EQ(handler->getPickRoot()->getNodeMask(), 0xffffffffu);
}

TEST_F(ElementPick, PickingTheBlinkingElementAgainClearsItsTint)
{
    view.click(kDoor);
    ASSERT_TRUE(watch(kDoor, 10.0, 2).sawTint);
    view.click(kDoor);
    EXPECT_EQ(recorder->ids, (std::vector<int>{1234, 1234}));
    EXPECT_FALSE(handler->getSelected().valid());
    const Blink b = watch(kDoor, 1.2);
    EXPECT_FALSE(b.sawTint);
}

TEST_F(ElementPick, PickAfterTheModelWasReplaced)
{
    view.click(kDoor);
    view.framesFor(0.7);
    osg::observer_ptr<osg::Node> oldDoor = handler->getSelected().get();
    ASSERT_TRUE(oldDoor.valid());

    // A new model takes the old one's place; nothing holds the old one any more.
    osg::ref_ptr<osg::Group> replacement = makeBuilding("Door [555]");
    view.setScene(replacement.get());
    model = nullptr;
    view.frame();
    EXPECT_FALSE(oldDoor.valid()) << "the old model was freed";
    EXPECT_FALSE(handler->getSelected().valid());

    view.click(kDoor);
    EXPECT_EQ(recorder->ids, (std::vector<int>{1234, 555}));
    EXPECT_EQ(handler->getSelected().get(), findChild(replacement.get(), "Door [555]"));
    EXPECT_TRUE(watch(kDoor, 10.0, 2).sawTint);

    // Clearing the scene while an element blinks, then resetting, touches nothing freed.
    view.setScene(new osg::Group());
    replacement = nullptr;
    view.frame();
    handler->resetPick();
    view.click(kDoor);
    EXPECT_EQ(recorder->ids.size(), 2u);
}

TEST_F(ElementPick, CallbacksAreHeldByTheHandler)
{
    osg::observer_ptr<Recorder> watched;
    {
        osg::ref_ptr<Recorder> second = new Recorder();
        watched = second.get();
        handler->addCallBack(second.get());
        handler->addCallBack(second.get());  // twice: called twice
        handler->addCallBack(nullptr);
    }
    ASSERT_TRUE(watched.valid()) << "the handler keeps its callbacks alive";

    view.click(kWall);
    EXPECT_EQ(watched->ids, (std::vector<int>{31, 31}));
    EXPECT_EQ(recorder->ids, std::vector<int>{31});

    handler->queryArchitectureAttribute(42);
    EXPECT_EQ(watched->ids, (std::vector<int>{31, 31, 42, 42}));

    // Removing drops every registration, releases it and clears the selection.
    handler->removeCallBack(watched.get());
    EXPECT_FALSE(watched.valid());
    EXPECT_FALSE(handler->getSelected().valid());
    EXPECT_FALSE(watch(kWall, 1.2).sawTint);
}

TEST_F(ElementPick, AllHandlersBlinkOnOneClock)
{
    view.click(kDoor);
    view.framesFor(3.0);
    view.viewer().removeEventHandler(handler.get());
    handler->resetPick();

    // A handler made now blinks at once, not only once it is as old as the first one's phase.
    osg::ref_ptr<PickBimArchitectureHandler> later = new PickBimArchitectureHandler();
    later->addCallBack(recorder.get());
    view.viewer().addEventHandler(later.get());
    view.click(kWall);
    EXPECT_EQ(recorder->ids, (std::vector<int>{1234, 31}));
    EXPECT_TRUE(watch(kWall, 2.0, 1).sawTint) << "within a blink period, not after 3 s";
    EXPECT_FALSE(tinted(kDoor));
}

namespace {

class PointRecorder : public PickScanInfoHandler::pickCallBack
{
public:
    void onScanInfo(osg::Node* node, osg::Vec3d& point) override
    {
        nodes.push_back(node ? node->getName() : std::string("(null)"));
        points.push_back(point);
    }
    std::vector<std::string> nodes;
    std::vector<osg::Vec3d> points;
};

}  // namespace

TEST(PointPick, ClickOnTheGlobeGivesTheGeographicPoint)
{
    PickingView view;
    ASSERT_TRUE(view.valid());
    osg::ref_ptr<osgEarth::MapNode> mapNode = new osgEarth::MapNode();
    const osgEarth::SpatialReference* srs = mapNode->getMapSRS();
    osg::Vec3d place;
    srs->transformToWorld(osg::Vec3d(10.0, 20.0, 0.0), place);
    mapNode->addChild(skyvue::test::makeElementGroup({{"Buoy", place, {20, 20, 20}, {1, 1, 1, 1}}}));
    view.setScene(mapNode.get());
    osg::Vec3d up = place;
    up.normalize();
    view.lookAt(place + up * 1000.0, place, osg::Vec3d(0, 0, 1), 50.0);

    osg::ref_ptr<PickScanInfoHandler> handler = new PickScanInfoHandler();
    osg::ref_ptr<PointRecorder> recorder = new PointRecorder();
    handler->addCallBack(recorder.get());
    handler->addCallBack(nullptr);
    view.viewer().addEventHandler(handler.get());
    view.frame();

    view.click(place);
    EXPECT_TRUE(recorder->points.empty()) << "no reference, no callback";

    handler->setSRS(srs);
    view.click(place, osgGA::GUIEventAdapter::RIGHT_MOUSE_BUTTON);
    view.click(place + osg::Vec3d(1, 1, 1) * 40.0);  // beside the buoy: nothing is hit
    view.click(place, osgGA::GUIEventAdapter::LEFT_MOUSE_BUTTON);
    ASSERT_EQ(recorder->points.size(), 2u);
    EXPECT_EQ(recorder->nodes, (std::vector<std::string>{"Buoy", "Buoy"}));
    for (const osg::Vec3d& p : recorder->points) {
        EXPECT_NEAR(p.x(), 10.0, 1e-3);
        EXPECT_NEAR(p.y(), 20.0, 1e-3);
        EXPECT_NEAR(p.z(), 0.0, 20.0) << "on the buoy's top, about 10 m up";
    }
}
