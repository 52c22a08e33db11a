#include "globe_drivers/engine_mp/MPTerrainEngineDriver.h"

#include "globe_drivers/engine_mp/MPTerrainEngineNode.h"
#include "globe_drivers/engine_mp/TileFileNames.h"
#include "globe_drivers/engine_mp/TileNode.h"

#include <osgEarth/Notify>
#include <osgEarth/Progress>

#include <osg/Timer>
#include <osgDB/FileNameUtils>
#include <osgDB/Options>

#include <cstdlib>

namespace osgEarth {
namespace Drivers {
namespace MPTerrainEngine {

namespace {

// A tile read in flight, followed by its engine for as long as it runs.
class TileReadInFlight
{
public:
    TileReadInFlight(MPTerrainEngineNode& engine, ProgressCallback* progress)
        : _engine(engine), _progress(progress), _admitted(engine.beginTileRead(progress))
    {
    }
    ~TileReadInFlight()
    {
        if (_admitted)
            _engine.endTileRead(_progress);
    }
    TileReadInFlight(const TileReadInFlight&) = delete;
    TileReadInFlight& operator=(const TileReadInFlight&) = delete;
    // False once the engine was shut down: nothing is to be built.
    bool admitted() const { return _admitted; }

private:
    MPTerrainEngineNode& _engine;
    ProgressCallback* _progress;
    bool _admitted;
};

}  // namespace

MPTerrainEngineDriver::MPTerrainEngineDriver() : _profiling(std::getenv("OSGEARTH_MP_PROFILE") != nullptr)
{
    supportsExtension(ENGINE_EXTENSION, "osgEarth MP terrain engine");
    supportsExtension(TILE_EXTENSION, "osgEarth MP terrain tile");
    supportsExtension(STANDALONE_TILE_EXTENSION, "osgEarth MP standalone terrain tile");
}

bool MPTerrainEngineDriver::acceptsExtension(const std::string& extension) const
{
    const std::string lower = osgDB::convertToLowerCase(extension);
    return lower == ENGINE_EXTENSION || lower == TILE_EXTENSION || lower == STANDALONE_TILE_EXTENSION;
}

osgDB::ReaderWriter::ReadResult MPTerrainEngineDriver::readObject(const std::string& fileName,
                                                                  const osgDB::Options* options) const
{
    if (osgDB::getFileExtension(fileName) == ENGINE_EXTENSION) {
        OE_INFO << "[engine_mp driver] Activated!" << std::endl;
        return ReadResult(new MPTerrainEngineNode(), ReadResult::FILE_LOADED);
    }
    return readNode(fileName, options);
}

osgDB::ReaderWriter::ReadResult MPTerrainEngineDriver::readNode(const std::string& fileName,
                                                                const osgDB::Options* options) const
{
    const std::string extension = osgDB::getFileExtension(fileName);
    if (!acceptsExtension(extension))
        return ReadResult::FILE_NOT_HANDLED;
    if (fileName.size() > 7 && fileName.compare(0, 7, "server:") == 0)
        return readNode(fileName.substr(7), options);

    // Four integers in range, or nothing: no engine is looked up on numbers that did not parse.
    const std::string name = osgDB::getNameLessExtension(fileName);
    TileFileName parsed;
    if (!parseTileFileName(fileName, parsed))
        return ReadResult::FILE_NOT_FOUND;
    osg::ref_ptr<MPTerrainEngineNode> engine = MPTerrainEngineNode::findEngine(parsed.engineUID);
    if (!engine.valid())
        return ReadResult::FILE_NOT_FOUND;
    const TileKey key = tileKeyOf(parsed, engine->getTileProfile());
    if (!key.valid())
        return ReadResult::FILE_NOT_FOUND;

    const osg::Timer_t start = osg::Timer::instance()->tick();
    // Every read carries a progress callback down to the layers' reads, so that a read that
    // failed for a passing reason can say so (the pager passes none of its own).
    osg::ref_ptr<ProgressCallback> progress =
        options ? dynamic_cast<ProgressCallback*>(const_cast<osg::Referenced*>(options->getUserData())) : nullptr;
    if (!progress.valid())
        progress = new ProgressCallback;
    // The engine of a map that went (a page put another in its place) builds nothing more, and
    // cancels the reads it has in flight.
    const TileReadInFlight inFlight(*engine, progress.get());
    if (!inFlight.admitted())
        return ReadResult::FILE_NOT_FOUND;

    const bool known = extension == TILE_EXTENSION || extension == STANDALONE_TILE_EXTENSION;
    const TileReadKind kind = extension == STANDALONE_TILE_EXTENSION ? TileReadKind::STANDALONE : TileReadKind::CHILDREN;
    // A read that failed lately is not built again until its back-off has passed.
    TileRetryPolicy& retries = engine->getRetryPolicy();
    const bool tried = known && retries.mayTry(key, kind);
    osg::ref_ptr<osg::Node> node;
    if (tried && kind == TileReadKind::CHILDREN)
        node = engine->createTileNode(key, progress.get());
    else if (tried)
        node = engine->createStandaloneTileNode(key, progress.get());

    const double loadTime = osg::Timer::instance()->delta_s(start, osg::Timer::instance()->tick());
    progress->stats("tile_load_time") = loadTime;
    if (_profiling) {
        for (const std::string& line : tileProfileLines(name, progress->getStats(), loadTime))
            OE_NOTICE << line << std::endl;
    }

    if (node.valid()) {
        retries.succeeded(key, kind);
        if (Terrain* terrain = engine->getTerrain())
            terrain->notifyTileAdded(key, node.get());
        return ReadResult(node.get(), ReadResult::FILE_LOADED);
    }
    // Cancelled reads are asked for again, never marked invalid.
    if (progress->isCanceled())
        return ReadResult::FILE_NOT_FOUND;
    auto invalid = [&key] { return ReadResult(new InvalidTileNode(key), ReadResult::FILE_LOADED); };
    // Nothing could be built at all (the engine left the scene, or the kind is unknown).
    if (!known || engine->getNumParents() == 0)
        return key.getLOD() == 0 ? ReadResult(ReadResult::FILE_NOT_FOUND) : invalid();
    if (!tried)
        return ReadResult::FILE_NOT_FOUND;
    // A read that failed for a passing reason, and the root level (which is never given up),
    // back off; a tile whose children hold no data of their own is the end of the data there.
    if (progress->needsRetry() || key.getLOD() == 0)
        return retries.failed(key, kind) == TileRetryPolicy::GIVE_UP ? invalid()
                                                                     : ReadResult(ReadResult::FILE_NOT_FOUND);
    retries.succeeded(key, kind);
    return invalid();
}

}  // namespace MPTerrainEngine
}  // namespace Drivers
}  // namespace osgEarth
