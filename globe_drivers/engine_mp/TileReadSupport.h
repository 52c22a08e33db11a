#pragma once

#include <osgEarth/Containers>
#include <osgEarth/TileKey>

#include <OpenThreads/Mutex>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace osgEarth {
namespace Drivers {
namespace MPTerrainEngine {

// The profiling report of one tile read: "tile: " and the name, then one line per statistic in
// name order, "   name = value (percent%)", the value to 4 significant digits and the percentage
// of the load time truncated to an integer. A load time that is zero, negative or not a number
// gives 0%, and percentages stay within the int range.
std::vector<std::string> tileProfileLines(const std::string& name, const std::map<std::string, double>& stats,
                                          double loadTime);

// The two kinds of tile read: the four children of a paged tile, and a tile group's fresh copy.
enum class TileReadKind { CHILDREN, STANDALONE };

// Holds back the tile reads that could not be made yet, so that the pager, which asks again at
// every frame for a tile it was told is not found, does not rebuild them every frame. Each read
// is held until a given time and answered "not found" without a build until then: the time the
// tile sources gave for their next request (a failure for a passing reason is "not yet", never
// "no data"), or a wait for a root key that had no data. Nothing is counted and no read is ever
// given up here. Reads are held per key and kind; an entry goes once its read builds or is
// answered for good, and past `maxEntries` the least recently asked are forgotten (their reads
// are simply tried again). Cancelled reads are not held. Safe from the pager's threads.
class TileRetryPolicy
{
public:
    typedef std::chrono::steady_clock Clock;

    // The clock is a seam for tests. maxEntries 0: SKYVUE_TILE_REMEMBERED.
    explicit TileRetryPolicy(std::function<Clock::time_point()> clock = nullptr, unsigned maxEntries = 0);

    // Replaces the clock (tests).
    void setClock(std::function<Clock::time_point()> clock);
    Clock::time_point now() const;

    // False while the read is held back: answer "not found" without building it.
    bool mayTry(const TileKey& key, TileReadKind kind = TileReadKind::CHILDREN);
    // Holds the read back until the time.
    void retryAt(const TileKey& key, TileReadKind kind, Clock::time_point when);
    // A read that built (or was answered for good) is held back no more.
    void succeeded(const TileKey& key, TileReadKind kind = TileReadKind::CHILDREN);

    // Whether the read is held, or was and has not been tried since.
    bool holds(const TileKey& key, TileReadKind kind = TileReadKind::CHILDREN) const;
    // Reads held now (tests, and those who watch the engine).
    size_t size() const;

private:
    typedef std::pair<TileKey, TileReadKind> EntryKey;

    std::function<Clock::time_point()> _clock;
    mutable OpenThreads::Mutex _mutex;
    mutable LRUCache<EntryKey, Clock::time_point> _entries;
};

}  // namespace MPTerrainEngine
}  // namespace Drivers
}  // namespace osgEarth
