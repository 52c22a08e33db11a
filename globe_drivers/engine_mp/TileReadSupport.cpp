/*
 * Formats a tile's profiling report and implements the ledger that holds back tile reads. Each
 * entry maps a key and read kind to the earliest time the read may run again, in an LRU cache
 * sized at construction. Every member takes the one mutex, and the clock can be swapped for tests.
 */
#include "globe_drivers/engine_mp/TileReadSupport.h"

#include <osgEarth/TileReadSettings>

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
        // For example, a statistic of 0.25 with a load time of 2 gives 12.5, truncated to 12%. An
        // infinite or NaN value keeps 0.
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

TileRetryPolicy::TileRetryPolicy(std::function<Clock::time_point()> clock, unsigned maxEntries)
    : _clock(std::move(clock)), _entries(maxEntries ? maxEntries : getTileReadSettings().rememberedTiles)
{
}

void TileRetryPolicy::setClock(std::function<Clock::time_point()> clock)
{
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_mutex);
    _clock = std::move(clock);
}

TileRetryPolicy::Clock::time_point TileRetryPolicy::now() const
{
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_mutex);
    // Without a clock, the steady clock is used.
    return _clock ? _clock() : Clock::now();
}

bool TileRetryPolicy::mayTry(const TileKey& key, TileReadKind kind)
{
    // now() takes the same lock itself, so the time is read before locking.
    const Clock::time_point time = now();
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_mutex);
    LRUCache<EntryKey, Clock::time_point>::Record entry;
    _entries.get(EntryKey(key, kind), entry);
    // A read past its time may try, but its entry stays until succeeded or retryAt replaces it.
    // For example, with a read held until t=10, the call gives false at t=9 and true at t=10.
    return !entry.valid() || time >= entry.value();
}

void TileRetryPolicy::retryAt(const TileKey& key, TileReadKind kind, Clock::time_point when)
{
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_mutex);
    // Inserting again replaces any earlier time for the same key and kind.
    _entries.insert(EntryKey(key, kind), when);
}

void TileRetryPolicy::succeeded(const TileKey& key, TileReadKind kind)
{
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_mutex);
    _entries.erase(EntryKey(key, kind));
}

bool TileRetryPolicy::holds(const TileKey& key, TileReadKind kind) const
{
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_mutex);
    return _entries.has(EntryKey(key, kind));
}

size_t TileRetryPolicy::size() const
{
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_mutex);
    return _entries.size();
}

}  // namespace MPTerrainEngine
}  // namespace Drivers
}  // namespace osgEarth
