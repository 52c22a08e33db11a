#include <osgEarth/Progress>

namespace osgEarth {

bool ProgressCallback::reportProgress(double, double, unsigned, unsigned, const std::string& msg)
{
    _message = msg;
    return isCanceled();
}

void ProgressCallback::setAskAgainAt(Clock::time_point when)
{
    // "Never" (a tile that does not exist) is no "not yet".
    if (when == Clock::time_point::max())
        return;
    ++_notYetCount;
    const Clock::rep wanted = when.time_since_epoch().count();
    Clock::rep seen = _askAgainAt.load();
    while (wanted < seen && !_askAgainAt.compare_exchange_weak(seen, wanted)) {
    }
}

}  // namespace osgEarth
