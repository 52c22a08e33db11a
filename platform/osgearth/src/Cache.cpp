#include <osgEarth/Cache>

namespace osgEarth {

Cache::Cache(const CacheOptions& options) : _options(options)
{
}

// A copy starts with no bins: bins own folders and locks that are not to be shared.
Cache::Cache(const Cache& rhs, const osg::CopyOp& op) : osg::Object(rhs, op), _options(rhs._options)
{
}

Cache::~Cache() = default;

CacheBin* Cache::getBin(const std::string& binID)
{
    Threading::ScopedReadLock shared(_binsLock);
    auto i = _bins.find(binID);
    return i == _bins.end() ? nullptr : i->second.get();
}

void Cache::removeBin(CacheBin* bin)
{
    if (!bin)
        return;
    Threading::ScopedWriteLock exclusive(_binsLock);
    auto i = _bins.find(bin->getID());
    if (i != _bins.end() && i->second.get() == bin)
        _bins.erase(i);
}

CacheBin* Cache::storeBin(CacheBin* bin)
{
    osg::ref_ptr<CacheBin> candidate = bin;
    if (!candidate.valid())
        return nullptr;
    if (CacheBin* existing = getBin(candidate->getID()))
        return existing;

    Threading::ScopedWriteLock exclusive(_binsLock);
    // Another thread may have stored one between the two looks.
    osg::ref_ptr<CacheBin>& slot = _bins[candidate->getID()];
    if (!slot.valid())
        slot = candidate;
    return slot.get();
}

}  // namespace osgEarth
