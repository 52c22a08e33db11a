/*
 * Builds the render window on demand and connects the viewer and a frame capture to it, leaving
 * the capture unset when connecting fails.
 */
#include "kitsview/WindowViewer.h"

#include "support/ViewerWindow.h"

namespace kitsview::test {

bool WindowViewer::attach()
{
    window = std::make_unique<skyvue::test::RenderWindow>(width, height);
    if (!skyvue::test::attachViewer(*viewer, *window))
        return false;
    capture = skyvue::test::FrameCapture::attach(*viewer);
    return true;
}

}  // namespace kitsview::test
