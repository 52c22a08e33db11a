#pragma once

#include <osgEarth/TerrainOptions>
#include <osgEarthSymbology/Color>

#include <osg/LOD>

namespace osgEarth {
namespace Drivers {
namespace MPTerrainEngine {

// The keys of the "mp" terrain engine. Every value is unset until a configuration sets it and
// yields its default meanwhile; only set values are written back.
class MPTerrainEngineOptions : public TerrainOptions
{
public:
    MPTerrainEngineOptions(const ConfigOptions& options = ConfigOptions());
    ~MPTerrainEngineOptions() override;

    // "skirt_ratio": skirt height as a share of the tile size; no skirts at 0 or below.
    optional<float>& skirtRatio() { return _skirtRatio; }
    const optional<float>& skirtRatio() const { return _skirtRatio; }
    // "quick_release_gl_objects"
    optional<bool>& quickReleaseGLObjects() { return _quickReleaseGLObjects; }
    const optional<bool>& quickReleaseGLObjects() const { return _quickReleaseGLObjects; }
    // "lod_fall_off"
    optional<float>& lodFallOff() { return _lodFallOff; }
    const optional<float>& lodFallOff() const { return _lodFallOff; }
    // "normalize_edges"
    optional<bool>& normalizeEdges() { return _normalizeEdges; }
    const optional<bool>& normalizeEdges() const { return _normalizeEdges; }
    // "tile_pixel_size"
    optional<float>& tilePixelSize() { return _tilePixelSize; }
    const optional<float>& tilePixelSize() const { return _tilePixelSize; }
    // "range_mode": "DISTANCE_FROM_EYE_POINT" or "PIXEL_SIZE_ON_SCREEN", exactly.
    optional<osg::LOD::RangeMode>& rangeMode() { return _rangeMode; }
    const optional<osg::LOD::RangeMode>& rangeMode() const { return _rangeMode; }
    // "premultiplied_alpha"
    optional<bool>& premultipliedAlpha() { return _premultipliedAlpha; }
    const optional<bool>& premultipliedAlpha() const { return _premultipliedAlpha; }
    // "color": the terrain's base colour, in HTML form.
    optional<Symbology::Color>& color() { return _color; }
    const optional<Symbology::Color>& color() const { return _color; }
    // "incremental_update"
    optional<bool>& incrementalUpdate() { return _incrementalUpdate; }
    const optional<bool>& incrementalUpdate() const { return _incrementalUpdate; }
    // "recalculatenormals"
    optional<bool>& recalculateNormals() { return _recalculateNormals; }
    const optional<bool>& recalculateNormals() const { return _recalculateNormals; }

    Config getConfig() const override;
    void mergeConfig(const Config& conf) override;

private:
    void fromConfig(const Config& conf);

    optional<float> _skirtRatio{0.05f};
    optional<bool> _quickReleaseGLObjects{true};
    optional<float> _lodFallOff{0.0f};
    optional<bool> _normalizeEdges{false};
    optional<float> _tilePixelSize{256.0f};
    optional<osg::LOD::RangeMode> _rangeMode{osg::LOD::DISTANCE_FROM_EYE_POINT};
    optional<bool> _premultipliedAlpha{false};
    optional<Symbology::Color> _color{Symbology::Color::White};
    optional<bool> _incrementalUpdate{false};
    optional<bool> _recalculateNormals{false};
};

}  // namespace MPTerrainEngine
}  // namespace Drivers
}  // namespace osgEarth
