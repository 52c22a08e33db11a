#pragma once

#include <osg/BoundingBox>
#include <osg/Vec3d>
#include <osgGA/GUIEventAdapter>
#include <osgUtil/IntersectionVisitor>
#include <osgUtil/LineSegmentIntersector>
#include <osgViewer/View>

#include <cstdint>
#include <functional>
#include <vector>

// A bounding-volume tree over boxes, for finding the boxes a line segment crosses without
// looking at every one of them.
class BoxTree {
public:
    // Builds the tree over the boxes; item i of a query is boxes[i]. Invalid boxes are left out.
    void build(const std::vector<osg::BoundingBoxf>& boxes);

    // Calls visit(i) for every box the segment from start to end touches (boxes are widened by
    // a little to cover rounding), in no particular order.
    void query(const osg::Vec3d& start, const osg::Vec3d& end,
               const std::function<void(unsigned int)>& visit) const;

    // The union of the boxes.
    const osg::BoundingBoxf& bounds() const { return _bounds; }
    size_t size() const { return _items.size(); }

private:
    struct Branch {
        osg::BoundingBoxf box;
        // A leaf holds items [first, first + count); an inner branch (count 0) has its children
        // at first and first + 1.
        uint32_t first = 0;
        uint32_t count = 0;
    };
    std::vector<Branch> _branches;
    std::vector<uint32_t> _items;
    osg::BoundingBoxf _bounds;
};

// An intersection visitor that, in a plain group with many children, visits only the children
// whose bounds the pick segment crosses, found through a box tree kept on the group. The tree is
// made at the group's first pick and made again after anything below the group changed (children
// added, removed or replaced, cells paged in or out, geometry moved), which OSG signals by
// recomputing the group's bound. Node masks are checked on the way down as the plain visitor
// does, so hidden elements stay unpicked without any change to the trees.
class IndexedIntersectionVisitor : public osgUtil::IntersectionVisitor {
public:
    // Groups with fewer children are walked as usual.
    static constexpr unsigned int kMinIndexedChildren = 32;

    explicit IndexedIntersectionVisitor(osgUtil::Intersector* intersector)
        : osgUtil::IntersectionVisitor(intersector)
    {
    }

    void apply(osg::Group& group) override;
    using osgUtil::IntersectionVisitor::apply;
};

// Makes the box trees of the node and of everything below it (hidden parts too), deepest first,
// so that picks find them made. Meant for a model or a cell that has just been read and is not in
// the scene yet: made there, off the frame, the trees spare the first pick their making. A group
// changed afterwards gets its tree made again at its next pick.
void buildPickIndexes(osg::Node& node);

// Whether picks search the group through a box tree that is up to date with everything below it.
bool hasFreshPickIndex(const osg::Group& group);

// The hits under the event's mouse position in the view, as osgViewer::View::computeIntersections
// finds them, but walking the box trees of large groups instead of all their children.
bool computeIndexedIntersections(osgViewer::View& view, const osgGA::GUIEventAdapter& ea,
                                 osgUtil::LineSegmentIntersector::Intersections& hits,
                                 osg::Node::NodeMask traversalMask = 0xffffffff);
