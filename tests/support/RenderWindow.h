#pragma once

// Real X11 windows for rendering tests, and reading back what a viewer drew.
//
//   skyvue::test::RenderWindow window(320, 240);      // mapped, GLX visual RGBA8 + depth 24 + double
//   engine.initViewer(window.xid(), 320, 240);
//   skyvue::test::FrameCapture::attach(viewer);       // or keep the returned pointer
//   viewer.frame();
//   capture->pixel(10, 10);                           // colour of the last frame drawn
//
// The window's visual matches OSG's default traits for an inherited window (RGBA 8 bits,
// double buffered, depth 24); any other visual makes OSG's glXMakeCurrent fail with BadMatch.

#include <osg/Camera>
#include <osg/Image>
#include <osg/Vec4>
#include <osg/Vec4ub>
#include <osg/ref_ptr>
#include <osgViewer/Viewer>

#include <mutex>

typedef struct _XDisplay Display;

namespace skyvue::test {

class RenderWindow {
public:
    // Opens its own connection to DISPLAY, creates and maps the window and waits until it is
    // mapped. valid() is false when no display or visual is available.
    RenderWindow(int width, int height);
    ~RenderWindow();
    RenderWindow(const RenderWindow&) = delete;
    RenderWindow& operator=(const RenderWindow&) = delete;

    bool valid() const { return _window != 0; }
    unsigned long xid() const { return _window; }   // the X11 Window
    int width() const { return _width; }
    int height() const { return _height; }
    Display* display() const { return _display; }

    // Destroys the window now (the destructor does it otherwise).
    void destroy();

private:
    Display* _display = nullptr;
    unsigned long _window = 0;
    unsigned long _colormap = 0;
    int _width, _height;
};

// A final draw callback that copies the colour buffer of every frame into an image.
// Pixel coordinates are OpenGL's: (0, 0) is the bottom-left pixel.
class FrameCapture : public osg::Camera::DrawCallback {
public:
    // Installs a new capture as the final draw callback of the viewer's camera.
    static osg::ref_ptr<FrameCapture> attach(osgViewer::Viewer& viewer);

    void operator()(osg::RenderInfo& renderInfo) const override;

    // Frames captured so far.
    unsigned int frames() const;
    // A copy of the last frame (null before the first).
    osg::ref_ptr<osg::Image> image() const;
    int width() const;
    int height() const;
    // RGBA of one pixel of the last frame; (0,0,0,0) outside it or before the first frame.
    osg::Vec4ub pixel(int x, int y) const;
    // Pixels of the last frame whose RGB lies within tolerance (0..255 per channel) of colour
    // (given 0..1). The whole frame, or the rectangle x0<=x<x1, y0<=y<y1.
    int countNear(const osg::Vec4& colour, int tolerance = 8) const;
    int countNear(const osg::Vec4& colour, int tolerance, int x0, int y0, int x1, int y1) const;
    // Pixels NOT near the colour, in the same rectangle convention.
    int countOther(const osg::Vec4& colour, int tolerance, int x0, int y0, int x1, int y1) const;

private:
    mutable std::mutex _mutex;
    mutable osg::ref_ptr<osg::Image> _image;
    mutable unsigned int _frames = 0;
};

// Keeps Mesa's software GL driver loaded for the life of the process. Mesa unloads it when
// the last display closes, and LeakSanitizer then cannot name (or suppress) the driver's
// own allocations. RenderWindow calls it; programs that open GL some other way may too.
void keepGLDriverLoaded();

// True when the RGB of a pixel is within tolerance of colour (0..1 per channel).
bool isNear(const osg::Vec4ub& pixel, const osg::Vec4& colour, int tolerance = 8);

}  // namespace skyvue::test
