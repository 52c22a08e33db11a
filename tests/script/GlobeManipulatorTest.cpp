// The globe's manipulator over a globe drawn in a real window: the ground it reads is the terrain
// as drawn, its wheel steps stop above it, and the near plane lets the ground below the eye be
// drawn however close it is.
#include "engine/BimRegistration.h"
#include "pluginearth/GlobeManipulator.h"
#include "pluginearth/GlobeNearPlane.h"
#include "support/GlobeTileSet.h"
#include "support/RenderWindow.h"
#include "support/TestEnv.h"
#include "support/TestTime.h"
#include "support/ViewerWindow.h"

#include <osgDB/DatabasePager>
#include <osgDB/ReadFile>
#include <osgViewer/Viewer>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>

using pluginearth::ViewPoint;
using skyvue::test::globe::kLandHeight;

namespace {

// Flat land kLandHeight metres high east of the prime meridian, sea at 0 west of it.
class DrawnGlobe : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(bimRegistrations().empty());
        const std::string dir = skyvue::test::makeTempDir("globe-manipulator");
        skyvue::test::globe::TileSetLayout layout;
        layout.everywhere = 2;
        layout.deepest = 2;
        layout.hills = 0.0f;
        ASSERT_TRUE(skyvue::test::globe::writeFixtureTileSet(dir + "/tiles", layout));
        std::ofstream(dir + "/world.earth") << skyvue::test::globe::fixtureEarthFile(dir + "/tiles");
        osg::ref_ptr<osg::Node> node = osgDB::readNodeFile(dir + "/world.earth");
        mapNode = dynamic_cast<osgEarth::MapNode*>(node.get());
        ASSERT_TRUE(mapNode.valid());
        ASSERT_TRUE(window.valid());
        ASSERT_TRUE(skyvue::test::attachViewer(viewer, window));
        osg::Camera* camera = viewer.getCamera();
        camera->setClearColor(osg::Vec4(1, 1, 1, 1));
        camera->setProjectionMatrixAsPerspective(30.0, 1.0, 1.0, 1000.0);
        capture = skyvue::test::FrameCapture::attach(viewer);
        viewer.setSceneData(mapNode.get());
        manipulator = new GlobeManipulator;
        manipulator->setMapNode(mapNode.get());
        viewer.setCameraManipulator(manipulator.get(), false);
    }

    // Frames until the condition holds (the pager builds the tiles on its threads), at most a
    // minute of them (times the build's factor).
    bool frameUntil(const std::function<bool()>& condition)
    {
        const auto end = std::chrono::steady_clock::now() + skyvue::test::scaledLimit(std::chrono::seconds(60));
        while (std::chrono::steady_clock::now() < end) {
            viewer.frame();
            if (condition())
                return true;
        }
        return false;
    }
    // Frames until the ground under a place is drawn at its height.
    bool groundDrawn(double longitude, double latitude, double ground)
    {
        const osg::Vec3d above = pluginearth::worldOf(longitude, latitude, 5000.0, shape());
        return frameUntil([&] { return std::abs(manipulator->groundHeightAt(above) - ground) < 0.5; });
    }

    const osg::EllipsoidModel& shape() const { return *mapNode->getMapSRS()->getEllipsoid(); }
    // The eye's height above the ellipsoid.
    double eyeHeight() const
    {
        return pluginearth::geographicOf(pluginearth::cameraPoseOf(manipulator->getViewPoint(), shape()).eye, shape()).z();
    }
    osg::Vec4ub centre() const { return capture->pixel(48, 48); }

    skyvue::test::RenderWindow window{96, 96};
    osgViewer::Viewer viewer;
    osg::ref_ptr<skyvue::test::FrameCapture> capture;
    osg::ref_ptr<osgEarth::MapNode> mapNode;
    osg::ref_ptr<GlobeManipulator> manipulator;
};

bool isLand(const osg::Vec4ub& pixel)
{
    return pixel.g() > 150 && pixel.r() < 60 && pixel.b() < 60;
}

bool isSea(const osg::Vec4ub& pixel)
{
    return pixel.b() > 150 && pixel.r() < 60 && pixel.g() < 60;
}

