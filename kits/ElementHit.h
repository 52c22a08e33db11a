#pragma once

#include <osg/Node>
#include <osgUtil/LineSegmentIntersector>

// The element node an intersection landed on: the last node of its path that is not a
// drawable. Drawables are nodes and close the path since OSG 3.4; element names live on the
// geodes above them. Null for an empty path.
osg::Node* elementNodeOfHit(const osgUtil::LineSegmentIntersector::Intersection& hit);
