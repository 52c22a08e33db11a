#pragma once

#include <osg/Group>
#include <osg/Node>

#include <string>
#include <vector>

namespace GeovelaUtil {

// Searches below a group, depth first, a node before its descendants. Nodes in g_skips are
// neither matched nor searched. Drawables are not nodes to these searches: they are neither
// matched nor searched, so a geode's drawables never appear in the results.
//
// By name: the child's class name must equal className when one is given (not null), and
// the child's name must contain name (an empty name matches every name).
// By class name: a null className matches every child, any other only that class exactly.

std::vector<osg::Node*> findNodesByName(osg::Group* group, const std::string& name, const char* className = nullptr);
void findNodesByName(std::vector<osg::Node*>& result, osg::Group* group, const std::string& name,
                     const char* className = nullptr);
// The first match; the subtree of a matching node is not searched.
osg::Node* findNodeByName(osg::Group* group, const std::string& name, const char* className = nullptr);

std::vector<osg::Node*> findNodesByClassName(osg::Group* group, const char* className);
void findNodesByClassName(std::vector<osg::Node*>& result, osg::Group* group, const char* className);
osg::Node* findNodeByClassName(osg::Group* group, const char* className);

}  // namespace GeovelaUtil
