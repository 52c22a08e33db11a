#include <osgEarth/TerrainOptions>

#include <osgEarth/OptionRange>

namespace osgEarth {

TerrainOptions::TerrainOptions(const ConfigOptions& options) : DriverConfigOptions(options)
{
    fromConfig(_conf);
}

Config TerrainOptions::getConfig() const
{
    Config conf = DriverConfigOptions::getConfig();
    conf.updateIfSet("vertical_scale", _verticalScale);
    conf.updateIfSet("vertical_offset", _verticalOffset);
    conf.updateIfSet("heightfield_sample_ratio", _heightFieldSampleRatio);
    conf.updateIfSet("min_tile_range_factor", _minTileRangeFactor);
    conf.updateIfSet("first_lod", _firstLOD);
    conf.updateIfSet("min_lod", _minLOD);
    conf.updateIfSet("blending", _enableBlending);
    conf.updateIfSet("mercator_fast_path", _enableMercatorFastPath);
    conf.updateIfSet("cluster_culling", _clusterCulling);
    conf.updateIfSet("primary_traversal_mask", _primaryTraversalMask);
    return conf;
}

void TerrainOptions::mergeConfig(const Config& conf)
{
    DriverConfigOptions::mergeConfig(conf);
    fromConfig(conf);
}

void TerrainOptions::fromConfig(const Config& conf)
{
    getIfSetInRange(conf, "vertical_scale", _verticalScale, 0.0f, 100.0f);
    getIfSetInRange(conf, "vertical_offset", _verticalOffset, -100000.0f, 100000.0f);
    // Older earth files name the sample ratio without its prefix. A ratio of 4 already gives a
    // tile four times the heightfield's posts; 0 samples by level.
    getIfSetInRange(conf, "sample_ratio", _heightFieldSampleRatio, 0.0f, 4.0f);
    getIfSetInRange(conf, "heightfield_sample_ratio", _heightFieldSampleRatio, 0.0f, 4.0f);
    getIfSetInRange(conf, "min_tile_range_factor", _minTileRangeFactor, 1.0f, 32.0f);
    // Root tiles are built at once and never expire: level 4 has 512 of them already.
    getIfSetInRange(conf, "first_lod", _firstLOD, 0u, maxFirstLOD);
    getIfSetInRange(conf, "min_lod", _minLOD, 0u, maxTileLOD);
    conf.getIfSet("blending", _enableBlending);
    conf.getIfSet("mercator_fast_path", _enableMercatorFastPath);
    conf.getIfSet("cluster_culling", _clusterCulling);
    conf.getIfSet("primary_traversal_mask", _primaryTraversalMask);
}

}  // namespace osgEarth
