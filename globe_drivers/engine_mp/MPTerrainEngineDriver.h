#pragma once

#include <osgDB/ReaderWriter>

namespace osgEarth {
namespace Drivers {
namespace MPTerrainEngine {

// The reader-writer of the "mp" engine: ".osgearth_engine_mp" gives a new engine node; tile
// pseudo-files give the tiles the engine builds for them.
class MPTerrainEngineDriver : public osgDB::ReaderWriter
{
public:
    MPTerrainEngineDriver();

    const char* className() const override { return "osgEarth MP Terrain Engine"; }
    bool acceptsExtension(const std::string& extension) const override;
    ReadResult readObject(const std::string& fileName, const osgDB::Options* options) const override;
    ReadResult readNode(const std::string& fileName, const osgDB::Options* options) const override;

    bool isProfiling() const { return _profiling; }

private:
    bool _profiling;
};

}  // namespace MPTerrainEngine
}  // namespace Drivers
}  // namespace osgEarth
