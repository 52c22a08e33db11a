/*
 * Holds a terrain's scene graph and profile, plus a mutex-guarded list of callbacks that
 * notifyTileAdded invokes for each new tile. Adding null is ignored. The same callback may be
 * added twice, and removing it erases every copy.
 */
#include <osgEarth/Terrain>

#include <OpenThreads/ScopedLock>

#include <algorithm>

namespace osgEarth {

Terrain::Terrain(osg::Node* graph, const Profile* profile) : _graph(graph), _profile(profile)
{
}

Terrain::~Terrain() = default;

void Terrain::addTerrainCallback(TerrainCallback* callback)
{
    if (!callback)
        return;
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_callbacksMutex);
    _callbacks.emplace_back(callback);
}

void Terrain::removeTerrainCallback(TerrainCallback* callback)
{
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_callbacksMutex);
    _callbacks.erase(std::remove(_callbacks.begin(), _callbacks.end(), callback), _callbacks.end());
}

unsigned Terrain::getNumTerrainCallbacks() const
{
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_callbacksMutex);
    return static_cast<unsigned>(_callbacks.size());
}

void Terrain::notifyTileAdded(const TileKey& key, osg::Node* tile)
{
    std::vector<osg::ref_ptr<TerrainCallback>> callbacks;
    {
        OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_callbacksMutex);
        // Callbacks run on a copy taken under the lock. A callback may therefore add or remove
        // callbacks without deadlocking, and the ref_ptrs keep removed ones alive until the loop
        // ends.
        callbacks = _callbacks;
    }
    for (const auto& callback : callbacks)
        callback->onTileAdded(key, tile, this);
}

}  // namespace osgEarth
