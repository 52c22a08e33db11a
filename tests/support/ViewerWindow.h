#pragma once

// A viewer drawing into a window that already exists, as the plug-in's viewer draws into the
// browser's window.
//
//   skyvue::test::RenderWindow window(320, 240);
//   osgViewer::Viewer viewer;
//   if (skyvue::test::attachViewer(viewer, window)) ...

#include "support/RenderWindow.h"

#include <osgViewer/Viewer>

namespace skyvue::test {

// Gives the viewer's camera a double-buffered graphics context on the X11 window xid (no
// decoration) and a viewport over the whole window, and runs the viewer single-threaded.
// False when no context could be made; the viewer is then left as it was.
bool attachViewer(osgViewer::Viewer& viewer, unsigned long xid, int width, int height);
bool attachViewer(osgViewer::Viewer& viewer, const RenderWindow& window);

}  // namespace skyvue::test
