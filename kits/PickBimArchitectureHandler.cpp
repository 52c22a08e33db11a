/*
 * Turns a left click into an element pick. pick intersects the view and takes the first hit whose
 * node name carries an element id. It then toggles that node's selection and the shared blink
 * update callback, and passes the id to every registered callback. _mutex guards the observed
 * selection and the callback list. Callbacks are always called on a snapshot taken under the lock
 * and run after the lock is released.
 */
#include "kits/PickBimArchitectureHandler.h"

#include "kits/ElementHit.h"
#include "kits/ElementId.h"
#include "kits/ElementLayers.h"
#include "kits/IndexedIntersectionVisitor.h"

#include <osg/ValueObject>

#include <algorithm>
#include <iostream>

namespace BelnorKits {

PickBimArchitectureHandler::PickBimArchitectureHandler()
    : _pickRoot(new osg::Group()), _blink(new GeovelaUtil::ScintillationNodeCallBack(3))
{
}

// A shallow copy: the pick root and the blink callback are the same objects, and the callbacks and
// the selection are copied under the source's lock.
PickBimArchitectureHandler::PickBimArchitectureHandler(const PickBimArchitectureHandler& rhs,
                                                       const osg::CopyOp& copyop)
    : osg::Object(rhs, copyop), osg::Callback(rhs, copyop), osgGA::GUIEventHandler(rhs, copyop),
      _pickRoot(rhs._pickRoot), _blink(rhs._blink)
{
    std::lock_guard<std::mutex> lock(rhs._mutex);
    _callbacks = rhs._callbacks;
    _selected = rhs._selected;
}

bool PickBimArchitectureHandler::handle(const osgGA::GUIEventAdapter& ea,
                                        osgGA::GUIActionAdapter& aa)
{
    if (ea.getEventType() == osgGA::GUIEventAdapter::PUSH
        && ea.getButton() == osgGA::GUIEventAdapter::LEFT_MOUSE_BUTTON) {
        // Only views can compute intersections; any other action adapter leaves the click
        // unhandled.
        if (auto* view = dynamic_cast<osgViewer::View*>(&aa))
            pick(view, ea);
    }
    return false;
}

void PickBimArchitectureHandler::pick(osgViewer::View* view, const osgGA::GUIEventAdapter& ea)
{
    osgUtil::LineSegmentIntersector::Intersections hits;
    // Large models are searched through box trees of their groups, not walked element by element.
    if (!view || !computeIndexedIntersections(*view, ea, hits, 0xffffffff))
        return;

    osg::Node* picked = nullptr;
    int id = 0;
    for (const auto& hit : hits) {
        osg::Node* node = elementNodeOfHit(hit);
        if (!node)
            return;  // a hit without a node path tells nothing about the scene
        // The first hit with an id wins; hits before it whose nodes carry no id are passed over.
        if (findID(node->getName(), id)) {
            picked = node;
            break;
        }
    }
    if (!picked) {
        // A click that meets no element hides the pick root and leaves the selection and the
        // callbacks untouched.
        _pickRoot->setNodeMask(0);
        return;
    }

    {
        std::lock_guard<std::mutex> lock(_mutex);
        osg::ref_ptr<osg::Node> selected;
        // Clicking the selected element again only deselects it, and clicking another element
        // moves the selection there. The blink callback object is shared, so it sits on one node
        // at most. The callbacks below receive the id in both cases.
        if (_selected.lock(selected)) {
            unselectLocked(selected.get());
            if (selected.get() != picked) {
                _selected = picked;
                picked->addUpdateCallback(_blink.get());
            }
        } else {
            _selected = picked;
            picked->addUpdateCallback(_blink.get());
        }
    }

    // Callbacks run without the lock: they may call back into the handler.
    for (const auto& callback : callbacksSnapshot())
        callback->onPick(id);
}

void PickBimArchitectureHandler::addCallBack(CallBack* callback)
{
    if (!callback)
        return;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _callbacks.emplace_back(callback);
    }
    std::cout << "加入执行回调函数" << std::endl;
}

void PickBimArchitectureHandler::removeCallBack(CallBack* callback)
{
    if (!callback)
        return;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _callbacks.erase(std::remove(_callbacks.begin(), _callbacks.end(), callback),
                         _callbacks.end());
    }
    // The selection is cleared in every case, even when the callback was not registered.
    resetPick();
}

void PickBimArchitectureHandler::resetPick()
{
    std::lock_guard<std::mutex> lock(_mutex);
    osg::ref_ptr<osg::Node> selected;
    if (_selected.lock(selected))
        unselectLocked(selected.get());
    // This also clears an observer whose node was already freed.
    _selected = nullptr;
}

void PickBimArchitectureHandler::unselectLocked(osg::Node* node)
{
    // Undoes both the update callback and the element's blink layer; the caller must hold _mutex.
    node->removeUpdateCallback(_blink.get());
    elementlayers::setBlink(*node, false);
    _selected = nullptr;
}

osg::Node* PickBimArchitectureHandler::getPickRoot()
{
    return _pickRoot.get();
}

void PickBimArchitectureHandler::queryArchitectureAttribute(int id)
{
    for (const auto& callback : callbacksSnapshot())
        callback->onPick(id);
}

void PickBimArchitectureHandler::queryArchitectureAttribute(std::string text, int id)
{
    for (const auto& callback : callbacksSnapshot())
        callback->onQuery(text, id);
    // Shown only after every onQuery callback has run, which undoes the hide from a pick that met
    // nothing.
    _pickRoot->setNodeMask(0xffffffff);
}

osg::ref_ptr<osg::Node> PickBimArchitectureHandler::getSelected() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    osg::ref_ptr<osg::Node> selected;
    _selected.lock(selected);
    return selected;
}

std::vector<osg::ref_ptr<PickBimArchitectureHandler::CallBack>>
PickBimArchitectureHandler::callbacksSnapshot() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _callbacks;
}

// id is left unchanged when the name carries no element id.
bool PickBimArchitectureHandler::findID(std::string name, int& id)
{
    const auto found = pickElementId(name);
    if (found)
        id = *found;
    return found.has_value();
}

std::string PickBimArchitectureHandler::getRootFileName(osg::Node* node)
{
    // The file a node came from is recorded on the scene root that its loader made.
    for (osg::Node* n = node; n && n->getNumParents() > 0;) {
        osg::Group* parent = n->getParent(0);
        // Only ancestors are checked, not the node itself, and each step follows the first parent,
        // so a shared node is traced through that parent only.
        if (parent->getName() == "Scene Root") {
            std::cout << "找到文件根  node name " << parent->getName() << std::endl;
            std::string fileName;
            parent->getUserValue("fileName", fileName);
            std::cout << "文件名  " << fileName << std::endl;
            return fileName;
        }
        n = parent;
    }
    // Empty when no such root is found, and also empty when the root holds no "fileName" value,
    // since getUserValue then leaves fileName as it was.
    return std::string();
}

}  // namespace BelnorKits
