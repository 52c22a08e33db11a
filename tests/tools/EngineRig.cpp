/*
 * Drives an osgMainApp through a real window for the tool tests. The constructor binds the
 * engine's viewer to the window and attaches a frame capture. Each input method ends with a frame,
 * so its effect is drawn and can be read back. frames runs the engine's pending closures before
 * each viewer frame. The free helpers write a row model, map an element's index to its window
 * column, and judge and print read-back pixels.
 */
#include "EngineRig.h"

#include "support/ModelFixtures.h"
#include "support/TestTime.h"

#include <osg/Timer>
#include <osgViewer/GraphicsWindow>

#include <cmath>

namespace toolstest {

namespace {

// The centre-to-centre distance between neighbouring elements along x. writeRowModel places
// elements with it and rowColumn finds their columns with it, so both must use the same value.
constexpr double kRowSpacing = 6.0;
// How far the eye stands down -y from the row; it is also the depth used in rowColumn's
// projection.
constexpr double kEyeDistance = 30.0;

}  // namespace

EngineRig::EngineRig()
{
    // Without a window or a viewer the rig stays invalid and attaches no capture, so tests must
    // stop on valid() before reading pixels.
    if (!_window.valid() || !engine.initViewer(_window.xid(), kWidth, kHeight))
        return;
    _capture = skyvue::test::FrameCapture::attach(engine.viewer);
    _valid = true;
}

void EngineRig::frames(int n)
{
    for (int i = 0; i < n; ++i) {
        // Closures queued since the last frame run first, so their effect shows in the frame
        // drawn.
        engine.executor().runPending();
        engine.viewer.frame();
    }
}

bool EngineRig::framesUntil(const std::function<bool()>& condition, double seconds)
{
    const osg::Timer_t start = osg::Timer::instance()->tick();
    const double limit = seconds * skyvue::test::timeFactor();
    // The condition is checked before each frame, so one that already holds costs no frame. The
    // limit is checked only between frames, so a slow frame can run past it.
    while (!condition()) {
        if (osg::Timer::instance()->delta_s(start, osg::Timer::instance()->tick()) > limit)
            return false;
        frames(1);
    }
    return true;
}

void EngineRig::click(int x, int yDown, int button)
{
    auto* window = dynamic_cast<osgViewer::GraphicsWindow*>(engine.viewer.getCamera()->getGraphicsContext());
    // The queue numbers buttons as the window system does: 1 left, 2 middle, 3 right.
    const unsigned int number = button == osgGA::GUIEventAdapter::RIGHT_MOUSE_BUTTON    ? 3
                                : button == osgGA::GUIEventAdapter::MIDDLE_MOUSE_BUTTON ? 2
                                                                                        : 1;
    osgGA::EventQueue* queue = window->getEventQueue();
    // Motion, press and release all go into the queue together, and the single frame below
    // delivers them.
    queue->mouseMotion(x, yDown);
    queue->mouseButtonPress(x, yDown, number);
    queue->mouseButtonRelease(x, yDown, number);
    frames(1);
}

void EngineRig::key(int key)
{
    auto* window = dynamic_cast<osgViewer::GraphicsWindow*>(engine.viewer.getCamera()->getGraphicsContext());
    window->getEventQueue()->keyPress(key);
    window->getEventQueue()->keyRelease(key);
    frames(1);
}

std::string writeRowModel(const std::string& dir, const std::vector<std::pair<std::string, osg::Vec4>>& elements,
                          const std::string& name)
{
    std::vector<skyvue::test::Element> row;
    // Element i is a 4-unit cube at x = 6·i, which leaves a 2-unit gap of background between
    // neighbours.
    for (std::size_t i = 0; i < elements.size(); ++i)
        row.push_back({elements[i].first, osg::Vec3(static_cast<float>(kRowSpacing * i), 0.f, 0.f),
                       osg::Vec3(4.f, 4.f, 4.f), elements[i].second});
    skyvue::test::HomeValues home;
    // The eye looks at the origin, so the first element sits at the window centre, as rowColumn
    // assumes.
    home.homeEye = osg::Vec3d(0, -kEyeDistance, 0);
    home.homeCenter = osg::Vec3d(0, 0, 0);
    home.homeUp = osg::Vec3d(0, 0, 1);
    osg::ref_ptr<osg::Group> model = skyvue::test::makeModel(row, home);
    // OVERRIDE keeps any child's state from turning lighting back on, so each pixel shows the
    // element's own colour.
    model->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF | osg::StateAttribute::OVERRIDE);
    const std::string path = dir + name;
    return skyvue::test::writeNode(*model, path) ? path : std::string();
}

int rowColumn(int index)
{
    // The engine's projection: 30 degrees vertically, the window's aspect.
    const double halfWidth = kEyeDistance * std::tan(osg::DegreesToRadians(15.0)) * EngineRig::kWidth /
                             EngineRig::kHeight;
    // Worked example for index 1: halfWidth = 30·tan 15°·200/150 ≈ 10.72, so the column is 100 +
    // 6/10.72·100 ≈ 155.98, which rounds to 156.
    return static_cast<int>(std::lround(EngineRig::kWidth / 2.0 + kRowSpacing * index / halfWidth *
                                                                      (EngineRig::kWidth / 2.0)));
}

bool looksTinted(const osg::Vec4ub& pixel)
{
    // Plain red reads about (255, 0, 0) and the clear colour's red is about 201, so red above 220
    // with green and blue above 30 matches neither of them.
    return pixel.r() > 220 && pixel.g() > 30 && pixel.b() > 30;
}

std::string describe(const osg::Vec4ub& pixel)
{
    return "(" + std::to_string(pixel.r()) + ", " + std::to_string(pixel.g()) + ", " + std::to_string(pixel.b()) + ")";
}

}  // namespace toolstest
