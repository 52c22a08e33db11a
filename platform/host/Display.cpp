#include "host/Display.h"

#include <GL/glx.h>

#include <cstdlib>
#include <fstream>

namespace skyvue::host {

std::string chooseDisplay()
{
    if (const char* build = std::getenv("SKYVUE_BUILD_DIR")) {
        std::ifstream in(std::string(build) + "/xvfb.display");
        std::string num;
        if (in >> num) {
            setenv("DISPLAY", (":" + num).c_str(), 1);
            return ":" + num;
        }
    }
    const char* display = std::getenv("DISPLAY");
    return display ? display : "";
}

XVisualInfo* chooseGLVisual(::Display* display)
{
    int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8,
                        GLX_DEPTH_SIZE, 24, None};
    return glXChooseVisual(display, DefaultScreen(display), attributes);
}

void keepGLDriverLoaded(::Display* display, XVisualInfo* visual)
{
    // Left to the end of the process, as the connection is.
    static GLXContext context = glXCreateContext(display, visual, nullptr, True);
    (void)context;
}

::Window createPluginWindow(::Display* display, XVisualInfo* visual, unsigned width, unsigned height)
{
    ::Window root = RootWindow(display, visual->screen);
    XSetWindowAttributes attrs{};
    attrs.colormap = XCreateColormap(display, root, visual->visual, AllocNone);
    attrs.background_pixel = 0;
    attrs.border_pixel = 0;
    // Pages read their pixels back; other windows (other tests) may lie on top.
    attrs.backing_store = Always;
    attrs.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                       KeyReleaseMask | StructureNotifyMask | ExposureMask;
    ::Window window = XCreateWindow(display, root, 0, 0, width, height, 0, visual->depth, InputOutput,
                                    visual->visual, CWColormap | CWBackPixel | CWBorderPixel | CWEventMask | CWBackingStore,
                                    &attrs);
    XMapWindow(display, window);
    // Wait until the server shows it, so the first frame has somewhere to go.
    XEvent event;
    do {
        XWindowEvent(display, window, StructureNotifyMask, &event);
    } while (event.type != MapNotify);
    XFreeColormap(display, attrs.colormap);
    return window;
}

}  // namespace skyvue::host
