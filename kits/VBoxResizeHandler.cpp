/*
 * Keeps an osgWidget legend box in the lower right of its window. A RESIZE event refits camera,
 * window manager and box to the new size. Each FRAME compares the window manager's size with the
 * view camera's viewport and refits when they differ. All three parts are held through observer
 * pointers and locked on each call, so once the legend is deleted fit returns false and nothing is
 * touched.
 */
#include "kits/VBoxResizeHandler.h"

#include <osg/Viewport>
#include <osg/View>

VBoxResizeHandler::VBoxResizeHandler(osgWidget::WindowManager* windowManager, osgWidget::Box* box,
                                     osg::Camera* camera)
    : _windowManager(windowManager)
    , _box(box)
    , _camera(camera)
{
}

VBoxResizeHandler::VBoxResizeHandler(const VBoxResizeHandler& other, const osg::CopyOp& copyop)
    : osg::Object(other, copyop)
    , osg::Callback(other, copyop)
    , osgGA::GUIEventHandler(other, copyop)
    , _windowManager(other._windowManager)
    , _box(other._box)
    , _camera(other._camera)
{
}

osg::Vec2 VBoxResizeHandler::boxOrigin(double managerWidth, double boxWidth)
{
    // Example: a 1920-wide manager and a 200-wide box give the origin (1700, 20), leaving the
    // box's right edge 20 units from the right.
    return osg::Vec2(float(managerWidth - boxWidth - 20.0), 20.0f);
}

bool VBoxResizeHandler::fit(double width, double height)
{
    osg::ref_ptr<osgWidget::WindowManager> windowManager;
    osg::ref_ptr<osgWidget::Box> box;
    if (!_windowManager.lock(windowManager) || !_box.lock(box))
        return false;
    osg::ref_ptr<osg::Camera> camera;
    // Without a live camera the projection and the manager's size stay as they were, and only the
    // window size is updated.
    if (_camera.lock(camera)) {
        camera->setProjectionMatrix(osg::Matrix::ortho2D(0.0, width, 0.0, height));
        windowManager->setSize(width, height);
    }
    windowManager->setWindowSize(width, height);
    // Uses the manager's width as read after the set calls, not the requested width.
    box->setOrigin(boxOrigin(windowManager->getWidth(), box->getWidth()));
    windowManager->resizeAllWindows(true);
    return true;
}

bool VBoxResizeHandler::handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa,
                               osg::Object*, osg::NodeVisitor*)
{
    if (ea.getEventType() == osgGA::GUIEventAdapter::RESIZE)
        return fit(ea.getWindowWidth(), ea.getWindowHeight());

    // A legend built before its view had a window was laid out for an assumed size: fit it
    // once the view's camera has a viewport of another size.
    if (ea.getEventType() == osgGA::GUIEventAdapter::FRAME) {
        osg::ref_ptr<osgWidget::WindowManager> windowManager;
        osg::View* view = aa.asView();
        const osg::Viewport* viewport = view ? view->getCamera()->getViewport() : nullptr;
        // After a fit the sizes match, so later frames do nothing until the viewport changes size
        // again.
        if (viewport && _windowManager.lock(windowManager) &&
            (windowManager->getWidth() != viewport->width() ||
             windowManager->getHeight() != viewport->height()))
            fit(viewport->width(), viewport->height());
    }
    // FRAME and all other events are never consumed.
    return false;
}
