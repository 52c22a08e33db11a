/*
 * Finds nodes below a group, depth first, by class name and name: either every match, or only the
 * first. Each public function builds a predicate with byName or byClassName and hands it to
 * collect or first. Those check the starting group against g_skips and then recurse through
 * collectBelow or firstBelow. The starting group is never matched itself, only what lies below it.
 */
#include "util/FindNodes.h"

#include "util/SkipSet.h"

#include <cstring>
#include <functional>

namespace GeovelaUtil {

namespace {

using Match = std::function<bool(const osg::Node&)>;

// A null child, a drawable or a node that g_skips contains is neither matched nor descended into,
// so its whole subtree drops out of the search.
bool searchable(const osg::Node* child)
{
    return child && !child->asDrawable() && !g_skips.contains(child);
}

// The children of a group already found searchable (each child is looked up in g_skips once).
void collectBelow(std::vector<osg::Node*>& result, osg::Group& group, const Match& match)
{
    for (unsigned int i = 0; i < group.getNumChildren(); ++i) {
        osg::Node* child = group.getChild(i);
        if (!searchable(child))
            continue;
        if (match(*child))
            result.push_back(child);
        // A matching group is still searched, so nested matches all appear, each parent before its
        // descendants.
        if (osg::Group* childGroup = child->asGroup())
            collectBelow(result, *childGroup, match);
    }
}

osg::Node* firstBelow(osg::Group& group, const Match& match)
{
    for (unsigned int i = 0; i < group.getNumChildren(); ++i) {
        osg::Node* child = group.getChild(i);
        if (!searchable(child))
            continue;
        if (match(*child))
            return child;
        // A child that does not match is searched completely before its next sibling is looked at.
        if (osg::Group* childGroup = child->asGroup())
            if (osg::Node* found = firstBelow(*childGroup, match))
                return found;
    }
    return nullptr;
}

void collect(std::vector<osg::Node*>& result, osg::Group* group, const Match& match)
{
    // A null or skipped start group adds nothing; result is only appended to, never cleared.
    if (group && !g_skips.contains(group))
        collectBelow(result, *group, match);
}

osg::Node* first(osg::Group* group, const Match& match)
{
    return group && !g_skips.contains(group) ? firstBelow(*group, match) : nullptr;
}

Match byName(const std::string& name, const char* className)
{
    return [name, className](const osg::Node& node) {
        // A null className skips the class check, which also keeps strcmp away from a null
        // pointer.
        if (className && std::strcmp(node.className(), className) != 0)
            return false;
        // A substring test: the name "Tree" matches a node named "OakTree1".
        return name.empty() || node.getName().find(name) != std::string::npos;
    };
}

Match byClassName(const char* className)
{
    return [className](const osg::Node& node) { return !className || std::strcmp(node.className(), className) == 0; };
}

}  // namespace

// Returns a fresh vector; the overload below appends to one the caller owns.
std::vector<osg::Node*> findNodesByName(osg::Group* group, const std::string& name, const char* className)
{
    std::vector<osg::Node*> result;
    findNodesByName(result, group, name, className);
    return result;
}

void findNodesByName(std::vector<osg::Node*>& result, osg::Group* group, const std::string& name,
                     const char* className)
{
    collect(result, group, byName(name, className));
}

osg::Node* findNodeByName(osg::Group* group, const std::string& name, const char* className)
{
    return first(group, byName(name, className));
}

std::vector<osg::Node*> findNodesByClassName(osg::Group* group, const char* className)
{
    std::vector<osg::Node*> result;
    findNodesByClassName(result, group, className);
    return result;
}

void findNodesByClassName(std::vector<osg::Node*>& result, osg::Group* group, const char* className)
{
    collect(result, group, byClassName(className));
}

osg::Node* findNodeByClassName(osg::Group* group, const char* className)
{
    return first(group, byClassName(className));
}

}  // namespace GeovelaUtil
