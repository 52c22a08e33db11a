#include <osgEarth/TileFetcher>

#include <osgEarth/Notify>
#include <osgEarth/Progress>
#include <osgEarth/TileReadSettings>

#include "RecentTiles.h"

#include "util/EasyCurl.h"
#include "util/ReadCancellation.h"
#include "util/UtilSettings.h"

#include <osg/Image>
#include <osg/Shape>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <fstream>

namespace osgEarth {

namespace {

// Counts what is going on while it lives, or until it ends.
class ScopedCount
{
public:
    explicit ScopedCount(std::atomic<unsigned>& count) : _count(&count) { ++*_count; }
    ~ScopedCount() { end(); }
    ScopedCount(const ScopedCount&) = delete;
    ScopedCount& operator=(const ScopedCount&) = delete;

    void end()
    {
        if (_count)
            --*_count;
        _count = nullptr;
    }

private:
    std::atomic<unsigned>* _count;
};

std::string tooLarge(std::uint64_t limit) { return "larger than " + std::to_string(limit) + " bytes"; }

// How often an ask waiting for another thread's read looks whether its own request was
// cancelled meanwhile; a transfer looks as often (EasyCurl).
constexpr std::chrono::milliseconds cancelPollInterval(20);

// Whether the request is cancelled, or the calling thread's reads are (its pager is going). A
// request whose thread is cancelled is cancelled from then on, so that the build it belongs to
// makes no further fetch.
bool cancelled(ProgressCallback* progress)
{
    if (progress && progress->isCanceled())
        return true;
    if (!GeovelaUtil::readsCancelledOnThisThread())
        return false;
    if (progress)
        progress->cancel();
    return true;
}

}  // namespace

// One read in progress, which other asks for the same tile wait for.
struct TileFetcher::Pending
{
    std::mutex mutex;
    std::condition_variable doneChanged;
    bool done = false;
    osg::ref_ptr<osg::Object> tile;
    std::chrono::steady_clock::time_point askAgainAt = std::chrono::steady_clock::time_point::max();
    // The read was cancelled before it ended: it tells nothing of the tile.
    bool cancelled = false;
};

// Ends a read in progress, whichever way the read ends (an exception included): the slot leaves
// the source and the asks waiting for it get its result, so none waits for a read that is over.
class TileFetcher::Completion
{
public:
    Completion(TileFetcher& fetcher, const std::string& name, std::shared_ptr<Pending> pending)
        : _fetcher(fetcher), _name(name), _pending(std::move(pending))
    {
    }
    ~Completion()
    {
        if (_pending)
            done(nullptr, Clock::now(), false);
    }
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;

    void done(osg::Object* tile, Clock::time_point askAgainAt, bool cancelled)
    {
        {
            std::lock_guard<std::mutex> lock(_fetcher._mutex);
            const auto it = _fetcher._pending.find(_name);
            if (it != _fetcher._pending.end() && it->second == _pending)
                _fetcher._pending.erase(it);
        }
        {
            std::lock_guard<std::mutex> lock(_pending->mutex);
            _pending->tile = tile;
            _pending->askAgainAt = askAgainAt;
            _pending->cancelled = cancelled;
            _pending->done = true;
        }
        _pending->doneChanged.notify_all();
        _pending.reset();
    }

private:
    TileFetcher& _fetcher;
    const std::string& _name;
    std::shared_ptr<Pending> _pending;
};

TileFetcher::TileFetcher(const std::string& logTag)
    : _logTag(logTag), _missing(getTileReadSettings().rememberedTiles),
      _backoffs(getTileReadSettings().rememberedTiles), _recentId(RecentTiles::instance().newSource())
{
}

// A source that goes leaves the budget to the others.
TileFetcher::~TileFetcher() { RecentTiles::instance().forget(_recentId); }

unsigned TileFetcher::reads() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _reads;
}

unsigned TileFetcher::waiting() const { return _waiting; }

TileFetcher::Memory TileFetcher::memory() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    Memory memory;
    memory.missing = _missing.size();
    memory.backingOff = _backoffs.size();
    const RecentTiles::Usage recent = RecentTiles::instance().usage(_recentId);
    memory.recentTiles = recent.tiles;
    memory.recentBytes = recent.bytes;
    return memory;
}

