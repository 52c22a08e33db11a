/*
 * Draws a loaded cell as a level-of-detail node whose ranges are tested against per-range centres,
 * and supplies the traversal-mode rule it shares with RoomKeeper. Room::traverse first lets
 * choosesActiveChildren handle visitors that want all children or none, then picks children by
 * distance or by pixel size.
 */
#include "engine/Room.h"

#include <osg/CullStack>
#include <osg/NodeVisitor>

#include <algorithm>

bool choosesActiveChildren(osg::Group& node, osg::NodeVisitor& nv)
{
    switch (nv.getTraversalMode()) {
    case osg::NodeVisitor::TRAVERSE_ALL_CHILDREN:
        for (unsigned int i = 0; i < node.getNumChildren(); ++i)
            node.getChild(i)->accept(nv);
        return false;
    case osg::NodeVisitor::TRAVERSE_ACTIVE_CHILDREN:
        return true;
    default:
        return false;
    }
}

Room::Room(const osg::LOD& lod, const osg::CopyOp& copyop) : osg::LOD(lod, copyop) {}

Room::~Room() = default;

void Room::traverse(osg::NodeVisitor& nv)
{
    if (!choosesActiveChildren(*this, nv))
        return;

    // Ranges and children beyond the shorter of the two lists are ignored.
    const size_t count = std::min(_rangeList.size(), _children.size());
    if (_rangeMode == DISTANCE_FROM_EYE_POINT) {
        // A range without a centre of its own cannot be measured: it stays hidden.
        for (size_t i = 0; i < std::min(count, _centres.size()); ++i) {
            const float distance = nv.getDistanceToViewPoint(_centres[i], true);
            if (_rangeList[i].first <= distance && distance < _rangeList[i].second)
                _children[i]->accept(nv);
        }
        return;
    }

    float value = 0.f;
    osg::CullStack* cullStack = nv.asCullStack();
    if (cullStack && cullStack->getLODScale() != 0.f) {
        value = cullStack->clampedPixelSize(getBound()) / cullStack->getLODScale();
    } else if (!_rangeList.empty()) {
        // Without a cull stack or a non-zero LOD scale, the largest range minimum is used: ranges
        // [0,100) and [100,500) give 100, so only the second child is visited.
        value = _rangeList.front().first;
        for (const auto& range : _rangeList)
            value = std::max(value, range.first);
    }
    for (size_t i = 0; i < count; ++i)
        if (_rangeList[i].first <= value && value < _rangeList[i].second)
            _children[i]->accept(nv);
}
