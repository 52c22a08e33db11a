#pragma once

#include <osgEarth/TileKey>

#include <OpenThreads/Mutex>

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

// Bounds the retries of tiles that failed to build. The pager asks again for a tile it was told
// is not found; without bounds a failing root tile is rebuilt every frame, and a tile above the
// root that failed once for a passing reason would be given up for good. A failed tile is asked
// for again only after a back-off that doubles with each failure (from `firstDelay` up to
// `maxDelay` seconds); above level 0 it is given up after `maxAttempts` failures. Cancelled
// reads are no failures. Safe from the pager's threads.
class TileRetryPolicy
{
public:
    enum Outcome { RETRY_LATER, GIVE_UP };

    // The clock is a seam for tests; seconds, any origin.
    explicit TileRetryPolicy(std::function<double()> clock = nullptr, double firstDelay = 1.0, double maxDelay = 60.0,
                             unsigned maxAttempts = 3);

    // Replaces the clock (tests).
    void setClock(std::function<double()> clock);

    // False while a failed tile is backing off: answer "not found" without building it.
    bool mayTry(const TileKey& key) const;
    // Records a failed build and says what to answer.
    Outcome failed(const TileKey& key);
    // A built tile forgets its failures.
    void succeeded(const TileKey& key);

    unsigned failures(const TileKey& key) const;

private:
    struct Entry {
        unsigned failures = 0;
        double retryAt = 0.0;
    };
    double now() const;

    std::function<double()> _clock;
    double _firstDelay, _maxDelay;
    unsigned _maxAttempts;
    mutable OpenThreads::Mutex _mutex;
    std::map<TileKey, Entry> _entries;
};

}  // namespace MPTerrainEngine
}  // namespace Drivers
}  // namespace osgEarth
