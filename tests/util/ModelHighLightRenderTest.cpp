// The tint and the fade as a person sees them: a white square drawn over a blue background.
#include "util/ModelHighLight.h"

#include "support/RenderWindow.h"
#include "support/ViewerWindow.h"

#include <gtest/gtest.h>
#include <osg/Geode>
#include <osg/ShapeDrawable>
#include <osgViewer/Viewer>

namespace {

using namespace GeovelaUtil;

constexpr int kSize = 32;

class Renderer {
public:
    Renderer() : window(kSize, kSize)
    {
        if (!skyvue::test::attachViewer(viewer, window))
            return;
        osg::Camera* camera = viewer.getCamera();
        camera->setClearColor(osg::Vec4(0.0f, 0.0f, 1.0f, 1.0f));
        camera->setProjectionMatrixAsOrtho(-1, 1, -1, 1, -10, 10);
        camera->setViewMatrix(osg::Matrix::identity());
        camera->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
        capture = skyvue::test::FrameCapture::attach(viewer);

        geode = new osg::Geode;
        osg::ref_ptr<osg::ShapeDrawable> square = new osg::ShapeDrawable(new osg::Box(osg::Vec3(), 1.0f, 1.0f, 0.1f));
        square->setColor(osg::Vec4(1.0f, 1.0f, 1.0f, 1.0f));
        geode->addDrawable(square.get());
        geode->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
        viewer.setSceneData(geode.get());
    }

    bool ready() const { return viewer.getCamera()->getGraphicsContext() != nullptr; }

    // The colour in the middle of the square after two more frames.
    osg::Vec4ub centre()
    {
        viewer.frame();
        viewer.frame();
        return capture->pixel(kSize / 2, kSize / 2);
    }

    skyvue::test::RenderWindow window;
    osgViewer::Viewer viewer;
    osg::ref_ptr<skyvue::test::FrameCapture> capture;
    osg::ref_ptr<osg::Geode> geode;
};

void expectNear(const osg::Vec4ub& got, int r, int g, int b)
{
    EXPECT_NEAR(got.r(), r, 3);
    EXPECT_NEAR(got.g(), g, 3);
    EXPECT_NEAR(got.b(), b, 3);
}

TEST(ModelHighLightRender, TintAndFadeShowAndGoAgain)
{
    Renderer r;
    ASSERT_TRUE(r.ready()) << "no graphics context";
    expectNear(r.centre(), 255, 255, 255);

    setModelHighLight(r.geode.get(), osg::Vec4f(1.0f, 0.0f, 0.5f, 0.5f));
    expectNear(r.centre(), 128, 0, 191);  // the half-opaque tint over blue, in place of white
    removeModelHighLight(r.geode.get());
    expectNear(r.centre(), 255, 255, 255);

    setModelTranspareny(r.geode.get(), 0.3f);
    expectNear(r.centre(), 77, 77, 255);  // 30 % white over blue
    removeModelTranspareny(r.geode.get());
    expectNear(r.centre(), 255, 255, 255);
}

}  // namespace
