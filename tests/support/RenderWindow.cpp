/*
 * Opens an X11 connection, creates and maps a GLX-capable window for OSG to render into, and
 * captures rendered frames for pixel checks. RenderWindow's constructor leaves _window at zero on
 * any failure, which valid() reports. destroy frees the window and colormap, and the destructor
 * also closes the display. FrameCapture is installed as the camera's final draw callback, and each
 * call reads the viewport into a fresh image under _mutex. The accessors take a reference to that
 * image through image(), so they read pixels without holding the lock; isNear compares only RGB,
 * so alpha never affects a match.
 */
#include "support/RenderWindow.h"

#include <osg/GL>

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>

namespace skyvue::test {

namespace {

// Tries a visual with 8-bit alpha first and falls back to one without alpha; null means neither
// exists, and the caller must XFree a returned visual.
XVisualInfo* chooseVisual(Display* display, int screen)
{
    int withAlpha[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8,
                       GLX_BLUE_SIZE, 8, GLX_ALPHA_SIZE, 8, GLX_DEPTH_SIZE, 24, None};
    int withoutAlpha[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8,
                          GLX_BLUE_SIZE, 8, GLX_DEPTH_SIZE, 24, None};
    if (XVisualInfo* info = glXChooseVisual(display, screen, withAlpha))
        return info;
    return glXChooseVisual(display, screen, withoutAlpha);
}

// XIfEvent predicate that matches only the MapNotify of the window whose id arg points at, leaving
// other events queued.
Bool isMapNotify(Display*, XEvent* event, XPointer arg)
{
    return event->type == MapNotify && event->xmap.window == *reinterpret_cast<Window*>(arg);
}

}  // namespace

void keepGLDriverLoaded()
{
    static std::once_flag once;
    // call_once runs the search once per process, even when windows are created from several
    // threads.
    std::call_once(once, [] {
        std::string dirs = "/usr/lib/x86_64-linux-gnu/dri:/usr/lib/dri";
        if (const char* env = std::getenv("LIBGL_DRIVERS_PATH"))
            dirs = std::string(env) + ":" + dirs;
        size_t start = 0;
        // Testing start <= size also tries an empty last entry; find returns npos after the last
        // colon, which min turns into the string's end. RTLD_NODELETE keeps the library mapped
        // after any dlclose, and the first directory that loads it ends the search.
        while (start <= dirs.size()) {
            const size_t end = std::min(dirs.find(':', start), dirs.size());
            const std::string path = dirs.substr(start, end - start) + "/swrast_dri.so";
            if (dlopen(path.c_str(), RTLD_NOW | RTLD_NODELETE))
                return;
            start = end + 1;
        }
    });
}

RenderWindow::RenderWindow(int width, int height) : _width(width), _height(height)
{
    keepGLDriverLoaded();
    _display = XOpenDisplay(nullptr);
    // Without a display or visual the constructor returns with _window still 0, so valid() is
    // false.
    if (!_display)
        return;
    const int screen = DefaultScreen(_display);
    XVisualInfo* info = chooseVisual(_display, screen);
    if (!info)
        return;
    const Window parent = RootWindow(_display, screen);
    _colormap = XCreateColormap(_display, parent, info->visual, AllocNone);
    XSetWindowAttributes attributes{};
    attributes.colormap = _colormap;
    attributes.border_pixel = 0;
    // StructureNotifyMask is what delivers the MapNotify the constructor waits for below.
    attributes.event_mask = StructureNotifyMask;
    Window window = XCreateWindow(_display, parent, 0, 0, width, height, 0, info->depth, InputOutput,
                                  info->visual, CWColormap | CWBorderPixel | CWEventMask, &attributes);
    XFree(info);
    XMapWindow(_display, window);
    XEvent event;
    // Blocks until the server reports this window mapped, so the window is mapped before the
    // constructor returns.
    XIfEvent(_display, &event, isMapNotify, reinterpret_cast<XPointer>(&window));
    XSync(_display, False);
    _window = window;
}

RenderWindow::~RenderWindow()
{
    destroy();
    if (_display)
        XCloseDisplay(_display);
}

void RenderWindow::destroy()
{
    // Also reached from the destructor after an explicit destroy; the handles zeroed here mean a
    // second call frees nothing.
    if (!_display)
        return;
    if (_window) {
        XDestroyWindow(_display, _window);
        _window = 0;
    }
    if (_colormap) {
        XFreeColormap(_display, _colormap);
        _colormap = 0;
    }
    XSync(_display, False);
}

osg::ref_ptr<FrameCapture> FrameCapture::attach(osgViewer::Viewer& viewer)
{
    osg::ref_ptr<FrameCapture> capture = new FrameCapture;
    // Replaces any final draw callback the camera had; the camera and the returned pointer hold
    // the same capture.
    viewer.getCamera()->setFinalDrawCallback(capture);
    return capture;
}

void FrameCapture::operator()(osg::RenderInfo& renderInfo) const
{
    const osg::Viewport* viewport = renderInfo.getCurrentCamera()->getViewport();
    if (!viewport)
        return;
    osg::ref_ptr<osg::Image> image = new osg::Image;
    // Reads the viewport's rectangle as RGBA bytes on the drawing thread, before the lock is
    // taken, so readers wait only for the pointer swap.
    image->readPixels(static_cast<int>(viewport->x()), static_cast<int>(viewport->y()),
                      static_cast<int>(viewport->width()), static_cast<int>(viewport->height()),
                      GL_RGBA, GL_UNSIGNED_BYTE);
    std::lock_guard<std::mutex> lock(_mutex);
    _image = image;
    ++_frames;
}

unsigned int FrameCapture::frames() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _frames;
}

