#include "RecentTiles.h"

#include <osgEarth/TileReadSettings>

#include <climits>

namespace osgEarth {

RecentTiles& RecentTiles::instance()
{
    // Never destroyed: a pager thread may still read a tile during static destruction.
    static RecentTiles* tiles = new RecentTiles;
    return *tiles;
}

// Bounded by bytes alone: the budget decides, however small the tiles.
RecentTiles::RecentTiles() : _tiles(true, UINT_MAX) {}

std::uint64_t RecentTiles::newSource() { return _nextSource++; }

osg::ref_ptr<osg::Object> RecentTiles::get(std::uint64_t source, const std::string& name)
{
    LRUCache<Key, osg::ref_ptr<osg::Object>>::Record record;
    _tiles.get(Key(source, name), record);
    return record.valid() ? record.value() : nullptr;
}

void RecentTiles::insert(std::uint64_t source, const std::string& name, osg::Object* tile, std::uint64_t bytes)
{
    // The budget in force now; the cache takes no cost bound of 0 as none at all.
    const std::uint64_t budget = getTileReadSettings().recentBytes;
    if (budget == 0) {
        _tiles.clear();
        return;
    }
    _tiles.setMaxCost(budget);
    _tiles.insert(Key(source, name), tile, bytes);
}

void RecentTiles::forget(std::uint64_t source)
{
    _tiles.eraseIf([source](const Key& key, const osg::ref_ptr<osg::Object>&) { return key.first == source; });
}

RecentTiles::Usage RecentTiles::usage(std::uint64_t source) const
{
    Usage usage;
    _tiles.forEach([&](const Key& key, const osg::ref_ptr<osg::Object>&, std::uint64_t cost) {
        if (key.first == source) {
            ++usage.tiles;
            usage.bytes += cost;
        }
    });
    return usage;
}

RecentTiles::Usage RecentTiles::usage() const
{
    Usage usage;
    usage.tiles = _tiles.size();
    usage.bytes = _tiles.cost();
    return usage;
}

}  // namespace osgEarth
