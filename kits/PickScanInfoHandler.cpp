/*
 * Turns a press of any mouse button in a view into a globe point. The nearest hit's world point is
 * converted with the spatial reference given to setSRS and handed, with the hit node, to each
 * registered callback. _mutex guards the reference and the list; pick copies both under the lock
 * and calls the callbacks unlocked.
 */
#include "kits/PickScanInfoHandler.h"

#include "kits/ElementHit.h"

#include <osg/Notify>

namespace BelnorKits {

PickScanInfoHandler::PickScanInfoHandler() = default;

PickScanInfoHandler::PickScanInfoHandler(const PickScanInfoHandler& rhs,
                                         const osg::CopyOp& copyop)
    : osg::Object(rhs, copyop), osg::Callback(rhs, copyop), osgGA::GUIEventHandler(rhs, copyop)
{
    // A shallow copy: the callbacks and the spatial reference are shared with the source.
    std::lock_guard<std::mutex> lock(rhs._mutex);
    _callbacks = rhs._callbacks;
    _srs = rhs._srs;
}

void PickScanInfoHandler::setSRS(const osgEarth::SpatialReference* srs)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _srs = srs;
}

void PickScanInfoHandler::addCallBack(pickCallBack* callback)
{
    if (!callback)
        return;
    std::lock_guard<std::mutex> lock(_mutex);
    _callbacks.emplace_back(callback);
}

bool PickScanInfoHandler::handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa)
{
    if (ea.getEventType() == osgGA::GUIEventAdapter::PUSH) {
        if (auto* view = dynamic_cast<osgViewer::View*>(&aa))
            pick(view, ea);
    }
    return false;
}

void PickScanInfoHandler::pick(osgViewer::View* view, const osgGA::GUIEventAdapter& ea)
{
    osgUtil::LineSegmentIntersector::Intersections hits;
    if (!view || !view->computeIntersections(ea, hits, 0xffffffff))
        return;

    // computeIntersections returns true only with a non-empty set, and the set is ordered along
    // the ray, so begin is the nearest hit.
    const auto& nearest = *hits.begin();
    osg::ref_ptr<osg::Node> node = elementNodeOfHit(nearest);
    if (!node)
        return;
    OSG_NOTICE << "pick object name ANSI " << node->getName() << std::endl;

    osg::ref_ptr<const osgEarth::SpatialReference> srs;
    std::vector<osg::ref_ptr<pickCallBack>> callbacks;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        srs = _srs;
        callbacks = _callbacks;
    }
    // With no reference set, the pick only logs the node's name.
    if (!srs)
        return;
    osg::Vec3d point(0.0, 0.0, 0.0);
    srs->transformFromWorld(nearest.getWorldIntersectPoint(), point);
    for (const auto& callback : callbacks)
        callback->onScanInfo(node.get(), point);
}

}  // namespace BelnorKits
