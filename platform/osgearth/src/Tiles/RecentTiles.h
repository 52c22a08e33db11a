#pragma once

#include <osgEarth/Containers>

#include <osg/Object>
#include <osg/ref_ptr>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace osgEarth {

// The latest tiles read by every tile source of the process, kept within one budget of their
// bytes (TileReadSettings::recentBytes, the value in force at each insert): a map of many layers
// holds no more than one layer would. Each source keeps its tiles under an id of its own, never
// reused, and drops them when it goes. Thread safe; never destroyed, since pager threads may still
// read tiles while the process exits.
class RecentTiles
{
public:
    static RecentTiles& instance();

    // An id for a new source.
    std::uint64_t newSource();

    // The source's tile kept under name, made the most recent; null when none is kept.
    osg::ref_ptr<osg::Object> get(std::uint64_t source, const std::string& name);
    // Keeps the tile, costing bytes, pushing out the least recent tiles of any source past the
    // budget; a tile larger than the budget, or any tile under a budget of 0, is not kept.
    void insert(std::uint64_t source, const std::string& name, osg::Object* tile, std::uint64_t bytes);
    // Drops every tile of the source.
    void forget(std::uint64_t source);

    struct Usage
    {
        std::size_t tiles = 0;
        std::uint64_t bytes = 0;
    };
    // What the source keeps now, and what every source keeps together.
    Usage usage(std::uint64_t source) const;
    Usage usage() const;

private:
    RecentTiles();
    RecentTiles(const RecentTiles&) = delete;
    RecentTiles& operator=(const RecentTiles&) = delete;

    typedef std::pair<std::uint64_t, std::string> Key;
    LRUCache<Key, osg::ref_ptr<osg::Object>> _tiles;
    std::atomic<std::uint64_t> _nextSource{1};
};

}  // namespace osgEarth
