#include <osgEarth/TerrainOptions>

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
    conf.getIfSet("vertical_scale", _verticalScale);
    conf.getIfSet("vertical_offset", _verticalOffset);
    // Older earth files name the sample ratio without its prefix.
    conf.getIfSet("sample_ratio", _heightFieldSampleRatio);
    conf.getIfSet("heightfield_sample_ratio", _heightFieldSampleRatio);
    conf.getIfSet("min_tile_range_factor", _minTileRangeFactor);
    conf.getIfSet("first_lod", _firstLOD);
    conf.getIfSet("min_lod", _minLOD);
    conf.getIfSet("blending", _enableBlending);
    conf.getIfSet("mercator_fast_path", _enableMercatorFastPath);
    conf.getIfSet("cluster_culling", _clusterCulling);
    conf.getIfSet("primary_traversal_mask", _primaryTraversalMask);
}

}  // namespace osgEarth
