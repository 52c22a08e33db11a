#include "globe_drivers/engine_mp/TileReadSupport.h"

#include <osg/Timer>

#include <OpenThreads/ScopedLock>

#include <algorithm>
#include <climits>
#include <cmath>
#include <iomanip>
#include <sstream>

namespace osgEarth {
namespace Drivers {
namespace MPTerrainEngine {

std::vector<std::string> tileProfileLines(const std::string& name, const std::map<std::string, double>& stats,
                                          double loadTime)
{
    std::vector<std::string> lines;
    lines.push_back("tile: " + name);
    for (const auto& stat : stats) {
        int percent = 0;
        if (loadTime > 0.0 && std::isfinite(loadTime) && std::isfinite(stat.second)) {
            const double share = std::trunc(stat.second / loadTime * 100.0);
            percent = static_cast<int>(std::clamp(share, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
        }
        std::ostringstream line;
        line << "   " << stat.first << " = " << std::setprecision(4) << stat.second << " (" << percent << "%)";
        lines.push_back(line.str());
    }
    return lines;
}

TileRetryPolicy::TileRetryPolicy(std::function<double()> clock, double firstDelay, double maxDelay,
                                 unsigned maxAttempts)
    : _clock(std::move(clock)), _firstDelay(firstDelay), _maxDelay(maxDelay), _maxAttempts(maxAttempts)
{
}

void TileRetryPolicy::setClock(std::function<double()> clock)
{
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_mutex);
    _clock = std::move(clock);
}

double TileRetryPolicy::now() const
{
    if (_clock)
        return _clock();
    return osg::Timer::instance()->time_s();
}

bool TileRetryPolicy::mayTry(const TileKey& key, TileReadKind kind) const
{
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_mutex);
    auto it = _entries.find(EntryKey(key, kind));
    return it == _entries.end() || now() >= it->second.retryAt;
}

TileRetryPolicy::Outcome TileRetryPolicy::failed(const TileKey& key, TileReadKind kind)
{
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_mutex);
    const EntryKey entryKey(key, kind);
    Entry& entry = _entries[entryKey];
    ++entry.failures;
    if (key.getLOD() > 0 && entry.failures >= _maxAttempts) {
        _entries.erase(entryKey);
        return GIVE_UP;
    }
    const double delay = std::min(_maxDelay, _firstDelay * std::ldexp(1.0, static_cast<int>(std::min(entry.failures, 30u)) - 1));
    entry.retryAt = now() + delay;
    return RETRY_LATER;
}

void TileRetryPolicy::succeeded(const TileKey& key, TileReadKind kind)
{
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_mutex);
    _entries.erase(EntryKey(key, kind));
}

unsigned TileRetryPolicy::failures(const TileKey& key, TileReadKind kind) const
{
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_mutex);
    auto it = _entries.find(EntryKey(key, kind));
    return it == _entries.end() ? 0u : it->second.failures;
}

size_t TileRetryPolicy::size() const
{
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_mutex);
    return _entries.size();
}

}  // namespace MPTerrainEngine
}  // namespace Drivers
}  // namespace osgEarth
