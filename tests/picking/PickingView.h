#pragma once

// A viewer drawing into a real X11 window with an orthographic camera, and mouse clicks fed
// through the graphics window's own event queue, as the plug-in feeds them.

#include "support/RenderWindow.h"

#include <osgGA/GUIEventAdapter>
#include <osgViewer/Viewer>

#include <functional>

namespace picking_test {

class PickingView {
public:
    // Looks from -y towards +y at the x-z plane (x right, z up); halfWidth world units from
    // the centre to the left and right edges. Back faces are culled, so a blended element
    // shows exactly its front over the background.
    PickingView(int width = 320, int height = 240, double halfWidth = 10.0);

    bool valid() const { return _window.valid() && _viewer.valid(); }
    osgViewer::Viewer& viewer() { return *_viewer; }
    osgViewer::GraphicsWindow* window();

    // Orthographic view from eye towards center.
    void lookAt(const osg::Vec3d& eye, const osg::Vec3d& center, const osg::Vec3d& up,
                double halfWidth);
    void setScene(osg::Node* scene);

    void frame();
    // Frames until the condition holds or the time (seconds times the build's test time factor)
    // runs out; true when it held.
    bool framesUntil(const std::function<bool()>& condition, double seconds);
    // Frames for the given time.
    void framesFor(double seconds);

    // Press and release of a button over a world point, then one frame to handle them.
    void click(const osg::Vec3d& world,
               int button = osgGA::GUIEventAdapter::LEFT_MOUSE_BUTTON);
    // The same at a window pixel (origin top left, as the window system counts).
    void clickWindow(float x, float yDown, int button = osgGA::GUIEventAdapter::LEFT_MOUSE_BUTTON);
    // Only queues the press and release; the next frame (or event traversal) handles them.
    void queueClick(const osg::Vec3d& world,
                    int button = osgGA::GUIEventAdapter::LEFT_MOUSE_BUTTON);

    // The colour drawn over a world point in the last frame.
    osg::Vec4ub pixelAt(const osg::Vec3d& world) const;
    skyvue::test::FrameCapture& capture() { return *_capture; }

private:
    void queueWindowClick(float x, float yDown, int button);
    osg::Vec3d toWindow(const osg::Vec3d& world) const;  // GL pixel coordinates, y up

    skyvue::test::RenderWindow _window;
    osg::ref_ptr<osgViewer::Viewer> _viewer;
    osg::ref_ptr<skyvue::test::FrameCapture> _capture;
    int _width, _height;
};

// A colour check with a tolerance wide enough for lighting and blending rounding.
bool looksLike(const osg::Vec4ub& pixel, const osg::Vec4& colour, int tolerance = 12);

// The highlight tint (1, 0, 0.5) blended at half over whatever lies behind it: no green, red
// about twice the blue. Test scenes keep their own colours away from that hue.
bool isTint(const osg::Vec4ub& pixel);

}  // namespace picking_test
