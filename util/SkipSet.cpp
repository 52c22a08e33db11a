/*
 * Keeps a mutex-guarded map from a node's address to an observer of that node, so membership never
 * extends a node's life. Entries whose observer has died are dropped lazily: all of them on insert
 * and size, and a single one when contains reaches it.
 */
#include "util/SkipSet.h"

namespace GeovelaUtil {

SkipSet g_skips;

void SkipSet::insert(osg::Node* node)
{
    if (!node)
        return;
    std::lock_guard<std::mutex> lock(_mutex);
    pruneLocked();
    // Overwrites any dead entry left at this address with a fresh observer of the new node.
    _nodes[node] = node;
}

void SkipSet::erase(const osg::Node* node)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _nodes.erase(node);
}

bool SkipSet::contains(const osg::Node* node) const
{
    if (!node)
        return false;
    std::lock_guard<std::mutex> lock(_mutex);
    const auto it = _nodes.find(node);
    if (it == _nodes.end())
        return false;
    // A dead observer means the node it watched was freed; this is another node.
    if (it->second.get() != node) {
        _nodes.erase(it);
        return false;
    }
    return true;
}

std::size_t SkipSet::size() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    pruneLocked();
    return _nodes.size();
}

void SkipSet::clear()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _nodes.clear();
}

void SkipSet::pruneLocked() const
{
    for (auto it = _nodes.begin(); it != _nodes.end();) {
        if (!it->second.valid())
            it = _nodes.erase(it);
        else
            ++it;
    }
}

}  // namespace GeovelaUtil
