#pragma once

#include <osg/LOD>
#include <osg/Vec3f>

#include <vector>

// The traversal-mode rule of the cell-paged nodes: every child accepts a visitor that traverses
// all children, and only a visitor of active children goes on to the node's own choice (true).
bool choosesActiveChildren(osg::Group& node, osg::NodeVisitor& nv);

// One loaded grid cell of a cell-paged model: a level-of-detail node whose ranges are measured
// from a centre of their own (one per range, from the cell's "CenterList") instead of the
// node's single centre. Keeps osg::LOD's class name and cloning, so a copy is a plain LOD.
class Room : public osg::LOD {
public:
    explicit Room(const osg::LOD& lod, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);

    void traverse(osg::NodeVisitor& nv) override;

    std::vector<osg::Vec3f>& centres() { return _centres; }
    const std::vector<osg::Vec3f>& centres() const { return _centres; }

protected:
    ~Room() override;

private:
    std::vector<osg::Vec3f> _centres;
};
