#pragma once

#include <osg/Node>
#include <osg/StateSet>
#include <osgGA/GUIEventHandler>

#include <mutex>
#include <string>
#include <vector>

// Selects elements with a half-tint: a left click pushes the element under the mouse, a right
// click undoes the newest selection. The page reads the selected element ids and clears the
// selection from the main thread while clicks arrive in the render thread.
class ModelSelector : public osgGA::GUIEventHandler
{
public:
    ModelSelector();
    // Both selectors then refer to the same selected nodes and their remembered state.
    ModelSelector(const ModelSelector& rhs, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);

    META_Object(GeovelaKits, ModelSelector)

    // Presses only; the event stays available to other handlers.
    bool handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa) override;

    // Gives the node the half-tint; a null node or one already selected changes nothing.
    void pushHighLight(osg::Node* node);
    // Gives the newest selected node back the state set it had (none included).
    void popHighLight();
    // Undoes all selections, newest first.
    void clearHighLight();
    // Element ids of the selected nodes, oldest first; nodes without an id are left out.
    std::vector<std::string> getSelects() const;

    std::vector<osg::ref_ptr<osg::Node>> getSelectedNodes() const;

protected:
    // Leaves the tint of nodes still selected in place.
    ~ModelSelector() override = default;

private:
    struct Entry {
        osg::ref_ptr<osg::Node> node;
        osg::ref_ptr<osg::StateSet> previous;  // null when the node had none
    };

    bool popLocked();

    mutable std::mutex _mutex;
    std::vector<Entry> _stack;  // newest last
};
