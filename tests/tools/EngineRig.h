#pragma once

// An engine drawing into a real X11 window, frames run on the test's thread (the engine's
// executor then runs its closures inline), input fed through the graphics window's own event
// queue as the plug-in feeds it, and the colour drawn read back.

#include "engine/osgMainApp.h"
#include "support/RenderWindow.h"

#include <osg/Vec4>
#include <osgGA/GUIEventAdapter>

#include <functional>
#include <string>

namespace toolstest {

const osg::Vec4 kClearColour(0.788f, 0.855f, 0.96f, 1.f);
const osg::Vec4 kRed(1.f, 0.f, 0.f, 1.f);
const osg::Vec4 kGreen(0.f, 1.f, 0.f, 1.f);

class EngineRig {
public:
    static constexpr int kWidth = 200, kHeight = 150;

    EngineRig();
    bool valid() const { return _valid; }

    void frames(int n);
    // Frames until the condition holds or the time (seconds times the build's test time factor)
    // runs out; true when it held.
    bool framesUntil(const std::function<bool()>& condition, double seconds);

    // Press and release at a window pixel (origin top left), then one frame.
    void click(int x, int yDown, int button = osgGA::GUIEventAdapter::LEFT_MOUSE_BUTTON);
    void clickCentre(int button = osgGA::GUIEventAdapter::LEFT_MOUSE_BUTTON)
    {
        click(kWidth / 2, kHeight / 2, button);
    }
    // Key press and release, then one frame.
    void key(int key);

    // The colour drawn at a window pixel (origin bottom left, as OpenGL counts) in the last frame.
    osg::Vec4ub pixel(int x, int y) const { return _capture->pixel(x, y); }
    osg::Vec4ub centre() const { return pixel(kWidth / 2, kHeight / 2); }

    osgMainApp engine;

private:
    skyvue::test::RenderWindow _window{kWidth, kHeight};
    osg::ref_ptr<skyvue::test::FrameCapture> _capture;
    bool _valid = false;
};

// The geodes of a model in one row along x, 8 units apart, first at x = 0, looked at from
// 30 units down -y; unlit, so a pixel shows an element's own colour. Written to dir + name.
std::string writeRowModel(const std::string& dir, const std::vector<std::pair<std::string, osg::Vec4>>& elements,
                          const std::string& name = "row.osgb");

// Window column (OpenGL pixels) of the element at index i of a row model, when the row's first
// element stands at the window centre.
int rowColumn(int index);

// Any tint of a red element (the highlight's, the selection's half-tint): blended over what lies
// behind it, the red keeps near full while green and blue show, as neither the element's own red
// nor the clear colour does.
bool looksTinted(const osg::Vec4ub& pixel);

// "(r, g, b)" for failure messages.
std::string describe(const osg::Vec4ub& pixel);

}  // namespace toolstest