TEST_F(DrawnGlobe, GroundIsTheTerrainAsDrawn)
{
    manipulator->setViewPoint(ViewPoint{0.0, 10.0, 0.0, 0.0, -90.0, 2.0e7});
    // The drawn tiles are flat and cut below the curved ground between their posts (by some
    // kilometres on these); the ground read is at the posts' height all the same (away from the
    // coast, whose posts slope).
    struct Case {
        double longitude, latitude, ground;
    } cases[] = {{5.0, 10.0, kLandHeight}, {7.7, 14.3, kLandHeight}, {-5.0, 10.0, 0.0}, {-6.4, 6.1, 0.0},
                 // On the edges and corners of tiles, where neighbours meet (and may leave cracks).
                 {45.0, 10.0, kLandHeight}, {11.25, 0.0, kLandHeight}, {90.0, 0.0, kLandHeight},
                 {-90.0, 45.0, 0.0}, {33.75, 22.5, kLandHeight}};
    for (const Case& c : cases) {
        EXPECT_TRUE(groundDrawn(c.longitude, c.latitude, c.ground)) << c.longitude << "," << c.latitude;
        const osg::Vec3d above = pluginearth::worldOf(c.longitude, c.latitude, 5000.0, shape());
        EXPECT_NEAR(manipulator->eyeHeightAt(above), 5000.0 - c.ground, 0.5) << c.longitude << "," << c.latitude;
    }
    // Without a map, the ground is the ellipsoid.
    manipulator->setMapNode(nullptr);
    EXPECT_EQ(manipulator->groundHeightAt(pluginearth::worldOf(5.0, 10.0, 5000.0, shape())), 0.0);
}

// Wheel steps towards the ground, with frames between them as a user's scrolling has: over the
// land (whose view point lies under it) and over the sea, straight down and at a slant. The eye
// never goes below the least height above the ground, and the ground below it is drawn.
TEST_F(DrawnGlobe, WheelStepsStopAboveTheGroundAndItStaysDrawn)
{
    viewer.getCamera()->setClampProjectionMatrixCallback(new GlobeNearPlane(viewer.getCamera(), manipulator.get()));
    const pluginearth::GlobeSettings settings;
    // Over posts of the finest tiles, where the drawn ground is at its height: a near plane
    // where OpenSceneGraph puts it (some kilometres away, for the horizon's tiles) would cut it.
    struct Case {
        ViewPoint view;
        double ground;
    } cases[] = {
        {{5.625, 11.25, 0.0, 0.0, -90.0, 30000.0}, kLandHeight},
        {{5.625, 11.25, kLandHeight, 40.0, -35.0, 30000.0}, kLandHeight},
        {{-5.625, 11.25, 0.0, 0.0, -90.0, 30000.0}, 0.0},
    };
    for (const Case& c : cases) {
        const std::string what = pluginearth::formatViewPoint(c.view);
        manipulator->setViewPoint(c.view);
        ASSERT_TRUE(groundDrawn(c.view.longitude, c.view.latitude, c.ground)) << what;
        int made = 0;
        for (int step = 0; step < 100; ++step) {
            made += manipulator->zoom(1.0) ? 1 : 0;
            viewer.frame();
            ASSERT_GE(eyeHeight() - c.ground, settings.minEyeHeight - 0.01) << what << " after step " << step;
        }
        EXPECT_LT(made, 100) << what << ": the ground stopped the steps";
        // Each step takes a fifth of the height above the ground at most.
        EXPECT_LT(eyeHeight() - c.ground, settings.minEyeHeight / (1.0 - settings.wheelStep) + 0.01) << what;
        EXPECT_TRUE(frameUntil([&] { return c.ground > 0.0 ? isLand(centre()) : isSea(centre()); }))
            << what << ": the ground below is drawn, got " << int(centre().r()) << "," << int(centre().g()) << ","
            << int(centre().b());
        // And back up again, step by step.
        const double low = eyeHeight();
        EXPECT_TRUE(manipulator->zoom(-1.0)) << what;
        EXPECT_GT(eyeHeight(), low) << what;
    }
}

