#pragma once

#include <osg/Camera>
#include <osg/Image>

namespace GeovelaUtil {

// Render order number of the background camera among the post-render cameras: before the
// HUD cameras (order 0, which clear the depth buffer), so that the background is drawn
// after the scene, only where the scene left the depth buffer clear, and under the HUD
// whichever was added first.
constexpr int backgroundRenderOrderNum = -1;

// A camera that draws image over the whole viewport behind the scene. A null image gives a
// quad whose texture has no image.
osg::Camera* createBackGroundImage(osg::Image* image);

}  // namespace GeovelaUtil
