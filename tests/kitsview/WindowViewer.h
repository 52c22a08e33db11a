#pragma once

#include "support/RenderWindow.h"

#include <osgViewer/Viewer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace kitsview::test {

// A single-threaded viewer drawing into a real X11 window, with every frame read back.
// The window is attached on demand, so a scene can be built while the view has none.
class WindowViewer
{
public:
    static inline const osg::Vec4 clearColour{0.0f, 0.0f, 0.0f, 1.0f};

    WindowViewer(int width, int height, bool attachNow = true)
        : width(width)
        , height(height)
        , viewer(new osgViewer::Viewer)
    {
        viewer->setThreadingModel(osgViewer::Viewer::SingleThreaded);
        viewer->getCamera()->setClearColor(clearColour);
        viewer->getCamera()->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
        viewer->getCamera()->setProjectionMatrixAsPerspective(60.0, double(width) / height, 1.0, 1000.0);
        if (attachNow)
            attach();
    }

    // Creates the window and gives the view its graphics context and viewport.
    bool attach();

    void look(const osg::Vec3d& eye, const osg::Vec3d& direction, const osg::Vec3d& up = osg::Vec3d(0, 0, 1))
    {
        viewer->getCamera()->setViewMatrixAsLookAt(eye, eye + direction, up);
    }

    void frames(int n = 2)
    {
        if (!capture) {
            ADD_FAILURE() << "no window to draw into (is DISPLAY set?)";
            return;
        }
        for (int i = 0; i < n; ++i)
            viewer->frame();
    }

    osg::Vec4ub pixel(int x, int y) const { return capture ? capture->pixel(x, y) : osg::Vec4ub(); }

    // Pixels in the rectangle x0<=x<x1, y0<=y<y1 (GL's origin, bottom left) that are not the
    // clear colour: the ink of whatever was drawn there.
    int ink(int x0, int y0, int x1, int y1) const
    {
        return capture ? capture->countOther(clearColour, 24, x0, y0, x1, y1) : 0;
    }
    int ink() const { return ink(0, 0, width, height); }

    // The smallest rectangle holding all ink; empty (x0 >= x1) when there is none.
    struct Box
    {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    };
    Box inkBox(int x0, int y0, int x1, int y1) const
    {
        Box box{x1, y1, x0, y0};
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (!skyvue::test::isNear(pixel(x, y), clearColour, 24)) {
                    box.x0 = std::min(box.x0, x);
                    box.y0 = std::min(box.y0, y);
                    box.x1 = std::max(box.x1, x + 1);
                    box.y1 = std::max(box.y1, y + 1);
                }
        return box;
    }

    int width;
    int height;
    std::unique_ptr<skyvue::test::RenderWindow> window;
    osg::ref_ptr<osgViewer::Viewer> viewer;
    osg::ref_ptr<skyvue::test::FrameCapture> capture;
};

}  // namespace kitsview::test
