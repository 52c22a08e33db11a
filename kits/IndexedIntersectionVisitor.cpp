#include "kits/IndexedIntersectionVisitor.h"

#include <osg/Geode>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <typeinfo>

namespace {

constexpr uint32_t kLeafSize = 4;

}  // namespace

void BoxTree::build(const std::vector<osg::BoundingBoxf>& boxes)
{
    _branches.clear();
    _items.clear();
    _bounds.init();
    std::vector<osg::Vec3f> centres(boxes.size());
    for (uint32_t i = 0; i < boxes.size(); ++i) {
        if (!boxes[i].valid())
            continue;
        _items.push_back(i);
        centres[i] = boxes[i].center();
        _bounds.expandBy(boxes[i]);
    }
    if (_items.empty())
        return;
    _branches.reserve(2 * (_items.size() / kLeafSize + 1));
    _branches.push_back(Branch{_bounds, 0, static_cast<uint32_t>(_items.size())});
    // Splits each branch at the median centre along its box's longest side, depth first.
    std::vector<uint32_t> pending{0};
    while (!pending.empty()) {
        const uint32_t b = pending.back();
        pending.pop_back();
        const uint32_t first = _branches[b].first, count = _branches[b].count;
        if (count <= kLeafSize)
            continue;
        const osg::BoundingBoxf& box = _branches[b].box;
        const osg::Vec3f extent = box._max - box._min;
        const int axis = extent.x() >= extent.y() ? (extent.x() >= extent.z() ? 0 : 2)
                                                  : (extent.y() >= extent.z() ? 1 : 2);
        const auto begin = _items.begin() + first, end = begin + count, middle = begin + count / 2;
        std::nth_element(begin, middle, end, [&](uint32_t a, uint32_t c) {
            return centres[a][axis] < centres[c][axis];
        });
        Branch halves[2] = {{{}, first, count / 2}, {{}, first + count / 2, count - count / 2}};
        for (Branch& half : halves)
            for (uint32_t i = half.first; i < half.first + half.count; ++i)
                half.box.expandBy(boxes[_items[i]]);
        const uint32_t children = static_cast<uint32_t>(_branches.size());
        _branches[b].first = children;
        _branches[b].count = 0;
        _branches.push_back(halves[0]);
        _branches.push_back(halves[1]);
        pending.push_back(children);
        pending.push_back(children + 1);
    }
}

void BoxTree::query(const osg::Vec3d& start, const osg::Vec3d& end,
                    const std::function<void(unsigned int)>& visit) const
{
    if (_branches.empty())
        return;
    const osg::Vec3d direction = end - start;
    // Float boxes around double coordinates: widen by a little more than their rounding.
    const double slack = 1e-5 * std::max(1.0, double(_bounds.radius()) + osg::Vec3d(_bounds.center()).length());
    auto crosses = [&](const osg::BoundingBoxf& box) {
        double t0 = 0.0, t1 = 1.0;
        for (int a = 0; a < 3; ++a) {
            const double lo = box._min[a] - slack, hi = box._max[a] + slack;
            if (direction[a] == 0.0) {
                if (start[a] < lo || start[a] > hi)
                    return false;
                continue;
            }
            double near = (lo - start[a]) / direction[a], far = (hi - start[a]) / direction[a];
            if (near > far)
                std::swap(near, far);
            t0 = std::max(t0, near);
            t1 = std::min(t1, far);
            if (t0 > t1)
                return false;
        }
        return true;
    };
    uint32_t stack[64];
    int depth = 0;
    stack[depth++] = 0;
    while (depth > 0) {
        const Branch& branch = _branches[stack[--depth]];
        if (!crosses(branch.box))
            continue;
        if (branch.count > 0) {
            for (uint32_t i = branch.first; i < branch.first + branch.count; ++i)
                visit(_items[i]);
        } else {
            // Median splits keep the depth near log2 of the size; 64 levels hold any vector.
            stack[depth++] = branch.first;
            stack[depth++] = branch.first + 1;
        }
    }
}

namespace {

// The box tree of a group's children, kept on the group as its bound callback: OSG recomputes
// a group's bound after any change below it, which marks the tree for remaking.
class ChildIndex : public osg::Node::ComputeBoundingSphereCallback {
public:
    ChildIndex() = default;
    ChildIndex(const ChildIndex&, const osg::CopyOp&) {}
    META_Object(BelnorKits, ChildIndex)

    osg::BoundingSphere computeBound(const osg::Node& node) const override
    {
        _stale = true;
        return node.computeBound();
    }

    bool stale() const { return _stale; }
    void markFresh() { _stale = false; }