TileFetcher::Memory TileFetcher::recentOfAll()
{
    Memory memory;
    const RecentTiles::Usage recent = RecentTiles::instance().usage();
    memory.recentTiles = recent.tiles;
    memory.recentBytes = recent.bytes;
    return memory;
}

std::uint64_t TileFetcher::bytesOf(const osg::Object* tile)
{
    if (const auto* image = dynamic_cast<const osg::Image*>(tile))
        return image->getTotalSizeInBytesIncludingMipmaps();
    if (const auto* hf = dynamic_cast<const osg::HeightField*>(tile))
        return hf->getFloatArray() ? std::uint64_t(hf->getFloatArray()->getTotalDataSize()) : 0;
    return 0;
}

double TileFetcher::delayOf(const Backoff& backoff)
{
    if (backoff.failures == 0)
        return 0.0;
    const TileReadSettings settings = getTileReadSettings();
    if (backoff.retryAfter > 0.0)
        return std::min(settings.retryMaxDelay, backoff.retryAfter);
    return std::min(settings.retryMaxDelay,
                    settings.retryDelay * std::pow(2.0, double(std::min(backoff.failures - 1, 30u))));
}

TileFetcher::Clock::time_point TileFetcher::readyAt(const Backoff& backoff)
{
    if (backoff.failures == 0)
        return Clock::time_point::min();
    return backoff.failedAt + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(delayOf(backoff)));
}

TileFetcher::Read TileFetcher::read(const std::string& location, TileData::Kind kind,
                                    ProgressCallback* progress) const
{
    return osgDB::containsServerAddress(location) ? readUrl(location, kind, progress) : readFile(location, kind);
}

