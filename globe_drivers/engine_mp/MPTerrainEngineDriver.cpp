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
    osg::ref_ptr<ProgressCallback> progress =
        options ? dynamic_cast<ProgressCallback*>(const_cast<osg::Referenced*>(options->getUserData())) : nullptr;
    if (!progress.valid() && _profiling)
        progress = new ProgressCallback;

    // A tile that failed lately is not built again until its back-off has passed.
    TileRetryPolicy& retries = engine->getRetryPolicy();
    const bool tried = retries.mayTry(key);
    const bool known = extension == TILE_EXTENSION || extension == STANDALONE_TILE_EXTENSION;
    osg::ref_ptr<osg::Node> node;
    if (tried && extension == TILE_EXTENSION)
        node = engine->createTileNode(key, progress.get());
    else if (tried && extension == STANDALONE_TILE_EXTENSION)
        node = engine->createStandaloneTileNode(key, progress.get());

    const double loadTime = osg::Timer::instance()->delta_s(start, osg::Timer::instance()->tick());
    if (progress.valid())
        progress->stats("tile_load_time") = loadTime;
    if (_profiling && progress.valid()) {
        for (const std::string& line : tileProfileLines(name, progress->getStats(), loadTime))
            OE_NOTICE << line << std::endl;
    }

    if (node.valid()) {
        retries.succeeded(key);
        if (Terrain* terrain = engine->getTerrain())
            terrain->notifyTileAdded(key, node.get());
        return ReadResult(node.get(), ReadResult::FILE_LOADED);
    }
    // Cancelled reads are asked for again, never marked invalid.
    if (progress.valid() && progress->isCanceled())
        return ReadResult::FILE_NOT_FOUND;
    // Nothing could be built at all (the engine left the scene, or the kind is unknown).
    if (!known || engine->getNumParents() == 0)
        return key.getLOD() == 0 ? ReadResult(ReadResult::FILE_NOT_FOUND)
                                 : ReadResult(new InvalidTileNode(key), ReadResult::FILE_LOADED);
    if (!tried)
        return ReadResult::FILE_NOT_FOUND;
    if (retries.failed(key) == TileRetryPolicy::GIVE_UP)
        return ReadResult(new InvalidTileNode(key), ReadResult::FILE_LOADED);
    return ReadResult::FILE_NOT_FOUND;
}

}  // namespace MPTerrainEngine
}  // namespace Drivers
}  // namespace osgEarth
