/*
 * Selects model elements with the mouse and tints them, keeping a stack of selected nodes with the
 * state set each had before. A left click picks through the indexed intersection visitor and
 * pushes the nearest hit that belongs to an element; a right click pops the newest selection and
 * restores its node's earlier state set. The stack is guarded by a mutex, so the selection can be
 * read or cleared from other threads.
 */
#include "kits/ModelSelector.h"

#include "kits/ElementHit.h"
#include "kits/ElementId.h"
#include "kits/IndexedIntersectionVisitor.h"

#include <osg/BlendColor>
#include <osg/BlendFunc>
#include <osgViewer/View>

#include <algorithm>

ModelSelector::ModelSelector() = default;

ModelSelector::ModelSelector(const ModelSelector& rhs, const osg::CopyOp& copyop)
    : osg::Object(rhs, copyop), osg::Callback(rhs, copyop), osgGA::GUIEventHandler(rhs, copyop)
{
    // Only the stack is copied, under rhs's lock; the mutex itself is never copied.
    std::lock_guard<std::mutex> lock(rhs._mutex);
    _stack = rhs._stack;
}

bool ModelSelector::handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa)
{
    if (ea.getEventType() != osgGA::GUIEventAdapter::PUSH)
        return false;

    if (ea.getButton() == osgGA::GUIEventAdapter::LEFT_MOUSE_BUTTON) {
        auto* view = dynamic_cast<osgViewer::View*>(&aa);
        osgUtil::LineSegmentIntersector::Intersections hits;
        if (!view || !computeIndexedIntersections(*view, ea, hits, 0xffffffff))
            return false;
        // Intersections are ordered by distance along the pick segment, so the first hit that maps
        // to an element is the nearest element.
        for (const auto& hit : hits) {
            if (osg::Node* node = elementNodeOfHit(hit)) {
                pushHighLight(node);
                break;
            }
        }
    } else if (ea.getButton() == osgGA::GUIEventAdapter::RIGHT_MOUSE_BUTTON) {
        popHighLight();
    }
    // Always false, so other handlers still see the click.
    return false;
}

void ModelSelector::pushHighLight(osg::Node* node)
{
    if (!node)
        return;
    std::lock_guard<std::mutex> lock(_mutex);
    // A node already selected is not pushed again, so a repeated click does not stack a tint on
    // top of a tint.
    if (std::any_of(_stack.begin(), _stack.end(),
                    [node](const Entry& e) { return e.node.get() == node; }))
        return;

    osg::StateSet* previous = node->getStateSet();
    _stack.push_back({node, previous});

    // A shallow copy: the node's textures and their images stay shared; only the blend
    // attributes set below are the selection's own.
    osg::ref_ptr<osg::StateSet> tinted =
        previous ? new osg::StateSet(*previous, osg::CopyOp::SHALLOW_COPY) : new osg::StateSet();
    // PROTECTED keeps an OVERRIDE set higher in the scene from turning the tint off.
    const auto onProtected = osg::StateAttribute::ON | osg::StateAttribute::PROTECTED;
    tinted->setMode(GL_BLEND, onProtected);
    // The element's own colour plus half of what lies behind it.
    tinted->setAttributeAndModes(
        new osg::BlendFunc(GL_CONSTANT_COLOR, GL_ONE_MINUS_CONSTANT_ALPHA), onProtected);
    tinted->setAttributeAndModes(new osg::BlendColor(osg::Vec4(1.0f, 1.0f, 1.0f, 0.5f)),
                                 onProtected);
    node->setStateSet(tinted.get());
}

bool ModelSelector::popLocked()
{
    if (_stack.empty())
        return false;
    Entry& newest = _stack.back();
    // Puts back the state set the node had before it was selected, which may be null.
    newest.node->setStateSet(newest.previous.get());
    _stack.pop_back();
    return true;
}

void ModelSelector::popHighLight()
{
    std::lock_guard<std::mutex> lock(_mutex);
    popLocked();
}

void ModelSelector::clearHighLight()
{
    std::lock_guard<std::mutex> lock(_mutex);
    // Pops newest first, so each node gets back the state set it had when it was selected.
    while (popLocked()) {
    }
}

std::vector<std::string> ModelSelector::getSelects() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<std::string> ids;
    for (const Entry& e : _stack) {
        // Nodes whose names give no element id are left out, so the list can be shorter than the
        // stack.
        std::string id = selectorElementIdText(e.node->getName());
        if (!id.empty())
            ids.push_back(std::move(id));
    }
    return ids;
}

std::vector<osg::ref_ptr<osg::Node>> ModelSelector::getSelectedNodes() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<osg::ref_ptr<osg::Node>> nodes;
    for (const Entry& e : _stack)
        nodes.push_back(e.node);
    return nodes;
}
