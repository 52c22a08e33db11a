// The view point maths of the globe library: texts, the camera a view point gives, and the view
// point a camera gives back.
#include "pluginearth/PluginEarthSettings.h"
#include "pluginearth/ViewPoint.h"
#include "support/TestEnv.h"

#include <osg/Quat>

#include <gtest/gtest.h>

#include <cmath>

using namespace pluginearth;

namespace {

const osg::EllipsoidModel& wgs84()
{
    static osg::ref_ptr<osg::EllipsoidModel> shape = new osg::EllipsoidModel;
    return *shape;
}

// A direction in the east-north-up frame of a place.
osg::Vec3d localOf(const osg::Vec3d& direction, double longitude, double latitude)
{
    osg::Matrixd frame;
    wgs84().computeLocalToWorldTransformFromLatLongHeight(osg::DegreesToRadians(latitude),
                                                          osg::DegreesToRadians(longitude), 0.0, frame);
    const osg::Vec3d east(frame(0, 0), frame(0, 1), frame(0, 2)), north(frame(1, 0), frame(1, 1), frame(1, 2)),
        up(frame(2, 0), frame(2, 1), frame(2, 2));
    return osg::Vec3d(direction * east, direction * north, direction * up);
}

void expectNear(const osg::Vec3d& actual, const osg::Vec3d& expected, double tolerance, const std::string& what)
{
    EXPECT_NEAR(actual.x(), expected.x(), tolerance) << what;
    EXPECT_NEAR(actual.y(), expected.y(), tolerance) << what;
    EXPECT_NEAR(actual.z(), expected.z(), tolerance) << what;
}

void expectSameView(const ViewPoint& actual, const ViewPoint& expected, const std::string& what)
{
    EXPECT_NEAR(actual.longitude, expected.longitude, 1e-9) << what;
    EXPECT_NEAR(actual.latitude, expected.latitude, 1e-9) << what;
    EXPECT_NEAR(actual.height, expected.height, 1e-5) << what;
    EXPECT_NEAR(std::remainder(actual.heading - expected.heading, 360.0), 0.0, 1e-7) << what;
    EXPECT_NEAR(actual.pitch, expected.pitch, 1e-7) << what;
    EXPECT_NEAR(actual.range, expected.range, 1e-5) << what;
}

std::string describe(const ViewPoint& view)
{
    return formatViewPoint(view);
}

TEST(ViewPoint, TextsReadWithTheCurrentValuesForMissingNumbers)
{
    const ViewPoint base{116.397, 39.9087, 52.3, 10, -45, 1500};
    struct Case {
        const char* text;
        const char* read;  // null: refused
    } cases[] = {
        {"1,2,3,4,5,6", "1,2,3,4,5,6"},
        {" -73.9857 , 40.7484 ", "-73.9857,40.7484,52.3,10,-45,1500"},
        {"0.1,0.2,0.30000000000000004", "0.1,0.2,0.30000000000000004,10,-45,1500"},
        {"1e1,-2.5E+1", "10,-25,52.3,10,-45,1500"},
        {"+5,.5,5.", "5,0.5,5,10,-45,1500"},
        // Longitudes and headings turn into (-180, 180], however large.
        {"540,90,0,-200,90,0", "180,90,0,160,90,0"},
        {"-180,0,0,180", "180,0,0,180,-45,1500"},
        {"359.5,0,0,-190.25", "-0.5,0,0,169.75,-45,1500"},
        {"1e20,0,0,-1e300", "-80,0,0,0,-45,1500"},
        // The point from the earth's centre up to the ceiling, the eye at most the ceiling away.
        {"0,0,-6356752.314245,0,-90,1e8", "0,0,-6356752.314245,0,-90,1e+08"},
        {"0,0,1e8", "0,0,1e+08,10,-45,1500"},
        {"0,0,-6356753", nullptr},
        {"0,0,100000001", nullptr},
        {"0,0,0,0,-90,100000001", nullptr},
        {"0,0,1e308,0,-90,1e308", nullptr},
        {"0,0,1e300", nullptr},
        {"0,0,0,0,-90,1e400", nullptr},
        // Plain decimals only.
        {"0x10", nullptr},
        {"0x1p3", nullptr},
        {"inf", nullptr},
        {"-Infinity", nullptr},
        {"1,NAN", nullptr},
        {"1e", nullptr},
        {"e5", nullptr},
        {".", nullptr},
        {"--5", nullptr},
        {"1 2", nullptr},
        {"1,2d", nullptr},
        {"north,2", nullptr},
        {"1,2,3,4,5,6,7", nullptr},
        {"", nullptr},
        {" ", nullptr},
        {"1,,3", nullptr},
        {"1,2,", nullptr},
        {",1", nullptr},
        {"nan", nullptr},
        {"1,inf", nullptr},
        {"1,90.5", nullptr},     // no latitude beyond the poles
        {"1,2,3,4,-91", nullptr},  // nor a pitch past straight down
        {"1,2,3,4,5,-1", nullptr}, // nor an eye behind the camera
    };
    for (const Case& c : cases) {
        ViewPoint out{1, 1, 1, 1, 1, 1};
        const bool ok = parseViewPoint(c.text, base, out);
        EXPECT_EQ(ok, c.read != nullptr) << "\"" << c.text << "\"";
        // Refused texts leave the output untouched.
        EXPECT_EQ(formatViewPoint(out), c.read ? c.read : "1,1,1,1,1,1") << "\"" << c.text << "\"";
    }
}

// A view kept within what the globe can show, whoever gave it: numbers that are not finite keep
// the fallback's, the others wrap or stop at their bounds.
TEST(ViewPoint, ViewsAreKeptWithinWhatTheGlobeShows)
{
    const double nan = std::nan(""), inf = HUGE_VAL;
    const ViewPoint fallback{10, 20, 30, 40, -50, 6000};
    struct Case {
        ViewPoint view;
        const char* kept;
    } cases[] = {
        {{1, 2, 3, 4, -5, 6}, "1,2,3,4,-5,6"},
        {{nan, nan, nan, nan, nan, nan}, "10,20,30,40,-50,6000"},
        {{inf, -inf, inf, -inf, inf, inf}, "10,20,30,40,-50,6000"},
        {{370, 95, 1e300, -190, -91, 1e300}, "10,90,1e+08,170,-90,1e+08"},
        {{-1e20, -95, -1e9, 0, 91, -5}, "80,-90,-6356752.314245,0,90,0"},
    };
    for (const Case& c : cases) {
        const ViewPoint kept = showableViewPoint(c.view, fallback, 1e8);
        EXPECT_EQ(formatViewPoint(kept), c.kept);
        EXPECT_TRUE(isShowable(kept, 1e8)) << c.kept;
    }
    EXPECT_FALSE(isShowable(ViewPoint{0, 0, 0, 0, -90, 2e8}, 1e8));
    // Texts are held to the ceiling given.
    ViewPoint out;
    EXPECT_TRUE(parseViewPoint("0,0,0,0,-90,1e6", fallback, out, 1e6));
    EXPECT_FALSE(parseViewPoint("0,0,0,0,-90,1000001", fallback, out, 1e6));
    EXPECT_FALSE(parseViewPoint("0,0,1000001", fallback, out, 1e6));
}

// Where the camera stands and how it is turned, in the east-north-up frame of the point it looks
// at: heading 0 has north up on the screen, east to the right.
TEST(ViewPoint, CameraOfAViewPoint)
{
    const double s = std::sqrt(0.5);
    struct Case {
        ViewPoint view;
        osg::Vec3d forward, up, right;  // east, north, up at the point
    } cases[] = {
        {{0, 0, 0, 0, -90, 1000}, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
        {{0, 0, 0, 90, -90, 1000}, {0, 0, -1}, {1, 0, 0}, {0, -1, 0}},
        {{0, 0, 0, 180, -90, 1000}, {0, 0, -1}, {0, -1, 0}, {-1, 0, 0}},
        {{8.5, 47.4, 408, 0, 0, 1000}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
        {{116.4, 39.9, 52.3, 90, -45, 1500}, {s, 0, -s}, {s, 0, s}, {0, -1, 0}},
        {{-73.99, -40.75, 0, -90, -30, 200}, {-std::sqrt(0.75), 0, -0.5}, {-0.5, 0, std::sqrt(0.75)}, {0, 1, 0}},
        {{10, 89.999, 0, 45, -60, 50}, {0.25 * std::sqrt(2.0), 0.25 * std::sqrt(2.0), -std::sqrt(0.75)},
         {std::sqrt(0.75) * s, std::sqrt(0.75) * s, 0.5}, {s, -s, 0}},
    };
    for (const Case& c : cases) {
        const std::string what = describe(c.view);
        const CameraPose pose = cameraPoseOf(c.view, wgs84());
        const osg::Vec3d right = pose.forward ^ pose.up;
        expectNear(localOf(pose.forward, c.view.longitude, c.view.latitude), c.forward, 1e-9, what + " forward");
        expectNear(localOf(pose.up, c.view.longitude, c.view.latitude), c.up, 1e-9, what + " up");
        expectNear(localOf(right, c.view.longitude, c.view.latitude), c.right, 1e-9, what + " right");
        // The eye is range away from the point, behind the look.
        const osg::Vec3d point = worldOf(c.view.longitude, c.view.latitude, c.view.height, wgs84());
        EXPECT_NEAR((point - pose.eye).length(), c.view.range, 1e-6) << what;
        expectNear(point - pose.forward * c.view.range, pose.eye, 1e-6, what + " eye");

        // The manipulator's matrix carries the same camera.
        const CameraPose back = cameraPoseOfMatrix(cameraMatrixOf(pose));
        expectNear(back.eye, pose.eye, 1e-6, what + " matrix eye");
        expectNear(back.forward, pose.forward, 1e-12, what + " matrix forward");
        expectNear(back.up, pose.up, 1e-12, what + " matrix up");
    }
}

// A camera looking at its view point gives that view point back, also where the heading must
// come from the up vector (straight down or up) and far above the ground.
TEST(ViewPoint, CameraGivesItsViewPointBack)
{
    const ViewPoint views[] = {
        {0, 0, 0, 0, -90, 2e7},
        {116.397, 39.9087, 52.3, 10, -45, 1500},
        {-73.9857, 40.7484, -20, -120, -90, 350},
        {151.2093, -33.8688, 1200.5, 179, -5, 80000},
        {-179.5, 0.5, 0, -90, 0, 10},
        {30, 89.5, 3000, 45, -89.9, 1e6},
        {-45, -60, 0, 135, 30, 2000},
        {8.5417, 47.3769, 408, 0, -90, 0},
        {100, 10, 35786000, 20, -70, 1e5},
    };
    for (const ViewPoint& view : views) {
        const CameraPose pose = cameraPoseOf(view, wgs84());
        const osg::Vec3d point = worldOf(view.longitude, view.latitude, view.height, wgs84());
        expectSameView(viewPointOf(pose, point, wgs84()), view, describe(view));
        expectSameView(viewPointOf(cameraPoseOfMatrix(cameraMatrixOf(pose)), point, wgs84()), view,
                       describe(view) + " through the matrix");
    }
}

// Other manipulators roll the camera (the fly-through keeps its up along the world's z axis):
// the heading is that of the look, and straight down that of the rolled up vector.
TEST(ViewPoint, RolledCamerasKeepTheHeadingOfTheirLook)
{
    struct Case {
        ViewPoint view;
        double roll, heading;
    } cases[] = {
        {{116.397, 39.9087, 52.3, 30, -45, 1500}, 20, 30},
        {{-20, -60, 0, -150, -10, 900}, -35, -150},
        {{5, 5, 0, 0, -90, 1000}, 25, 25},
    };
    for (const Case& c : cases) {
        CameraPose pose = cameraPoseOf(c.view, wgs84());
        pose.up = osg::Quat(osg::DegreesToRadians(c.roll), pose.forward) * pose.up;
        const osg::Vec3d point = worldOf(c.view.longitude, c.view.latitude, c.view.height, wgs84());
        ViewPoint expected = c.view;
        expected.heading = c.heading;
        expectSameView(viewPointOf(pose, point, wgs84()), expected, describe(c.view));
    }
}

TEST(ViewPoint, GeographicPlacesAreExactFromTheSeaFloorToOrbit)
{
    for (double latitude : {0.0, 12.5, -45.0, 46.0, 80.0, -89.9999}) {
        for (double height : {-11000.0, 0.0, 52.3, 8848.0, 4e5, 35786000.0}) {
            const osg::Vec3d place = geographicOf(worldOf(33.3, latitude, height, wgs84()), wgs84());
            EXPECT_NEAR(place.x(), 33.3, 1e-10);
            EXPECT_NEAR(place.y(), latitude, 1e-10) << "height " << height;
            EXPECT_NEAR(place.z(), height, 1e-6) << "latitude " << latitude;
        }
    }
}

// What a camera looks at on the bare ellipsoid: the surface where its view line meets it; past
// the globe, the view line's point nearest the earth's centre; looking away, its own eye.
TEST(ViewPoint, SurfacePointACameraLooksAt)
{
    const double a = wgs84().getRadiusEquator();
    struct Case {
        const char* what;
        osg::Vec3d eye, forward;
        osg::Vec3d focus;  // longitude, latitude, height
    } cases[] = {
        {"straight down", {a + 1e6, 0, 0}, {-1, 0, 0}, {0, 0, 0}},
        {"down at a slant", worldOf(10, 20, 5000, wgs84()), worldOf(10, 20, -5000, wgs84()) - worldOf(10, 20, 5000, wgs84()),
         {10, 20, 0}},
        {"from within, out", {0, 0, 0}, {0, 1, 0}, {90, 0, 0}},
        {"past the globe", {2 * a, -2 * a, 0}, {0, 1, 0}, {0, 0, a}},
        {"away from the earth", {2 * a, 0, 0}, {1, 0, 0}, {0, 0, a}},
    };
    for (const Case& c : cases) {
        CameraPose pose;
        pose.eye = c.eye;
        pose.forward = c.forward;
        pose.forward.normalize();
        pose.up = std::abs(pose.forward.z()) < 0.9 ? osg::Vec3d(0, 0, 1) : osg::Vec3d(1, 0, 0);
        expectNear(geographicOf(surfaceFocusOf(pose, wgs84()), wgs84()), c.focus, 1e-6, c.what);
    }
}

TEST(GlobeSettings, EnvironmentOverridesDefaultsWithinRange)
{
    struct Case {
        const char *step, *height, *ceiling;
        double wheelStep, minEyeHeight, maxRange;
    } cases[] = {
        {nullptr, nullptr, nullptr, 0.2, 2.0, 1e8},
        {"0.5", "10", "5e7", 0.5, 10.0, 5e7},
        {"0.9", "0.25", "1e12", 0.9, 0.25, 1e12},
        {"0", "0", "1", 0.2, 2.0, 1e8},
        {"1", "-3", "2e12", 0.2, 2.0, 1e8},
        {"0.3x", "two", "far", 0.2, 2.0, 1e8},
        {"", "nan", "inf", 0.2, 2.0, 1e8},
    };
    for (const Case& c : cases) {
        skyvue::test::ScopedEnv step("SKYVUE_GLOBE_WHEEL_STEP", c.step);
        skyvue::test::ScopedEnv height("SKYVUE_GLOBE_MIN_EYE_HEIGHT", c.height);
        skyvue::test::ScopedEnv ceiling("SKYVUE_GLOBE_MAX_RANGE", c.ceiling);
        const GlobeSettings settings = GlobeSettings::fromEnvironment();
        EXPECT_EQ(settings.wheelStep, c.wheelStep) << (c.step ? c.step : "unset");
        EXPECT_EQ(settings.minEyeHeight, c.minEyeHeight) << (c.height ? c.height : "unset");
        EXPECT_EQ(settings.maxRange, c.maxRange) << (c.ceiling ? c.ceiling : "unset");
    }
}

}  // namespace
