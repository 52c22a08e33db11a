/*
 * Keeps a locked map from tile key to live tile node, along with its size. Adding a tile stamps it
 * with the registry's map revision. applyMapRevision and markDirty update the registered tiles
 * under the write lock. remove erases only the exact node registered, so a newer tile under the
 * same key stays.
 */
#include "globe_drivers/engine_mp/TileNodeRegistry.h"

namespace osgEarth {
namespace Drivers {
namespace MPTerrainEngine {

TileNodeRegistry::TileNodeRegistry(const std::string& name) : _name(name) {}

TileNodeRegistry::~TileNodeRegistry() = default;

void TileNodeRegistry::applyMapRevision(int revision, bool markDirty)
{
    if (!_revisioningEnabled)
        return;
    // Checked once without the lock to skip the unchanged case cheaply, and again under it because
    // another thread may have applied the same revision in between.
    if (revision == _mapRevision && !markDirty)
        return;
    Threading::ScopedWriteLock lock(_lock);
    if (revision == _mapRevision && !markDirty)
        return;
    _mapRevision = revision;
    for (auto& [key, tile] : _tiles) {
        tile->setMapRevision(revision);
        if (markDirty)
            tile->setDirty(true);
    }
}

void TileNodeRegistry::markDirty(const GeoExtent& extent, unsigned minLevel, unsigned maxLevel)
{
    Threading::ScopedWriteLock lock(_lock);
    for (auto& [key, tile] : _tiles) {
        const unsigned level = key.getLOD();
        // The caller gives the region in the map's reference: overlap needs more than an edge.
        if (level >= minLevel && level <= maxLevel && key.getExtent().intersects(extent, false))
            tile->setDirty(true);
    }
}

void TileNodeRegistry::add(TileNode* tile)
{
    if (!tile)
        return;
    Threading::ScopedWriteLock lock(_lock);
    _tiles[tile->getKey()] = tile;
    _count = _tiles.size();
    if (_revisioningEnabled)
        tile->setMapRevision(_mapRevision);
}

void TileNodeRegistry::remove(TileNode* tile)
{
    if (!tile)
        return;
    Threading::ScopedWriteLock lock(_lock);
    // A newer tile under the same key stays registered.
    auto it = _tiles.find(tile->getKey());
    if (it != _tiles.end() && it->second.get() == tile) {
        _tiles.erase(it);
        _count = _tiles.size();
    }
}

void TileNodeRegistry::move(TileNode* tile, TileNodeRegistry* destination)
{
    if (!tile)
        return;
    // Holds a reference so the tile outlives its removal from this registry until the destination
    // adds it.
    osg::ref_ptr<TileNode> keep = tile;
    remove(tile);
    if (destination)
        destination->add(tile);
}

bool TileNodeRegistry::get(const TileKey& key, osg::ref_ptr<TileNode>& out_tile)
{
    Threading::ScopedReadLock lock(_lock);
    auto it = _tiles.find(key);
    if (it == _tiles.end())
        return false;
    out_tile = it->second;
    return true;
}

void TileNodeRegistry::runOperation(Operation& op)
{
    Threading::ScopedWriteLock lock(_lock);
    // The operation receives the map itself and may add or erase tiles, so the count is refreshed
    // after it.
    op(_tiles);
    _count = _tiles.size();
}

}  // namespace MPTerrainEngine
}  // namespace Drivers
}  // namespace osgEarth
