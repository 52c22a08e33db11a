#pragma once

#include "kits/ScintillationNodeCallBack.h"

#include <osg/Group>
#include <osg/observer_ptr>
#include <osgGA/GUIEventHandler>
#include <osgViewer/View>

#include <mutex>
#include <string>
#include <vector>

namespace BelnorKits {

// Picks BIM elements: a left click on an element (a node whose name carries an element id)
// selects it and makes it blink, a second click on it deselects it; either way every
// registered callback receives the element's id.
class PickBimArchitectureHandler : public osgGA::GUIEventHandler
{
public:
    // Receives picked element ids. Defined here in full so that libraries deriving from it
    // compile its defaults themselves.
    class CallBack : public osg::Referenced
    {
    public:
        virtual bool onPick(int id) { return true; }
        virtual bool onQuery(std::string text, int id) { return true; }

    protected:
        ~CallBack() override = default;
    };

    PickBimArchitectureHandler();
    PickBimArchitectureHandler(const PickBimArchitectureHandler& rhs,
                               const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);

    META_Object(BelnorKits, PickBimArchitectureHandler)

    // A left-button press in a view picks; the event stays available to other handlers.
    bool handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa) override;

    virtual void pick(osgViewer::View* view, const osgGA::GUIEventAdapter& ea);

    // Callbacks are held by reference; the same callback may be registered more than once.
    void addCallBack(CallBack* callback);
    // Drops every registration of the callback and clears the selection.
    void removeCallBack(CallBack* callback);
    // Stops the blink and removes the tint of the selected element, if any.
    void resetPick();

    // An empty group: hidden by a pick that meets no element, shown by a text query.
    osg::Node* getPickRoot();

    void queryArchitectureAttribute(int id);
    void queryArchitectureAttribute(std::string text, int id);

    // The element selected now (null when none, or when it left the scene and was freed).
    osg::ref_ptr<osg::Node> getSelected() const;

protected:
    ~PickBimArchitectureHandler() override = default;

private:
    bool findID(std::string name, int& id);
    std::string getRootFileName(osg::Node* node);

    std::vector<osg::ref_ptr<CallBack>> callbacksSnapshot() const;
    void unselectLocked(osg::Node* node);

    osg::ref_ptr<osg::Group> _pickRoot;
    std::vector<osg::ref_ptr<CallBack>> _callbacks;
    // Observed, not held: a model swap or scene clear frees the element, and the handler then
    // simply has no selection.
    osg::observer_ptr<osg::Node> _selected;
    osg::ref_ptr<GeovelaUtil::ScintillationNodeCallBack> _blink;
    // Callback registration and reset come from the main thread, picks from the render thread.
    mutable std::mutex _mutex;
};

}  // namespace BelnorKits
