#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>

namespace skyvue::host {

// The X server to use: the test display that the build's Xvfb fixture wrote down (when
// SKYVUE_BUILD_DIR names a build that has one), else DISPLAY. Sets DISPLAY so the plug-in's
// own connections reach the same server. Empty when none is known.
std::string chooseDisplay();

// A visual GL can render to as the plug-in asks (RGBA, double buffered, 24-bit depth), or null.
XVisualInfo* chooseGLVisual(::Display* display);

// Keeps GL's driver loaded for the life of the connection. Each window the plug-in attaches to
// opens a connection of its own, and Mesa loads (and relocates) its driver for it anew whenever
// no other connection holds it: a large part of an attach. Call it once; the context is never
// made current.
void keepGLDriverLoaded(::Display* display, XVisualInfo* visual);

// A top-level window of that visual, mapped and waited for; selects the input the host forwards.
::Window createPluginWindow(::Display* display, XVisualInfo* visual, unsigned width, unsigned height);

}  // namespace skyvue::host
