#include "globe_drivers/engine_mp/MPTerrainEngineOptions.h"

#include <osgEarth/OptionRange>

namespace osgEarth {
namespace Drivers {
namespace MPTerrainEngine {

namespace {
const char* const kDistance = "DISTANCE_FROM_EYE_POINT";
const char* const kPixelSize = "PIXEL_SIZE_ON_SCREEN";
}  // namespace

MPTerrainEngineOptions::MPTerrainEngineOptions(const ConfigOptions& options) : TerrainOptions(options)
{
    setDriver("mp");
    fromConfig(_conf);
}

MPTerrainEngineOptions::~MPTerrainEngineOptions() = default;

Config MPTerrainEngineOptions::getConfig() const
{
    Config conf = TerrainOptions::getConfig();
    conf.updateIfSet("skirt_ratio", _skirtRatio);
    conf.updateIfSet("quick_release_gl_objects", _quickReleaseGLObjects);
    conf.updateIfSet("lod_fall_off", _lodFallOff);
    conf.updateIfSet("normalize_edges", _normalizeEdges);
    conf.updateIfSet("tile_pixel_size", _tilePixelSize);
    conf.updateIfSet("range_mode", kDistance, _rangeMode, osg::LOD::DISTANCE_FROM_EYE_POINT);
    conf.updateIfSet("range_mode", kPixelSize, _rangeMode, osg::LOD::PIXEL_SIZE_ON_SCREEN);
    conf.updateIfSet("premultiplied_alpha", _premultipliedAlpha);
    conf.updateIfSet("color", _color);
    conf.updateIfSet("incremental_update", _incrementalUpdate);
    conf.updateIfSet("recalculatenormals", _recalculateNormals);
    return conf;
}

void MPTerrainEngineOptions::mergeConfig(const Config& conf)
{
    TerrainOptions::mergeConfig(conf);
    fromConfig(conf);
}

void MPTerrainEngineOptions::fromConfig(const Config& conf)
{
    // Zero or below: no skirts. Skirts much longer than their tile is wide hang through the earth
    // and out on the far side of the globe.
    getIfSetAtMost(conf, "skirt_ratio", _skirtRatio, 1.0f);
    conf.getIfSet("quick_release_gl_objects", _quickReleaseGLObjects);
    getIfSetFinite(conf, "lod_fall_off", _lodFallOff);
    conf.getIfSet("normalize_edges", _normalizeEdges);
    // Smaller tiles on screen split into ever more of them, down to the finest level everywhere.
    getIfSetAtLeast(conf, "tile_pixel_size", _tilePixelSize, 16.0f);
    conf.getIfSet("range_mode", kDistance, _rangeMode, osg::LOD::DISTANCE_FROM_EYE_POINT);
    conf.getIfSet("range_mode", kPixelSize, _rangeMode, osg::LOD::PIXEL_SIZE_ON_SCREEN);
    conf.getIfSet("premultiplied_alpha", _premultipliedAlpha);
    conf.getIfSet("color", _color);
    conf.getIfSet("incremental_update", _incrementalUpdate);
    conf.getIfSet("recalculatenormals", _recalculateNormals);
}

}  // namespace MPTerrainEngine
}  // namespace Drivers
}  // namespace osgEarth
