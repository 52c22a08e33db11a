#include "kits/FPM.h"
#include "kits/KitsSettings.h"

#include "kitsview/FlyRig.h"

#include <gtest/gtest.h>

#include <cmath>

using kitsview::test::FlyRig;
using osgGA::GUIEventAdapter;

namespace {

constexpr double frameStep = 0.2;                     // units per reference frame at speed 1
const double arrowTurn = osg::PI / 540.0;         // radians per reference frame
const double pixelTurn = osg::PI / 5400.0;        // radians per pixel of mouse look

void expectNear(const osg::Vec3d& actual, const osg::Vec3d& expected, double tolerance = 1e-6)
{
    EXPECT_NEAR(actual.x(), expected.x(), tolerance) << "x";
    EXPECT_NEAR(actual.y(), expected.y(), tolerance) << "y";
    EXPECT_NEAR(actual.z(), expected.z(), tolerance) << "z";
}

// The look direction after turning from +y by yaw (positive to the right) and pitch (up).
osg::Vec3d turnedLook(double yaw, double pitch)
{
    return osg::Vec3d(std::sin(yaw) * std::cos(pitch), std::cos(yaw) * std::cos(pitch), std::sin(pitch));
}

struct KeyCase
{
    const char* name;
    std::vector<int> keys;
    osg::Vec3d eyePerFrame;   // eye movement per reference frame
    double yawPerFrame;       // radians, positive to the right
    double pitchPerFrame;     // radians, positive up
};

void PrintTo(const KeyCase& c, std::ostream* os)
{
    *os << c.name;
}

class FlyKeys : public ::testing::TestWithParam<KeyCase>
{
};

TEST_P(FlyKeys, HeldKeysMoveAndTurnEachFrame)
{
    const KeyCase& c = GetParam();
    FlyRig rig(new FPM);
    for (int key : c.keys)
        rig.keyDown(key);
    const int frames = 6;
    rig.frames(frames);
    expectNear(rig.eye(), c.eyePerFrame * frames);
    expectNear(rig.look(), turnedLook(c.yawPerFrame * frames, c.pitchPerFrame * frames));

    // Releasing every key stops it.
    for (int key : c.keys)
        rig.keyUp(key);
    const osg::Vec3d eye = rig.eye();
    const osg::Vec3d look = rig.look();
    rig.frames(10);
    expectNear(rig.eye(), eye);
    expectNear(rig.look(), look);
}

INSTANTIATE_TEST_SUITE_P(
    KeyTable, FlyKeys,
    ::testing::Values(
        KeyCase{"w", {'w'}, {0, frameStep, 0}, 0, 0},
        KeyCase{"W", {'W'}, {0, frameStep, 0}, 0, 0},
        KeyCase{"s", {'s'}, {0, -frameStep, 0}, 0, 0},
        KeyCase{"A", {'A'}, {-frameStep, 0, 0}, 0, 0},
        KeyCase{"d", {'d'}, {frameStep, 0, 0}, 0, 0},
        KeyCase{"z", {'z'}, {0, 0, frameStep}, 0, 0},
        KeyCase{"C", {'C'}, {0, 0, -frameStep}, 0, 0},
        KeyCase{"wAndS", {'w', 's'}, {0, 0, 0}, 0, 0},
        KeyCase{"wAndD", {'w', 'd'}, {frameStep, frameStep, 0}, 0, 0},
        KeyCase{"up", {GUIEventAdapter::KEY_Up}, {0, 0, 0}, 0, arrowTurn},
        KeyCase{"down", {GUIEventAdapter::KEY_Down}, {0, 0, 0}, 0, -arrowTurn},
        KeyCase{"upAndDown", {GUIEventAdapter::KEY_Up, GUIEventAdapter::KEY_Down}, {0, 0, 0}, 0, -arrowTurn},
        KeyCase{"left", {GUIEventAdapter::KEY_Left}, {0, 0, 0}, -arrowTurn, 0},
        KeyCase{"right", {GUIEventAdapter::KEY_Right}, {0, 0, 0}, arrowTurn, 0},
        KeyCase{"leftAndRight", {GUIEventAdapter::KEY_Left, GUIEventAdapter::KEY_Right}, {0, 0, 0}, arrowTurn, 0},
        KeyCase{"otherKey", {'q', GUIEventAdapter::KEY_Space}, {0, 0, 0}, 0, 0}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// Whatever the frame rate, one second of holding w moves the eye as far as 60 frames of
// the per-frame step would.
TEST(FlyThrough, MovementFollowsElapsedTimeNotFrameCount)
{
    for (double rate : {15.0, 30.0, 60.0, 144.0}) {
        FlyRig rig(new FPM);
        rig.frames(1);  // the clock starts at the first frame
        rig.keyDown('z');
        rig.keyDown(GUIEventAdapter::KEY_Right);
        rig.frames(int(rate), 1.0 / rate);
        const double referenceFrames = KitsSettings::flyReferenceRate;
        expectNear(rig.eye(), osg::Vec3d(0, 0, frameStep * referenceFrames), 1e-3);
        EXPECT_NEAR(std::atan2(rig.look().x(), rig.look().y()), arrowTurn * referenceFrames, 1e-4) << "rate " << rate;
    }
}

TEST(FlyThrough, LostKeyReleaseStopsDriftButRepeatedKeyDownsKeepMoving)
{
    FlyRig lost(new FPM);
    lost.keyDown('w');
    lost.frames(60 * 3);  // three seconds without a release or a repeat
    const double timeout = KitsSettings::flyHeldKeyTimeout;
    EXPECT_LE(lost.eye().y(), frameStep * 60.0 * timeout + 1e-6);
    const osg::Vec3d stopped = lost.eye();
    lost.frames(60);
    expectNear(lost.eye(), stopped);

    FlyRig held(new FPM);
    for (int second = 0; second < 3; ++second) {
        for (int repeat = 0; repeat < 30; ++repeat) {  // key-down repeats at 30 Hz
            held.keyDown('w');
            held.frames(2);
        }
    }
    EXPECT_NEAR(held.eye().y(), frameStep * 60.0 * 3, 1e-6);
}

TEST(FlyThrough, MouseButtonsFlyAndLostButtonReleaseIsNoticed)
{
    FlyRig rig(new FPM);
    rig.press(GUIEventAdapter::RIGHT_MOUSE_BUTTON);
    rig.frames(5);
    EXPECT_NEAR(rig.eye().y(), 5 * frameStep, 1e-6);
    rig.release(GUIEventAdapter::RIGHT_MOUSE_BUTTON);
    rig.press(GUIEventAdapter::LEFT_MOUSE_BUTTON);
    rig.frames(5);
    EXPECT_NEAR(rig.eye().y(), 0.0, 1e-6);

    // The left button's release got lost; the next pointer motion shows no button down.
    rig.queue()->getCurrentEventState()->setButtonMask(0);
    rig.moveTo(100, 100);
    rig.frames(5);
    EXPECT_NEAR(rig.eye().y(), 0.0, 1e-6);

    // Buttons do not repeat: a long hold keeps flying.
    rig.press(GUIEventAdapter::RIGHT_MOUSE_BUTTON);
    rig.frames(60 * 3);
    EXPECT_NEAR(rig.eye().y(), frameStep * 60 * 3, 1e-6);
}

TEST(FlyThrough, SwitchingManipulatorsForgetsHeldInputs)
{
    osg::ref_ptr<FPM> fpm = new FPM;
    FlyRig rig(fpm.get());
    rig.keyDown('w');
    rig.press(GUIEventAdapter::RIGHT_MOUSE_BUTTON);
    rig.frames(1);
    osg::ref_ptr<GUIEventAdapter> event = rig.queue()->createEvent();
    fpm->init(*event, *rig.viewer);
    const osg::Vec3d eye = rig.eye();
    rig.frames(10);
    expectNear(rig.eye(), eye);

    rig.keyDown('d');
    rig.frames(1);
    fpm->releaseAll();
    const osg::Vec3d released = rig.eye();
    rig.frames(10);
    expectNear(rig.eye(), released);
}

TEST(FlyThrough, WheelStepsSpeed)
{
    struct Step
    {
        double from;
        bool up;
        double to;
    };
    const Step steps[] = {
        {0.9, true, 1.0},    {1.0, true, 2.0},    {9.0, true, 10.0},   {10.0, true, 20.0},
        {95.0, true, 100.0}, {100.0, true, 100.0}, {0.1, true, 0.2},
        {1.0, false, 0.9},   {0.1, false, 0.1},   {10.0, false, 9.0},  {20.0, false, 10.0},
        {1.5, false, 0.5},   {100.0, false, 90.0},
    };
    for (const Step& s : steps)
        EXPECT_NEAR(FPM::wheelSpeed(s.from, s.up), s.to, 1e-9) << s.from << (s.up ? " up" : " down");

    // Through the view: the wheel's speed scales the movement; a middle click resets it.
    osg::ref_ptr<FPM> fpm = new FPM;
    FlyRig rig(fpm.get());
    for (int i = 0; i < 11; ++i)  // 1 .. 10 by ones, then 20, 30
        rig.scroll(true);
    rig.frames(1);
    EXPECT_NEAR(fpm->getSpeed(), 30.0, 1e-9);
    rig.keyDown('w');
    rig.frames(1);
    EXPECT_NEAR(rig.eye().y(), 30.0 * frameStep, 1e-6);
    rig.keyUp('w');
    rig.press(GUIEventAdapter::MIDDLE_MOUSE_BUTTON);
    rig.release(GUIEventAdapter::MIDDLE_MOUSE_BUTTON);
    rig.frames(1);
    EXPECT_DOUBLE_EQ(fpm->getSpeed(), 1.0);
}

TEST(FlyThrough, MouseLookTurnsByPointerOffsetAndRecentres)
{
    osg::ref_ptr<FPM> fpm = new FPM;
    FlyRig rig(fpm.get());
    const float cx = FlyRig::width / 2.0f, cy = FlyRig::height / 2.0f;

    // Off: the pointer does not turn the view; pressing the space bar changes nothing.
    rig.moveTo(cx + 50, cy);
    rig.keyDown(GUIEventAdapter::KEY_Space);
    rig.frames(1);
    EXPECT_FALSE(fpm->getMouseLook());
    expectNear(rig.look(), turnedLook(0, 0));

    rig.keyUp(GUIEventAdapter::KEY_Space);
    rig.frames(1);
    ASSERT_TRUE(fpm->getMouseLook());
    ASSERT_EQ(rig.viewer->warps.size(), 1u);
    EXPECT_EQ(rig.viewer->warps.back(), osg::Vec2(cx, cy));

    struct Offset
    {
        float dx, dy;
        double yaw, pitch;  // expected turn
    };
    const Offset offsets[] = {{3, 3, 0, 0}, {-3, -3, 0, 0}, {4, 0, 4 * pixelTurn, 0}, {0, 20, 0, 20 * pixelTurn}};
    for (const Offset& o : offsets) {
        const osg::Vec3d before = rig.look();
        const std::size_t warps = rig.viewer->warps.size();
        rig.moveTo(cx + o.dx, cy + o.dy);
        rig.frames(1);
        const double yaw = std::atan2(rig.look().x(), rig.look().y()) - std::atan2(before.x(), before.y());
        const double pitch = std::asin(rig.look().z()) - std::asin(before.z());
        EXPECT_NEAR(yaw, o.yaw, 1e-9) << o.dx << "," << o.dy;
        EXPECT_NEAR(pitch, o.pitch, 1e-9) << o.dx << "," << o.dy;
        EXPECT_EQ(rig.viewer->warps.size(), warps + (o.yaw != 0 || o.pitch != 0 ? 1 : 0));
    }

    rig.keyDown(GUIEventAdapter::KEY_Space);
    rig.keyUp(GUIEventAdapter::KEY_Space);
    rig.frames(1);
    EXPECT_FALSE(fpm->getMouseLook());
}

}  // namespace

#include "kits/FPMExt.h"

#include <osgEarth/SpatialReference>

namespace {

// An eye 200 m above Beijing looking north, level with the local horizon.
struct GlobeEye
{
    GlobeEye()
    {
        osg::ref_ptr<osgEarth::SpatialReference> srs = osgEarth::SpatialReference::create("wgs84");
        srs->transformToWorld(osg::Vec3d(116.39, 39.9, 200.0), eye);
        osg::Matrixd localToWorld;
        srs->getEllipsoid()->computeLocalToWorldTransformFromXYZ(eye.x(), eye.y(), eye.z(), localToWorld);
        east = osg::Matrixd::transform3x3(osg::Vec3d(1, 0, 0), localToWorld);
        north = osg::Matrixd::transform3x3(osg::Vec3d(0, 1, 0), localToWorld);
        up = osg::Matrixd::transform3x3(osg::Vec3d(0, 0, 1), localToWorld);
        east.normalize();
        north.normalize();
        up.normalize();
    }
    osg::Vec3d eye, east, north, up;
};

TEST(FlyThroughGlobe, TurnsKeepTheEyesLocalUp)
{
    const GlobeEye g;
    osg::ref_ptr<osgEarth::MapNode> mapNode = new osgEarth::MapNode;

    struct Turn
    {
        int key;
        double yaw, pitch;  // expected after one second, radians (yaw to the east, pitch up)
    };
    const double second = arrowTurn * 60;
    const Turn turns[] = {{GUIEventAdapter::KEY_Left, -second, 0},
                          {GUIEventAdapter::KEY_Right, second, 0},
                          {GUIEventAdapter::KEY_Up, 0, second}};
    for (const Turn& t : turns) {
        FlyRig rig(new FPMExt(mapNode.get()), g.eye, g.north, g.up);
        rig.frames(1);
        rig.keyDown(t.key);
        rig.frames(60);
        const osg::Vec3d look = rig.look();
        EXPECT_NEAR(std::asin(look * g.up), t.pitch, 1e-5) << t.key;
        EXPECT_NEAR(std::atan2(look * g.east, look * g.north), t.yaw, 1e-5) << t.key;
        // The view's own up stays in the plane of the local up and the look direction.
        EXPECT_NEAR((rig.up() ^ look) * g.up, 0.0, 1e-6) << t.key;
    }

    // The plain fly-through turns about the world's z axis instead, which is not the local
    // up away from the poles: the same yaw tilts the horizon.
    FlyRig plain(new FPM, g.eye, g.north, g.up);
    plain.frames(1);
    plain.keyDown(GUIEventAdapter::KEY_Right);
    plain.frames(60);
    EXPECT_GT(std::abs(plain.look() * g.up), 1e-3);
}

TEST(FlyThroughGlobe, WithoutItsMapNodeTurnsLikeThePlainFlyThrough)
{
    const GlobeEye g;
    osg::ref_ptr<osgEarth::MapNode> mapNode = new osgEarth::MapNode;
    FlyRig ext(new FPMExt(mapNode.get()), g.eye, g.north, g.up);
    FlyRig plain(new FPM, g.eye, g.north, g.up);
    mapNode = nullptr;
    for (FlyRig* rig : {&ext, &plain}) {
        rig->frames(1);
        rig->keyDown(GUIEventAdapter::KEY_Right);
        rig->keyDown(GUIEventAdapter::KEY_Up);
        rig->keyDown('w');
        rig->frames(30);
    }
    expectNear(ext.look(), plain.look(), 1e-9);
    expectNear(ext.eye(), plain.eye(), 1e-6);
}

}  // namespace