TileFetcher::Read TileFetcher::readFile(const std::string& location, TileData::Kind kind) const
{
    Read result;
    if (osgDB::fileType(location) != osgDB::REGULAR_FILE) {
        result.outcome = Outcome::Missing;
        return result;
    }
    std::ifstream in(location.c_str(), std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? std::streamoff(in.tellg()) : -1;
    if (size < 0) {
        result.why = "unreadable file";
        return result;
    }
    const std::uint64_t limit = getTileReadSettings().bodyLimit();
    if (std::uint64_t(size) > limit) {
        result.outcome = Outcome::Missing;
        result.why = tooLarge(limit);
        result.refused = true;
        return result;
    }
    std::string bytes(size_t(size), '\0');
    in.seekg(0);
    if (!in.read(&bytes[0], size)) {
        result.why = "unreadable file";
        return result;
    }
    result.tile = TileData::decode(bytes, kind, TileData::Origin::LocalFile, location, result.why);
    result.outcome = result.tile.valid() ? Outcome::Ok : Outcome::Missing;
    result.refused = !result.tile.valid();
    return result;
}

TileFetcher::Read TileFetcher::readUrl(const std::string& location, TileData::Kind kind,
                                       ProgressCallback* progress) const
{
    Read result;
    // One transfer, bounded by the utility settings' time-outs and by the largest tile body,
    // straight into the text the decoder reads.
    const std::uint64_t limit = getTileReadSettings().bodyLimit();
    std::string bytes;
    GeovelaUtil::EasyCurl::StreamObject sp(&bytes);
    osg::ref_ptr<GeovelaUtil::EasyCurl> curl = new GeovelaUtil::EasyCurl;
    curl->setMaxBodyBytes(limit);
    // Cancelling the request ends its transfer (the thread's cancellation does so in EasyCurl).
    if (progress)
        curl->setCancelCheck([progress] { return progress->isCanceled(); });
    const osgDB::ReaderWriter::ReadResult r = curl->read("", location, sp, nullptr);
    const GeovelaUtil::EasyCurl::TransferReport& transfer = curl->lastTransfer();
    if (transfer.cancelled) {
        result.outcome = Outcome::Cancelled;
        return result;
    }
    result.retryAfter = transfer.retryAfter;

    if (transfer.httpStatus >= 400) {
        const long status = transfer.httpStatus;
        result.why = "HTTP " + std::to_string(status);
        result.outcome = outcomeOf(status);
        // A rate limit is the client's, whichever tile met it; a busy server that says for how
        // long means all of its tiles.
        result.holdsSource = status == 429 || (status == 503 && transfer.retryAfter >= 0.0);
        return result;
    }
    if (transfer.tooLarge) {
        // The same server sends the same bytes again: the tile is refused for good.
        result.outcome = Outcome::Missing;
        result.why = tooLarge(limit);
        result.refused = true;
        return result;
    }
    if (!r.success()) {
        // A server that answered and then ran out of time (a body trickling in) failed this
        // tile; only one that gave no answer at all makes the whole source wait.
        const bool answered = transfer.httpStatus != 0;
        result.outcome = answered ? Outcome::Passing : Outcome::Unreachable;
        result.why = transfer.timedOut ? "timed out" : answered ? r.message() : "server not reached";
        return result;
    }
    result.tile = TileData::decode(bytes, kind, TileData::Origin::Server, location, result.why);
    if (result.tile.valid()) {
        result.outcome = Outcome::Ok;
        return result;
    }
    // A tile that is damaged stays so, and so does an empty body; bytes that are no tile at all
    // (a page of the network in between, an error page sent with 200) may give way to the tile.
    result.outcome = bytes.empty() || TileData::hasTileSignature(bytes) ? Outcome::Missing : Outcome::Passing;
    result.refused = true;
    return result;
}

TileFetcher::Outcome TileFetcher::outcomeOf(long httpStatus)
{
    switch (httpStatus) {
    case 429:
    case 503: return Outcome::Busy;
    // An expired token (401, 403) and a request that took the server too long (408) may pass.
    case 401:
    case 403:
    case 408: return Outcome::Passing;
    default:
        // Any other refusal of the request (400, 404, 405, 410, 414, 422, ...) is given again
        // for the same request: the tile is missing for good.
        return httpStatus < 500 ? Outcome::Missing : Outcome::Passing;
    }
}

TileFetcher::Clock::time_point TileFetcher::record(const std::string& name, const std::string& location,
                                                   const Read& read, Clock::time_point sentAt)
{
    Clock::time_point askAgainAt = Clock::time_point::max();
    double sourceWait = -1.0;  // set when a wait of the whole source begins
    bool busySince = false;    // set when the server's first busy answer in a while came
    bool heldSince = false;    // set when the server's first request to hold the source came
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const auto now = Clock::now();
        // Reads sent before the source's wait began are part of what began it: they neither
        // end nor lengthen it.
        const bool sentSinceSourceFailed = sentAt >= _sourceBackoff.failedAt;
        switch (read.outcome) {
        case Outcome::Ok:
        case Outcome::Missing:
            if (read.outcome == Outcome::Ok) {
                RecentTiles::instance().insert(_recentId, name, read.tile.get(), bytesOf(read.tile.get()));
                askAgainAt = now;
            } else {
                _missing.insert(name, true);
            }
            _backoffs.erase(name);
            if (sentSinceSourceFailed)
                _sourceBackoff = Backoff();
            break;
        case Outcome::Passing:
        case Outcome::Busy:
        case Outcome::Unreachable: {
            LRUCache<std::string, Backoff>::Record record;
            _backoffs.get(name, record);
            Backoff backoff = record.valid() ? record.value() : Backoff();
            backoff.failedAt = now;
            ++backoff.failures;
            backoff.retryAfter = read.retryAfter;
            _backoffs.insert(name, backoff);
            askAgainAt = readyAt(backoff);
            if (read.outcome == Outcome::Busy) {
                busySince = now >= _busyUntil;
                _busyUntil = std::max(_busyUntil, askAgainAt);
            }
            // Until the latest time the server gave, whichever read brought it.
            if (read.holdsSource) {
                const Clock::time_point heldUntil = readyAt(_sourceHold);
                heldSince = now >= heldUntil;
                if (askAgainAt >= heldUntil)
                    _sourceHold = backoff;
            }
            if (read.outcome == Outcome::Unreachable && sentSinceSourceFailed) {
                _sourceBackoff.failedAt = now;
                ++_sourceBackoff.failures;
                _sourceBackoff.retryAfter = read.retryAfter;
                sourceWait = delayOf(_sourceBackoff);
            }
            askAgainAt = std::max({askAgainAt, readyAt(_sourceBackoff), readyAt(_sourceHold)});
            break;
        }
        // fetch records nothing of a cancelled read.
        case Outcome::Cancelled: break;
        }
    }
    if (read.refused) {
        OE_WARN << _logTag << "Refused tile " << location << ": " << read.why << std::endl;
    }
    if (heldSince) {
        OE_WARN << _logTag << "Server busy (" << read.why << ") at " << location << "; the source waits "
                << std::chrono::duration<double>(askAgainAt - Clock::now()).count() << " s before its next read"
                << std::endl;
    } else if (busySince) {
        OE_WARN << _logTag << "Server busy (" << read.why << ") at " << location << "; each tile answered so waits "
                << std::chrono::duration<double>(askAgainAt - Clock::now()).count()
                << " s or more before it is asked for again" << std::endl;
    }
    if (sourceWait >= 0.0) {
        OE_WARN << _logTag << "No answer for " << location << "; the source waits " << sourceWait
                << " s before its next read" << std::endl;
    }
    return askAgainAt;
}

