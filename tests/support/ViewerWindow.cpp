/*
 * Gives an OSG viewer a graphics context on an X11 window that already exists, either from a raw
 * window id and size or from a RenderWindow, which is checked first and then passed through as id
 * and size.
 */
#include "support/ViewerWindow.h"

#include <osgViewer/api/X11/GraphicsWindowX11>

namespace skyvue::test {

bool attachViewer(osgViewer::Viewer& viewer, unsigned long xid, int width, int height)
{
    // A zero id means there is no window to draw into.
    if (!xid)
        return false;
    osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
    traits->readDISPLAY();
    traits->setUndefinedScreenDetailsToDefaultScreen();
    traits->width = width;
    traits->height = height;
    traits->doubleBuffer = true;
    traits->windowDecoration = false;
    // Creates the context on the existing window rather than opening a new one.
    traits->inheritedWindowData = new osgViewer::GraphicsWindowX11::WindowData(xid);
    osg::ref_ptr<osg::GraphicsContext> context = osg::GraphicsContext::createGraphicsContext(traits.get());
    // Returning here, before any setter runs, leaves the viewer untouched on failure.
    if (!context)
        return false;
    viewer.setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
    osg::Camera* camera = viewer.getCamera();
    camera->setGraphicsContext(context.get());
    camera->setViewport(0, 0, width, height);
    return true;
}

bool attachViewer(osgViewer::Viewer& viewer, const RenderWindow& window)
{
    // An invalid window stops the call before its id or size is read.
    return window.valid() && attachViewer(viewer, window.xid(), window.width(), window.height());
}

}  // namespace skyvue::test
