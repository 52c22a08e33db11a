/*
 * Walks a hit's node path backwards, skipping null entries and drawables, to the nearest other
 * node.
 */
#include "kits/ElementHit.h"

#include <osg/Drawable>

osg::Node* elementNodeOfHit(const osgUtil::LineSegmentIntersector::Intersection& hit)
{
    for (auto it = hit.nodePath.rbegin(); it != hit.nodePath.rend(); ++it) {
        if (*it && !(*it)->asDrawable())
            return *it;
    }
    return nullptr;
}
