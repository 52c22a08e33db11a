#include "ScheduleTestModel.h"

#include <gtest/gtest.h>

#include "kits/ProgressControl.h"

#include "support/RenderWindow.h"
#include "support/ViewerWindow.h"

#include <osg/Geometry>
#include <osgViewer/Viewer>


using namespace scheduletest;

namespace {

// A white square filling a small window, drawn unlit over black.
struct TintWindow {
    static constexpr int kSize = 32;
    osg::ref_ptr<osg::Group> model = new osg::Group;
    osg::ref_ptr<ProgressControl> control;
    skyvue::test::RenderWindow window{kSize, kSize};
    osgViewer::Viewer viewer;
    osg::ref_ptr<skyvue::test::FrameCapture> capture;

    TintWindow()
    {
        osg::ref_ptr<osg::Geometry> quad = osg::createTexturedQuadGeometry(
            osg::Vec3(-1, -1, 0), osg::Vec3(2, 0, 0), osg::Vec3(0, 2, 0));
        osg::ref_ptr<osg::Vec4Array> white = new osg::Vec4Array;
        white->push_back(osg::Vec4(1, 1, 1, 1));
        quad->setColorArray(white.get(), osg::Array::BIND_OVERALL);
        osg::ref_ptr<osg::Geode> element = new osg::Geode;
        element->setName("Slab [7]");
        element->addDrawable(quad.get());
        model->addChild(element);
        control = ProgressControl::create(model.get(), R"([
            {"wbs": "1", "startP": "2017-03-10", "finishP": "2017-03-20", "startA": "2017-03-05",
             "finishA": "2017-03-25"}])", R"({"1": [7]})", 3, true);
        if (!control)
            return;

        if (!skyvue::test::attachViewer(viewer, window))
            return;
        osg::Camera* camera = viewer.getCamera();
        camera->setProjectionMatrixAsOrtho2D(-1, 1, -1, 1);
        camera->setViewMatrix(osg::Matrix::identity());
        camera->setClearColor(osg::Vec4(0, 0, 0, 1));
        camera->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
        viewer.setCameraManipulator(nullptr);
        capture = skyvue::test::FrameCapture::attach(viewer);
        viewer.setSceneData(control.get());
        viewer.realize();
    }

    osg::Vec3i pixelOn(int mode, const char* date)
    {
        control->setMode(mode);
        control->setToday(date);
        viewer.frame();
        const osg::Vec4ub p = capture->pixel(kSize / 2, kSize / 2);
        return osg::Vec3i(p.r(), p.g(), p.b());
    }
};

}  // namespace

TEST(TintRender, ElementsShowTheirTaskStateOnScreen)
{
    TintWindow w;
    ASSERT_TRUE(w.control);
    ASSERT_TRUE(w.viewer.isRealized());
    struct Case {
        int mode;
        const char* date;
        osg::Vec3i rgb;
    } cases[] = {
        {1, "2017-03-01", {0, 0, 0}},        // not started: hidden
        {1, "2017-03-15", {0, 128, 255}},    // under way: blue-grey
        {1, "2017-03-21", {255, 255, 255}},  // finished: its own colour
        {3, "2017-03-07", {0, 255, 128}},    // actual ahead of the plan: green-grey
        {3, "2017-03-22", {255, 0, 255}},    // plan done, actual not: magenta-grey
        {3, "2017-03-30", {255, 255, 255}},  // both done
    };
    for (const Case& c : cases) {
        const osg::Vec3i got = w.pixelOn(c.mode, c.date);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(got[i], c.rgb[i], 2) << "mode " << c.mode << " " << c.date << " channel " << i;
    }
}
