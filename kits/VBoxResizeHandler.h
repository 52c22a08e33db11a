#pragma once

#include <osg/Camera>
#include <osg/observer_ptr>
#include <osgGA/GUIEventHandler>
#include <osgWidget/Box>
#include <osgWidget/WindowManager>

// Keeps a legend box fitted to its window: on a resize, the legend's orthographic camera
// and window manager take the new size and the box goes back to the lower right corner.
// It only observes the legend; once any part of it is gone the handler does nothing.
class VBoxResizeHandler : public osgGA::GUIEventHandler
{
public:
    VBoxResizeHandler(osgWidget::WindowManager* windowManager, osgWidget::Box* box, osg::Camera* camera);
    VBoxResizeHandler(const VBoxResizeHandler& other, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);
    META_Object(GeovelaKits, VBoxResizeHandler)

    using osgGA::GUIEventHandler::handle;
    bool handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa, osg::Object* object,
                osg::NodeVisitor* nv) override;

    // Fits the legend to a window of w x h pixels; false when the legend is gone.
    bool fit(double width, double height);

    // Where the box's origin goes in a manager of the given width: 20 units in from the
    // right edge and 20 above the bottom.
    static osg::Vec2 boxOrigin(double managerWidth, double boxWidth);

protected:
    VBoxResizeHandler() = default;
    ~VBoxResizeHandler() override = default;

private:
    osg::observer_ptr<osgWidget::WindowManager> _windowManager;
    osg::observer_ptr<osgWidget::Box> _box;
    osg::observer_ptr<osg::Camera> _camera;
};