// The mouse moves the ground on screen, wherever the view point given lay: a turn keeps the ground
// looked at in the middle of the window, and the wheel comes closer to it, which the view point
// then names (the eye moves along the line of sight, so the point is the same).
TEST_F(DrawnGlobe, MovesTurnAboutAndComeCloserToTheGroundLookedAt)
{
    // Under the land, over it, under the sea; slanted, so a pivot off the ground would swing the
    // ground looked at aside.
    struct Case {
        ViewPoint view;
        double ground;
    } cases[] = {
        {{5.625, 11.25, 0.0, 30.0, -60.0, 30000.0}, kLandHeight},
        {{5.625, 11.25, 6000.0, -40.0, -50.0, 30000.0}, kLandHeight},
        {{-5.625, 11.25, -3000.0, 0.0, -70.0, 30000.0}, 0.0},
    };
    for (const Case& c : cases) {
        const std::string what = pluginearth::formatViewPoint(c.view);
        manipulator->setViewPoint(c.view);
        const auto lookedAt = [&] { return manipulator->viewPointOfCamera(manipulator->getMatrix()); };
        ASSERT_TRUE(frameUntil([&] { return std::abs(lookedAt().height - c.ground) < 0.5; })) << what;
        const ViewPoint ground = lookedAt();
        const osg::Vec3d spot = pluginearth::worldOf(ground.longitude, ground.latitude, ground.height, shape());
        const auto distance = [&](const ViewPoint& v) {
            return (pluginearth::worldOf(v.longitude, v.latitude, v.height, shape()) - spot).length();
        };

        ASSERT_TRUE(manipulator->turn(0.25, 0.1)) << what;
        const ViewPoint turned = lookedAt();
        EXPECT_LT(distance(turned), 0.5) << what << " turned: " << pluginearth::formatViewPoint(turned);
        EXPECT_NEAR(std::remainder(turned.heading - ground.heading, 360.0), -0.25 * 90.0, 0.01) << what;
        EXPECT_NEAR(turned.pitch - ground.pitch, 0.1 * 90.0, 0.01) << what;

        // A step comes a part of the eye's height above the ground closer, along the line of sight.
        const double step = pluginearth::GlobeSettings().wheelStep * (eyeHeight() - c.ground);
        ASSERT_TRUE(manipulator->zoom(1.0)) << what;
        const ViewPoint closer = manipulator->getViewPoint();
        EXPECT_NEAR(closer.height, c.ground, 0.5) << what << " closer: " << pluginearth::formatViewPoint(closer);
        EXPECT_LT(distance(closer), 0.5) << what << " closer: " << pluginearth::formatViewPoint(closer);
        EXPECT_NEAR(closer.range, turned.range - step, 0.5) << what << " closer: " << pluginearth::formatViewPoint(closer);
    }
}

// Hundreds of wheel steps away from the globe stop at the ceiling, with the globe still drawn
// in the middle of the window; steps back bring the eye down to the ground again. A home far out
// in space, or a view or camera that is no number, leave the eye where the globe can show it.
TEST_F(DrawnGlobe, TheEyeStaysWithinTheCeiling)
{
    const pluginearth::GlobeSettings settings;
    const ViewPoint start{5.625, 11.25, 0.0, 0.0, -90.0, 30000.0};
    manipulator->setViewPoint(start);
    ASSERT_TRUE(groundDrawn(start.longitude, start.latitude, kLandHeight));
    for (int step = 0; step < 500; ++step)
        manipulator->zoom(-1.0);
    const ViewPoint far = manipulator->getViewPoint();
    EXPECT_EQ(far.range, settings.maxRange) << pluginearth::formatViewPoint(far);
    EXPECT_FALSE(manipulator->zoom(-1.0)) << "a step beyond the ceiling";
    EXPECT_TRUE(frameUntil([&] { return isLand(centre()) && capture->pixel(2, 2) == osg::Vec4ub(255, 255, 255, 255); }))
        << "the globe is drawn small in the middle, got " << int(centre().r()) << "," << int(centre().g()) << ","
        << int(centre().b());

    for (int step = 0; step < 100; ++step) {
        manipulator->zoom(1.0);
        viewer.frame();
    }
    EXPECT_LT(eyeHeight() - kLandHeight, settings.minEyeHeight / (1.0 - settings.wheelStep) + 0.01)
        << pluginearth::formatViewPoint(manipulator->getViewPoint());
    EXPECT_NEAR(manipulator->getViewPoint().longitude, start.longitude, 1e-9);

    // Home a billion kilometres out: the eye comes in along the same line to the ceiling.
    const osg::Vec3d away = pluginearth::worldOf(10.0, 5.0, 1e12, shape());
    manipulator->setHomePosition(away, osg::Vec3d(), osg::Vec3d(0, 0, 1), false);
    manipulator->home(0.0);
    const ViewPoint home = manipulator->getViewPoint();
    EXPECT_TRUE(pluginearth::isShowable(home, settings.maxRange)) << pluginearth::formatViewPoint(home);
    EXPECT_NEAR(home.longitude, 10.0, 1e-6);
    EXPECT_TRUE(frameUntil([&] { return isLand(centre()); })) << "the globe is drawn from home";

    const double nan = std::nan("");
    manipulator->setViewPoint(ViewPoint{nan, nan, nan, nan, nan, nan});
    EXPECT_EQ(pluginearth::formatViewPoint(manipulator->getViewPoint()), pluginearth::formatViewPoint(home));
    osg::Matrixd broken;
    broken(3, 0) = nan;
    manipulator->setByMatrix(broken);
    EXPECT_EQ(pluginearth::formatViewPoint(manipulator->getViewPoint()), pluginearth::formatViewPoint(home));
    EXPECT_TRUE(manipulator->zoom(1.0));
    EXPECT_LT(manipulator->getViewPoint().range, home.range);
}

}  // namespace
