#pragma once

#include <osg/Group>
#include <osgGA/StandardManipulator>
#include <osgViewer/Viewer>

#include <vector>

namespace kitsview::test {

// A view without a window whose events are fed by hand with chosen times: each frame
// advances the clock and hands the queued events, then the frame event, to the camera
// manipulator with the view as its action adapter, as the viewer's event traversal does.
// Pointer warps requested by the manipulator are kept.
class FlyRig
{
public:
    struct RecordingViewer : public osgViewer::Viewer
    {
        void requestWarpPointer(float x, float y) override { warps.emplace_back(x, y); }
        std::vector<osg::Vec2> warps;
    };

    static constexpr int width = 800;
    static constexpr int height = 600;

    explicit FlyRig(osgGA::StandardManipulator* manipulator,
                    const osg::Vec3d& eye = osg::Vec3d(0.0, 0.0, 0.0),
                    const osg::Vec3d& look = osg::Vec3d(0.0, 1.0, 0.0),
                    const osg::Vec3d& up = osg::Vec3d(0.0, 0.0, 1.0))
        : viewer(new RecordingViewer)
        , manipulator(manipulator)
    {
        viewer->setSceneData(new osg::Group);
        viewer->setCameraManipulator(manipulator, false);
        viewer->getEventQueue()->getCurrentEventState()->setInputRange(0.0f, 0.0f, float(width), float(height));
        manipulator->setTransformation(eye, eye + look, up);
    }

    osgGA::EventQueue* queue() { return viewer->getEventQueue(); }

    static unsigned int buttonNumber(unsigned int button)
    {
        return button == osgGA::GUIEventAdapter::LEFT_MOUSE_BUTTON     ? 1
               : button == osgGA::GUIEventAdapter::MIDDLE_MOUSE_BUTTON ? 2
                                                                       : 3;
    }

    // n frames, dt seconds apart.
    void frames(int n, double dt = 1.0 / 60.0)
    {
        for (int i = 0; i < n; ++i) {
            time += dt;
            osgGA::EventQueue::Events events;
            queue()->takeEvents(events);
            queue()->frame(time);
            queue()->takeEvents(events);
            for (auto& event : events)
                if (osgGA::GUIEventAdapter* ea = event->asGUIEventAdapter())
                    manipulator->handle(*ea, *viewer);
        }
    }

    void keyDown(int key) { queue()->keyPress(key, time); }
    void keyUp(int key) { queue()->keyRelease(key, time); }
    // button: osgGA::GUIEventAdapter's LEFT_, MIDDLE_ or RIGHT_MOUSE_BUTTON.
    void press(unsigned int button) { queue()->mouseButtonPress(width / 2.0f, height / 2.0f, buttonNumber(button), time); }
    void release(unsigned int button)
    {
        queue()->mouseButtonRelease(width / 2.0f, height / 2.0f, buttonNumber(button), time);
    }
    void moveTo(float x, float y) { queue()->mouseMotion(x, y, time); }
    void scroll(bool up)
    {
        queue()->mouseScroll(up ? osgGA::GUIEventAdapter::SCROLL_UP : osgGA::GUIEventAdapter::SCROLL_DOWN, time);
    }

    osg::Vec3d eye() const
    {
        osg::Vec3d eye, center, up;
        manipulator->getTransformation(eye, center, up);
        return eye;
    }
    osg::Vec3d look() const
    {
        osg::Vec3d eye;
        osg::Quat rotation;
        manipulator->getTransformation(eye, rotation);
        return rotation * osg::Vec3d(0.0, 0.0, -1.0);
    }
    osg::Vec3d up() const
    {
        osg::Vec3d eye;
        osg::Quat rotation;
        manipulator->getTransformation(eye, rotation);
        return rotation * osg::Vec3d(0.0, 1.0, 0.0);
    }

    osg::ref_ptr<RecordingViewer> viewer;
    osg::ref_ptr<osgGA::StandardManipulator> manipulator;
    double time = 0.0;
};

}  // namespace kitsview::test
