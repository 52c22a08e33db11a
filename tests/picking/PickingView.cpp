/*
 * Wraps an osgViewer::Viewer on a test render window with a fixed orthographic camera, so tests
 * can map world points to pixels, inject clicks through the window's event queue and read back
 * what was drawn. The constructor attaches the viewer, sets culling and frame capture, then calls
 * lookAt. lookAt's matrices feed toWindow, which both queueClick and pixelAt use, so a click and a
 * pixel read land on the same pixel. Clicks are only queued until frame() runs the viewer once,
 * and pixelAt reads the capture of the last frame.
 */
#include "PickingView.h"

#include "support/TestTime.h"
#include "support/ViewerWindow.h"

#include <osg/CullFace>
#include <osg/Timer>

#include <cmath>

namespace picking_test {

PickingView::PickingView(int width, int height, double halfWidth)
    : _window(width, height), _width(width), _height(height)
{
    osg::ref_ptr<osgViewer::Viewer> viewer = new osgViewer::Viewer;
    // When the window cannot take a viewer, the constructor returns early with _viewer unset;
    // every other method dereferences _viewer, so callers must check valid() first.
    if (!skyvue::test::attachViewer(*viewer, _window))
        return;
    _viewer = viewer;
    osg::Camera* camera = _viewer->getCamera();
    // Drawing and reading use the same back buffer, so pixel reads see what this camera drew.
    camera->setDrawBuffer(GL_BACK);
    camera->setReadBuffer(GL_BACK);
    camera->setClearColor(osg::Vec4(0.f, 0.f, 0.f, 1.f));
    // Near and far stay as given: hits and pixels are computed with exactly this frustum.
    camera->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
    // Set on the camera's state set, the cull face applies to every scene passed to setScene
    // unless a node overrides it.
    camera->getOrCreateStateSet()->setAttributeAndModes(new osg::CullFace(osg::CullFace::BACK));
    _capture = skyvue::test::FrameCapture::attach(*_viewer);
    // Default view: the eye is 50 units down -y looking at the origin with z up; with the default
    // 320x240 and halfWidth 10 it spans x from -10 to 10 and z from -7.5 to 7.5.
    lookAt(osg::Vec3d(0, -50, 0), osg::Vec3d(0, 0, 0), osg::Vec3d(0, 0, 1), halfWidth);
}

osgViewer::GraphicsWindow* PickingView::window()
{
    // Null when the context is not a GraphicsWindow; queueWindowClick dereferences the result
    // without a check.
    return dynamic_cast<osgViewer::GraphicsWindow*>(_viewer->getCamera()->getGraphicsContext());
}

void PickingView::lookAt(const osg::Vec3d& eye, const osg::Vec3d& center, const osg::Vec3d& up,
                         double halfWidth)
{
    // Keeps pixels square: halfHeight = halfWidth * height / width, e.g. 10 * 240 / 320 = 7.5,
    // computed in double since halfWidth is double.
    const double halfHeight = halfWidth * _height / _width;
    const double distance = (center - eye).length();
    osg::Camera* camera = _viewer->getCamera();
    camera->setViewMatrixAsLookAt(eye, center, up);
    // Near and far clip at 1% and 4x the eye-to-centre distance: for the default distance 50 that
    // is 0.5 to 200, so geometry up to 150 units behind the centre still draws.
    camera->setProjectionMatrixAsOrtho(-halfWidth, halfWidth, -halfHeight, halfHeight,
                                       distance * 0.01, distance * 4.0);
}

void PickingView::setScene(osg::Node* scene)
{
    _viewer->setSceneData(scene);
}

void PickingView::frame()
{
    _viewer->frame();
}

bool PickingView::framesUntil(const std::function<bool()>& condition, double seconds)
{
    const osg::Timer_t start = osg::Timer::instance()->tick();
    // Only this loop stretches its budget by the build's time factor. The condition is checked
    // after each frame and once more after time runs out, so a condition met by the last frame
    // still counts, and zero seconds still gives one check.
    const double limit = seconds * skyvue::test::timeFactor();
    while (osg::Timer::instance()->delta_s(start, osg::Timer::instance()->tick()) < limit) {
        frame();
        if (condition())
            return true;
    }
    return condition();
}

void PickingView::framesFor(double seconds)
{
    const osg::Timer_t start = osg::Timer::instance()->tick();
    // Plain seconds, without the time factor; a zero or negative time renders no frame.
    while (osg::Timer::instance()->delta_s(start, osg::Timer::instance()->tick()) < seconds)
        frame();
}

osg::Vec3d PickingView::toWindow(const osg::Vec3d& world) const
{
    const osg::Camera* camera = _viewer->getCamera();
    // OSG multiplies row vectors on the left, so this order applies view, then projection, then
    // viewport: world to eye, to clip, to window pixels with y up.
    const osg::Matrixd toPixels = camera->getViewMatrix() * camera->getProjectionMatrix()
                                  * camera->getViewport()->computeWindowMatrix();
    return world * toPixels;
}

void PickingView::click(const osg::Vec3d& world, int button)
{
    queueClick(world, button);
    frame();
}

void PickingView::clickWindow(float x, float yDown, int button)
{
    queueWindowClick(x, yDown, button);
    frame();
}

void PickingView::queueClick(const osg::Vec3d& world, int button)
{
    // The middle of the pixel over the point: windows report whole pixels, and a position
    // between them would be rounded off the point by up to a pixel.
    const osg::Vec3d p = toWindow(world);
    const float x = static_cast<float>(std::floor(p.x()) + 0.5);
    // Example: window point (160.7, 120.2) gives x 160.5 and, with height 240, yDown = 240 - 120.5
    // = 119.5, turning GL's y-up into the window's y-down.
    const float yDown = static_cast<float>(_height - (std::floor(p.y()) + 0.5));
    queueWindowClick(x, yDown, button);
}

void PickingView::queueWindowClick(float x, float yDown, int button)
{
    // The queue numbers buttons as the window system does: 1 left, 2 middle, 3 right.
    const unsigned int number = button == osgGA::GUIEventAdapter::RIGHT_MOUSE_BUTTON    ? 3
                                : button == osgGA::GUIEventAdapter::MIDDLE_MOUSE_BUTTON ? 2
                                                                                        : 1;
    osgGA::EventQueue* queue = window()->getEventQueue();
    // Moves the pointer to the spot first, then presses and releases there, all three events at
    // the same position.
    queue->mouseMotion(x, yDown);
    queue->mouseButtonPress(x, yDown, number);
    queue->mouseButtonRelease(x, yDown, number);
}

osg::Vec4ub PickingView::pixelAt(const osg::Vec3d& world) const
{
    const osg::Vec3d p = toWindow(world);
    // Passes toWindow's y-up coordinates unflipped, unlike clicks; floor picks the pixel whose
    // cell contains the point.
    return _capture->pixel(static_cast<int>(std::floor(p.x())), static_cast<int>(std::floor(p.y())));
}

bool looksLike(const osg::Vec4ub& pixel, const osg::Vec4& colour, int tolerance)
{
    return skyvue::test::isNear(pixel, colour, tolerance);
}

}  // namespace picking_test

namespace picking_test {

bool isTint(const osg::Vec4ub& pixel)
{
    // Green under 16, red over 100 and red within 16 of twice the blue: e.g. (180, 5, 90) passes
    // since 180 - 2*90 = 0, while grey (102, 102, 102) fails on green.
    return pixel.g() < 16 && pixel.r() > 100 && std::abs(pixel.r() - 2 * pixel.b()) <= 16;
}

}  // namespace picking_test
