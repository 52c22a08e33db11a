#include "PickingView.h"

#include "kits/buoyAlertCallBack.h"

#include <osgEarth/Annotation/PlaceNode>

#include <gtest/gtest.h>

#include <OpenThreads/Thread>

#include <algorithm>

using osgEarth::Annotation::PlaceNode;
using picking_test::PickingView;

TEST(BuoyAlert, PlaceNodeIconAlternatesItsOpacity)
{
    PickingView view;
    ASSERT_TRUE(view.valid());
    osg::ref_ptr<osgEarth::MapNode> mapNode = new osgEarth::MapNode();
    osg::ref_ptr<osg::Image> icon = new osg::Image();
    icon->allocateImage(32, 32, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    std::fill(icon->data(), icon->data() + icon->getTotalSizeInBytes(), 255);
    const osg::Vec3d where(121.5, 31.2, 0.0);
    osg::ref_ptr<PlaceNode> place = new PlaceNode(mapNode.get(), where, icon.get(), "buoy");
    mapNode->addChild(place.get());
    view.setScene(mapNode.get());
    osg::Vec3d world;
    mapNode->getMapSRS()->transformToWorld(where, world);
    osg::Vec3d up = world;
    up.normalize();
    view.lookAt(world + up * 1000.0, world, osg::Vec3d(0, 0, 1), 100.0);

    view.frame();
    const int full = view.pixelAt(world).r();
    EXPECT_GT(full, 240) << "an opaque white icon";

    place->addUpdateCallback(new buoyAlertCallBack());
    // Opacity over time, as drawn: dimmed after half a second, then full, and so on. Each
    // change happens in an update and shows in the frame drawn after it, so the order holds
    // however slowly frames come; the full level drawn before the callback starts the list.
    std::vector<int> levels{1};
    view.framesUntil([&] {
        const int r = view.pixelAt(world).r();
        const int level = r > 200 ? 1 : (r > 50 && r < 110 ? 0 : -1);  // 1.0 or 0.3 of white
        if (levels.back() != level)
            levels.push_back(level);
        return levels.size() >= 4;
    }, 20.0);
    EXPECT_EQ(levels, (std::vector<int>{1, 0, 1, 0}));
}

TEST(BuoyAlert, ActsOnlyOnPlaceNodes)
{
    osg::ref_ptr<osgEarth::MapNode> mapNode = new osgEarth::MapNode();
    osg::ref_ptr<PlaceNode> place = new PlaceNode(mapNode.get(), {0, 0, 0}, nullptr);
    osg::ref_ptr<osg::Group> notAPlace = new osg::Group();
    osg::ref_ptr<buoyAlertCallBack> callback = new buoyAlertCallBack(3);

    // Half a second on, the first change dims the icon.
    OpenThreads::Thread::microSleep(600000);
    (*callback)(place.get(), nullptr);
    EXPECT_FLOAT_EQ(place->getImageTranspareny(), 0.3f);
    // The next change falls on a node that is no place node, and then on none: both are left
    // alone, and the place keeps its opacity.
    OpenThreads::Thread::microSleep(600000);
    (*callback)(notAPlace.get(), nullptr);
    (*callback)(nullptr, nullptr);
    EXPECT_FLOAT_EQ(place->getImageTranspareny(), 0.3f);

    // A copy runs on its own clock, starting over.
    osg::ref_ptr<buoyAlertCallBack> copy = new buoyAlertCallBack(*callback);
    (*copy)(place.get(), nullptr);
    EXPECT_FLOAT_EQ(place->getImageTranspareny(), 0.3f) << "too early for the copy";
}