    BoxTree tree;
    std::vector<unsigned int> always;  // children visited on every pick
    // The group the tree is of; a group that somehow carries another's index gets its own.
    const osg::Group* owner = nullptr;

private:
    mutable std::atomic<bool> _stale{true};
};

bool isPlainGroup(const osg::Node& node)
{
    return typeid(node) == typeid(osg::Group);
}

ChildIndex* freshIndexOf(osg::Group& group);

// Bounds of everything a pick can hit below the node, in its parent's frame: tight boxes for
// geometry and plain groups, the bounding sphere's box for anything else (transforms, LODs,
// switches, nodes with bounds of their own making). Null for a node the scene walk would enter
// whatever its bounds (culling off, or no valid bound), which is then always visited.
std::optional<osg::BoundingBoxf> pickBounds(osg::Node& node)
{
    if (!node.isCullingActive())
        return std::nullopt;
    if (const osg::Drawable* drawable = node.asDrawable())
        return drawable->getBoundingBox();
    const bool ownBound = node.getInitialBound().valid() || node.getComputeBoundingSphereCallback();
    if (const osg::Geode* geode = node.asGeode(); geode && !ownBound)
        return geode->getBoundingBox();
    if (isPlainGroup(node)) {
        osg::Group& group = *node.asGroup();
        if (ChildIndex* index = freshIndexOf(group)) {
            if (!index->always.empty())
                return std::nullopt;
            return index->tree.bounds();
        }
        if (!ownBound) {
            osg::BoundingBoxf box;
            for (unsigned int i = 0; i < group.getNumChildren(); ++i) {
                const auto child = pickBounds(*group.getChild(i));
                if (!child)
                    return std::nullopt;
                box.expandBy(*child);
            }
            return box;
        }
    }
    const osg::BoundingSphere sphere = node.getBound();
    if (!sphere.valid())
        return std::nullopt;
    osg::BoundingBoxf box;
    box.expandBy(sphere);
    return box;
}

// The group's up-to-date child index, made on first use; null for groups that are walked as
// usual (few children, not a plain group, or a bound callback of someone else's).
ChildIndex* freshIndexOf(osg::Group& group)
{
    auto* index = dynamic_cast<ChildIndex*>(group.getComputeBoundingSphereCallback());
    if (!index || index->owner != &group) {
        if (!isPlainGroup(group) || (group.getComputeBoundingSphereCallback() && !index)
            || group.getNumChildren() < IndexedIntersectionVisitor::kMinIndexedChildren)
            return nullptr;
        index = new ChildIndex();
        index->owner = &group;
        group.setComputeBoundingSphereCallback(index);
        group.dirtyBound();
    }
    group.getBound();  // recomputes after changes below, which marks the index stale
    if (index->stale()) {
        index->markFresh();
        std::vector<osg::BoundingBoxf> boxes(group.getNumChildren());
        index->always.clear();
        for (unsigned int i = 0; i < group.getNumChildren(); ++i) {
            if (const auto box = pickBounds(*group.getChild(i)))
                boxes[i] = *box;
            else
                index->always.push_back(i);  // its box stays invalid, out of the tree
        }
        index->tree.build(boxes);
    }
    return index;
}

// Visits every group, whatever its node mask, children before their parents.
class PickIndexBuilder : public osg::NodeVisitor {
public:
    PickIndexBuilder() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) { setNodeMaskOverride(~0u); }
    void apply(osg::Group& group) override
    {
        traverse(group);
        freshIndexOf(group);
    }
    void apply(osg::Geode&) override {}  // nothing below an element needs a tree
};

// Whether the node's bound has been computed since the last change below it.
bool boundIsCurrent(const osg::Node& node)
{
    struct Fields : osg::Node {
        static bool computed(const osg::Node& n) { return n.*(&Fields::_boundingSphereComputed); }
    };
    return Fields::computed(node);
}

}  // namespace

void buildPickIndexes(osg::Node& node)
{
    PickIndexBuilder builder;
    node.accept(builder);
}

bool hasFreshPickIndex(const osg::Group& group)
{
    const auto* index = dynamic_cast<const ChildIndex*>(group.getComputeBoundingSphereCallback());
    return index && index->owner == &group && boundIsCurrent(group) && !index->stale();
}

void IndexedIntersectionVisitor::apply(osg::Group& group)
{
    auto* segment = _intersectorStack.empty()
                        ? nullptr
                        : dynamic_cast<osgUtil::LineSegmentIntersector*>(_intersectorStack.back().get());
    ChildIndex* index = segment ? freshIndexOf(group) : nullptr;
    if (!index) {
        osgUtil::IntersectionVisitor::apply(group);
        return;
    }
    if (!enter(group))
        return;
    auto visit = [&](unsigned int i) {
        if (i < group.getNumChildren())
            group.getChild(i)->accept(*this);
    };
    for (unsigned int i : index->always)
        visit(i);
    index->tree.query(segment->getStart(), segment->getEnd(), visit);
    leave();
}

bool computeIndexedIntersections(osgViewer::View& view, const osgGA::GUIEventAdapter& ea,
                                 osgUtil::LineSegmentIntersector::Intersections& hits,
                                 osg::Node::NodeMask traversalMask)
{
    // The camera and frame that osgViewer::View::computeIntersections would choose.
    const osg::Camera* camera = nullptr;
    osgUtil::Intersector::CoordinateFrame frame = osgUtil::Intersector::WINDOW;
    float x = 0.f, y = 0.f;
    if (ea.getNumPointerData() >= 1) {
        const osgGA::PointerData* pointer = ea.getPointerData(ea.getNumPointerData() - 1);
        if (pointer->object.valid() && (camera = pointer->object->asCamera())) {
            frame = osgUtil::Intersector::PROJECTION;
            x = pointer->getXnormalized();
            y = pointer->getYnormalized();
        }
    }
    if (!camera) {
        camera = view.getCameraContainingPosition(ea.getX(), ea.getY(), x, y);
        if (!camera)
            return false;
        frame = camera->getViewport() ? osgUtil::Intersector::WINDOW : osgUtil::Intersector::PROJECTION;
    }
    osg::ref_ptr<osgUtil::LineSegmentIntersector> picker = new osgUtil::LineSegmentIntersector(frame, x, y);
    IndexedIntersectionVisitor visitor(picker.get());
    visitor.setTraversalMask(traversalMask);
    const_cast<osg::Camera*>(camera)->accept(visitor);
    if (!picker->containsIntersections()) {
        hits.clear();
        return false;
    }
    hits = picker->getIntersections();
    return true;
}
