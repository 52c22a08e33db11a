#include <osgEarth/TileFetcher>

#include <osgEarth/Notify>
#include <osgEarth/Progress>
#include <osgEarth/TileReadSettings>

#include "util/EasyCurl.h"
#include "util/ReadCancellation.h"
#include "util/UtilSettings.h"

#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <sstream>

namespace osgEarth {

namespace {

// The HTTP status in EasyCurl's "error code = N" message; 0 when there is none.
long statusOf(const std::string& message)
{
    const std::string::size_type at = message.find("error code = ");
    return at == std::string::npos ? 0 : std::strtol(message.c_str() + at + 13, nullptr, 10);
}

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
    bool retry = false;
    // The read was cancelled before it ended: it tells nothing of the tile.
    bool cancelled = false;
};

TileFetcher::TileFetcher(const std::string& logTag) : _logTag(logTag)
{
    const unsigned recent = getTileReadSettings().recentTiles;
    if (recent > 0)
        _recent.reset(new LRUCache<std::string, osg::ref_ptr<osg::Object>>(recent));
}

TileFetcher::~TileFetcher() = default;

unsigned TileFetcher::reads() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _reads;
}

double TileFetcher::delayOf(const Backoff& backoff)
{
    if (backoff.failures == 0)
        return 0.0;
    const TileReadSettings settings = getTileReadSettings();
    return std::min(settings.retryMaxDelay,
                    settings.retryDelay * std::pow(2.0, double(std::min(backoff.failures - 1, 30u))));
}

bool TileFetcher::waiting(const Backoff& backoff, std::chrono::steady_clock::time_point now)
{
    return backoff.failures > 0 && std::chrono::duration<double>(now - backoff.failedAt).count() < delayOf(backoff);
}

TileFetcher::Outcome TileFetcher::read(const std::string& location, std::string& bytes, std::string& why,
                                       ProgressCallback* progress) const
{
    if (!osgDB::containsServerAddress(location)) {
        if (osgDB::fileType(location) != osgDB::REGULAR_FILE)
            return Outcome::Missing;
        std::ifstream in(location.c_str(), std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        if (!in) {
            why = "unreadable file";
            return Outcome::Passing;
        }
        bytes = content.str();
        return Outcome::Ok;
    }

    // One transfer, bounded by the utility settings' time-outs.
    std::ostringstream body;
    GeovelaUtil::EasyCurl::StreamObject sp(&body, nullptr, "");
    osg::ref_ptr<GeovelaUtil::EasyCurl> curl = new GeovelaUtil::EasyCurl;
    // Cancelling the request ends its transfer (the thread's cancellation does so in EasyCurl).
    if (progress)
        curl->setCancelCheck([progress] { return progress->isCanceled(); });
    const osgDB::ReaderWriter::ReadResult r = curl->read("", location, sp, nullptr);
    if (curl->lastTransfer().cancelled)
        return Outcome::Cancelled;
    if (r.success()) {
        bytes = body.str();
        return Outcome::Ok;
    }
    why = r.message();
    switch (r.status()) {
    case osgDB::ReaderWriter::ReadResult::FILE_NOT_FOUND: {
        // A request timed out or refused for its rate may succeed later; other 4xx will not.
        const long status = statusOf(r.message());
        return status == 408 || status == 429 ? Outcome::Passing : Outcome::Missing;
    }
    case osgDB::ReaderWriter::ReadResult::ERROR_IN_READING_FILE: return Outcome::Passing;
    default: why = "server not reached"; return Outcome::Unreachable;
    }
}

osg::ref_ptr<osg::Object> TileFetcher::fetch(const std::string& name, const std::string& location,
                                             TileData::Kind kind, ProgressCallback* progress)
{
    // A build whose request was cancelled makes no further fetch.
    if (location.empty() || cancelled(progress))
        return nullptr;

    std::shared_ptr<Pending> pending;
    bool leader = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_recent) {
            LRUCache<std::string, osg::ref_ptr<osg::Object>>::Record record;
            _recent->get(name, record);
            if (record.valid())
                return record.value();
        }
        if (_missing.count(name))
            return nullptr;
        const auto now = std::chrono::steady_clock::now();
        const auto backoff = _backoffs.find(name);
        if (waiting(_sourceBackoff, now) || (backoff != _backoffs.end() && waiting(backoff->second, now))) {
            if (progress)
                progress->setNeedsRetry(true);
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
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(http.httpConnectTimeout + http.httpTimeout + 5);
        std::unique_lock<std::mutex> lock(pending->mutex);
        while (!pending->done) {
            if (cancelled(progress))
                return nullptr;
            if (std::chrono::steady_clock::now() >= deadline)
                break;
            pending->doneChanged.wait_for(lock, cancelPollInterval);
        }
        // The read waited for was cancelled, this ask was not: it reads the tile itself.
        if (pending->done && pending->cancelled) {
            lock.unlock();
            return fetch(name, location, kind, progress);
        }
        if (progress && (!pending->done || pending->retry))
            progress->setNeedsRetry(true);
        return pending->done ? pending->tile : nullptr;
    }

    std::string bytes, why;
    Outcome outcome = read(location, bytes, why, progress);
    osg::ref_ptr<osg::Object> tile;
    if (outcome == Outcome::Ok) {
        const TileData::Origin origin = osgDB::containsServerAddress(location) ? TileData::Origin::Server
                                                                               : TileData::Origin::LocalFile;
        tile = TileData::decode(bytes, kind, origin, location, why);
        if (!tile) {
            // It will not get better: one line, and the tile counts as missing from now on.
            OE_WARN << _logTag << "Refused tile " << location << ": " << why << std::endl;
            outcome = Outcome::Missing;
        }
    }

    double sourceWait = 0.0;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const auto now = std::chrono::steady_clock::now();
        switch (outcome) {
        case Outcome::Ok:
            if (_recent)
                _recent->insert(name, tile);
            _backoffs.erase(name);
            _sourceBackoff.failures = 0;
            break;
        case Outcome::Missing:
            _missing.insert(name);
            _backoffs.erase(name);
            _sourceBackoff.failures = 0;
            break;
        case Outcome::Passing: _backoffs[name].failed(now); break;
        case Outcome::Unreachable:
            _backoffs[name].failed(now);
            _sourceBackoff.failed(now);
            sourceWait = delayOf(_sourceBackoff);
            break;
        // Nothing was learnt of the tile or of the server.
        case Outcome::Cancelled: break;
        }
        _pending.erase(name);
    }
    if (outcome == Outcome::Unreachable)
        OE_WARN << _logTag << "No answer for " << location << "; the source waits " << sourceWait
                << " s before its next read" << std::endl;
    // Whatever ended the transfer (the request, or its thread's reads) cancels the request, so
    // the build it belongs to stops.
    if (outcome == Outcome::Cancelled && progress)
        progress->cancel();
    const bool retry = outcome == Outcome::Passing || outcome == Outcome::Unreachable;
    if (retry && progress)
        progress->setNeedsRetry(true);
    {
        std::lock_guard<std::mutex> lock(pending->mutex);
        pending->tile = tile;
        pending->retry = retry;
        pending->cancelled = outcome == Outcome::Cancelled;
        pending->done = true;
    }
    pending->doneChanged.notify_all();
    return tile;
}

}  // namespace osgEarth
