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

// The two kinds of tile read: the four children of a paged tile, and a tile group's fresh copy.
enum class TileReadKind { CHILDREN, STANDALONE };

// Bounds the retries of tile reads that failed for a passing reason (a server error, a time-out)
// or, at the root level, for want of data: the pager asks again for a tile it was told is not
// found, so without bounds such a tile would be rebuilt every frame. A failed read is answered
// "not found" without a build until its back-off has passed; the back-off doubles with each
// failure (from `firstDelay` up to `maxDelay` seconds); above level 0 the read is given up after
// `maxAttempts` failures. Reads are counted per key and kind; an entry goes once its read builds
// or is given up. Cancelled reads are no failures. Safe from the pager's threads.
class TileRetryPolicy
{
public:
    enum Outcome { RETRY_LATER, GIVE_UP };

    // The clock is a seam for tests; seconds, any origin.
    explicit TileRetryPolicy(std::function<double()> clock = nullptr, double firstDelay = 1.0, double maxDelay = 60.0,
                             unsigned maxAttempts = 3);

    // Replaces the clock (tests).
    void setClock(std::function<double()> clock);

    // False while a failed read is backing off: answer "not found" without building it.
    bool mayTry(const TileKey& key, TileReadKind kind = TileReadKind::CHILDREN) const;
    // Records a failed read and says what to answer.
    Outcome failed(const TileKey& key, TileReadKind kind = TileReadKind::CHILDREN);
    // A read that built (or was answered for good) forgets its failures.
    void succeeded(const TileKey& key, TileReadKind kind = TileReadKind::CHILDREN);

    unsigned failures(const TileKey& key, TileReadKind kind = TileReadKind::CHILDREN) const;
    // Reads backing off now (tests, and those who watch the engine).
    size_t size() const;

private:
    struct Entry {
        unsigned failures = 0;
        double retryAt = 0.0;
    };
    typedef std::pair<TileKey, TileReadKind> EntryKey;
    double now() const;

    std::function<double()> _clock;
    double _firstDelay, _maxDelay;
    unsigned _maxAttempts;
    mutable OpenThreads::Mutex _mutex;
    std::map<EntryKey, Entry> _entries;
};

}  // namespace MPTerrainEngine
}  // namespace Drivers
}  // namespace osgEarth
