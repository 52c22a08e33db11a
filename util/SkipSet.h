#pragma once

#include <osg/Node>
#include <osg/observer_ptr>

#include <cstddef>
#include <map>
#include <mutex>

namespace GeovelaUtil {

// A set of scene-graph nodes that the name and class searches skip with their subtrees.
// It keeps no node alive and holds observer references: once a node is freed its entry is
// dead, so a new node that happens to get the same address is never taken for it.
// Safe to use from several threads.
class SkipSet {
public:
    void insert(osg::Node* node);
    void erase(const osg::Node* node);
    bool contains(const osg::Node* node) const;
    // As std::set: 1 when the node is in the set, else 0.
    std::size_t count(const osg::Node* node) const { return contains(node) ? 1 : 0; }
    // Nodes still alive in the set.
    std::size_t size() const;
    void clear();

private:
    void pruneLocked() const;

    mutable std::mutex _mutex;
    mutable std::map<const osg::Node*, osg::observer_ptr<osg::Node>> _nodes;
};

// The process-wide skip set; the globe's map node goes in here so that searches in the
// viewer's root do not descend into the globe.
extern SkipSet g_skips;

}  // namespace GeovelaUtil
