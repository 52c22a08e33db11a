/*
 * Keeps one stored state set for each kind of state set, under a mutex, so callers on several
 * threads can swap a state set for an equal shared one. It also counts share requests and hits for
 * dumpStats.
 */
#include <osgEarth/Notify>
#include <osgEarth/StateSetCache>

namespace osgEarth {

StateSetCache::StateSetCache() = default;

StateSetCache::~StateSetCache() = default;

bool StateSetCache::share(const osg::ref_ptr<osg::StateSet>& input, osg::ref_ptr<osg::StateSet>& output,
                          bool checkEligible)
{
    // Output starts as the input, so on every false return the caller keeps its own state set.
    output = input;
    if (!input.valid())
        return false;
    // With checkEligible set, state sets that have callbacks or DYNAMIC data variance are never
    // stored, because everything sharing them would see their changes.
    if (checkEligible && (input->getUpdateCallback() || input->getEventCallback() ||
                          input->getDataVariance() == osg::Object::DYNAMIC))
        return false;

    std::lock_guard<std::mutex> lock(_mutex);
    ++_requests;
    auto found = _stateSets.find(input);
    if (found != _stateSets.end())
    {
        ++_hits;
        output = *found;
        return true;
    }
    // The first state set of its kind becomes the stored one, and later matches receive it.
    _stateSets.insert(input);
    return false;
}

unsigned StateSetCache::size() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return static_cast<unsigned>(_stateSets.size());
}

void StateSetCache::clear()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _stateSets.clear();
    _requests = 0;
    _hits = 0;
}

void StateSetCache::dumpStats() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    OE_INFO << "[StateSetCache] state sets: " << _stateSets.size() << ", share requests: " << _requests
            << ", hits: " << _hits << std::endl;
}

}  // namespace osgEarth
