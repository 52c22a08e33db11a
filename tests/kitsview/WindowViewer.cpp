#include "kitsview/WindowViewer.h"

#include <osgViewer/api/X11/GraphicsWindowX11>

namespace kitsview::test {

bool WindowViewer::attach()
{
    window = std::make_unique<skyvue::test::RenderWindow>(width, height);
    if (!window->valid())
        return false;
    osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
    traits->readDISPLAY();
    traits->setUndefinedScreenDetailsToDefaultScreen();
    traits->width = width;
    traits->height = height;
    traits->doubleBuffer = true;
    traits->windowDecoration = false;
    traits->inheritedWindowData = new osgViewer::GraphicsWindowX11::WindowData(window->xid());
    osg::ref_ptr<osg::GraphicsContext> context = osg::GraphicsContext::createGraphicsContext(traits.get());
    if (!context)
        return false;
    viewer->getCamera()->setGraphicsContext(context.get());
    viewer->getCamera()->setViewport(0, 0, width, height);
    capture = skyvue::test::FrameCapture::attach(*viewer);
    return true;
}

}  // namespace kitsview::test