osg::ref_ptr<osg::Object> TileFetcher::fetch(const std::string& name, const std::string& location,
                                             TileData::Kind kind, ProgressCallback* progress)
{
    if (location.empty() || cancelled(progress))
        return nullptr;

    std::shared_ptr<Pending> pending;
    bool leader = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (osg::ref_ptr<osg::Object> recent = RecentTiles::instance().get(_recentId, name))
            return recent;
        if (_missing.has(name))
            return nullptr;
        // Not yet: the caller learns when the source allows the next request. A wait of the
        // whole source is no failure of this tile.
        LRUCache<std::string, Backoff>::Record backoff;
        _backoffs.get(name, backoff);
        const Clock::time_point ready =
            std::max({readyAt(_sourceBackoff), readyAt(_sourceHold),
                      backoff.valid() ? readyAt(backoff.value()) : Clock::time_point::min()});
        if (ready > Clock::now()) {
            if (progress)
                progress->setAskAgainAt(ready);
            return nullptr;
        }
        std::shared_ptr<Pending>& slot = _pending[name];
        if (!slot) {
            slot = std::make_shared<Pending>();
            leader = true;
            ++_reads;
        }
        pending = slot;
    }

    if (!leader) {
        // The leader's read is bounded by the time-outs; wait no longer than those allow, and not
        // at all once this ask's own request (or its thread) is cancelled.
        const GeovelaUtil::UtilSettings http = GeovelaUtil::getUtilSettings();
        const auto deadline = Clock::now() + std::chrono::seconds(http.httpConnectTimeout + http.httpTimeout + 5);
        ScopedCount waiting(_waiting);
        std::unique_lock<std::mutex> lock(pending->mutex);
        while (!pending->done) {
            if (cancelled(progress))
                return nullptr;
            if (Clock::now() >= deadline)
                break;
            pending->doneChanged.wait_for(lock, cancelPollInterval);
        }
        // The read waited for was cancelled, this ask was not: it reads the tile itself.
        if (pending->done && pending->cancelled) {
            lock.unlock();
            waiting.end();
            return fetch(name, location, kind, progress);
        }
        if (progress && !pending->done)
            progress->setAskAgainAt(Clock::now());
        else if (progress && !pending->tile.valid())
            progress->setAskAgainAt(pending->askAgainAt);
        return pending->done ? pending->tile : nullptr;
    }

    Completion completion(*this, name, pending);
    const Clock::time_point sentAt = Clock::now();
    Read result;
    try {
        result = read(location, kind, progress);
    } catch (const std::exception& e) {
        // Out of memory, or a reader that threw: nothing says the next read fails too.
        result = Read();
        result.why = e.what();
        OE_WARN << _logTag << "Read of " << location << " failed: " << result.why << std::endl;
    } catch (...) {
        result = Read();
        OE_WARN << _logTag << "Read of " << location << " failed" << std::endl;
    }
    if (result.outcome == Outcome::Cancelled) {
        // Nothing was learnt of the tile or of the server. Whatever ended the transfer (the
        // request, or its thread's reads) cancels the request, so the build it belongs to stops.
        if (progress)
            progress->cancel();
        completion.done(nullptr, Clock::now(), true);
        return nullptr;
    }
    const Clock::time_point askAgainAt = record(name, location, result, sentAt);
    if (progress && !result.tile.valid())
        progress->setAskAgainAt(askAgainAt);
    completion.done(result.tile.get(), askAgainAt, false);
    return result.tile;
}

}  // namespace osgEarth