osg::ref_ptr<osg::Image> FrameCapture::image() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _image;
}

int FrameCapture::width() const
{
    osg::ref_ptr<osg::Image> img = image();
    return img ? img->s() : 0;
}

int FrameCapture::height() const
{
    osg::ref_ptr<osg::Image> img = image();
    return img ? img->t() : 0;
}

osg::Vec4ub FrameCapture::pixel(int x, int y) const
{
    osg::ref_ptr<osg::Image> img = image();
    // Coordinates outside the image return transparent black instead of reading past the image.
    if (!img || x < 0 || y < 0 || x >= img->s() || y >= img->t())
        return osg::Vec4ub(0, 0, 0, 0);
    const unsigned char* p = img->data(x, y);
    return osg::Vec4ub(p[0], p[1], p[2], p[3]);
}

bool isNear(const osg::Vec4ub& pixel, const osg::Vec4& colour, int tolerance)
{
    for (int c = 0; c < 3; ++c) {
        // The colour is clamped to 0..1 and rounded: 0.5 becomes lround(127.5) = 128, so with
        // tolerance 8 a channel of 120 passes and 119 fails.
        const int want = static_cast<int>(std::lround(std::clamp(colour[c], 0.f, 1.f) * 255.f));
        if (std::abs(static_cast<int>(pixel[c]) - want) > tolerance)
            return false;
    }
    return true;
}

int FrameCapture::countNear(const osg::Vec4& colour, int tolerance) const
{
    // 1 << 30 stands for no upper bound; the loops below cut it to the image size.
    return countNear(colour, tolerance, 0, 0, 1 << 30, 1 << 30);
}

int FrameCapture::countNear(const osg::Vec4& colour, int tolerance, int x0, int y0, int x1, int y1) const
{
    osg::ref_ptr<osg::Image> img = image();
    if (!img)
        return 0;
    int count = 0;
    for (int y = std::max(0, y0); y < std::min(img->t(), y1); ++y)
        for (int x = std::max(0, x0); x < std::min(img->s(), x1); ++x) {
            const unsigned char* p = img->data(x, y);
            if (isNear(osg::Vec4ub(p[0], p[1], p[2], p[3]), colour, tolerance))
                ++count;
        }
    return count;
}

int FrameCapture::countOther(const osg::Vec4& colour, int tolerance, int x0, int y0, int x1, int y1) const
{
    osg::ref_ptr<osg::Image> img = image();
    if (!img)
        return 0;
    // Clips the rectangle to the image as countNear does, so a rectangle outside the image gives 0
    // rather than a negative count; for example, x0=-5 and x1=10 on a 320-wide image give w=10.
    const int w = std::max(0, std::min(img->s(), x1) - std::max(0, x0));
    const int h = std::max(0, std::min(img->t(), y1) - std::max(0, y0));
    return w * h - countNear(colour, tolerance, x0, y0, x1, y1);
}

}  // namespace skyvue::test
