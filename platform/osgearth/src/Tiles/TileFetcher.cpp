#include <osgEarth/TileFetcher>

#include <osgEarth/Notify>
#include <osgEarth/Progress>
#include <osgEarth/TileReadSettings>

#include "util/EasyCurl.h"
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

}  // namespace

// One read in progress, which other asks for the same tile wait for.
struct TileFetcher::Pending
{
    std::mutex mutex;
    std::condition_variable doneChanged;
    bool done = false;
    osg::ref_ptr<osg::Object> tile;
    bool retry = false;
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

TileFetcher::Outcome TileFetcher::read(const std::string& location, std::string& bytes, std::string& why) const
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
    const osgDB::ReaderWriter::ReadResult r = curl->read("", location, sp, nullptr);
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
    if (location.empty() || (progress && progress->isCanceled()))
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
        // The leader's read is bounded by the time-outs; wait no longer than those allow.
        const GeovelaUtil::UtilSettings http = GeovelaUtil::getUtilSettings();
        std::unique_lock<std::mutex> lock(pending->mutex);
        const bool done = pending->doneChanged.wait_for(
            lock, std::chrono::seconds(http.httpConnectTimeout + http.httpTimeout + 5), [&] { return pending->done; });
        if (progress && (!done || pending->retry))
            progress->setNeedsRetry(true);
        return done ? pending->tile : nullptr;
    }

    std::string bytes, why;
    Outcome outcome = read(location, bytes, why);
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
        }
        _pending.erase(name);
    }
    if (outcome == Outcome::Unreachable)
        OE_WARN << _logTag << "No answer for " << location << "; the source waits " << sourceWait
                << " s before its next read" << std::endl;
    const bool retry = outcome == Outcome::Passing || outcome == Outcome::Unreachable;
    if (retry && progress)
        progress->setNeedsRetry(true);
    {
        std::lock_guard<std::mutex> lock(pending->mutex);
        pending->tile = tile;
        pending->retry = retry;
        pending->done = true;
    }
    pending->doneChanged.notify_all();
    return tile;
}

}  // namespace osgEarth
