#pragma once

#include <osgEarth/TileSource>

#include <atomic>
#include <functional>
#include <string>

// A tile source that draws its tiles from functions of the map position, for tests of tile
// building: no files, no network, every pixel and height known in advance. Positions are in the
// profile's units (degrees for global-geodetic, metres for spherical-mercator).
class ProceduralTileSource : public osgEarth::TileSource
{
public:
    // RGBA colour (components 0-255) at a position.
    typedef std::function<osg::Vec4ub(double x, double y)> ColorFunction;
    // Height in metres at a position.
    typedef std::function<float(double x, double y)> HeightFunction;

    struct Settings
    {
        std::string profile = "global-geodetic";
        unsigned imageSize = 16;   // pixels each way
        unsigned posts = 17;       // heightfield posts each way (may be set below 2 to test refusal)
        unsigned maxDataLevel = 30;  // no tile deeper than this
        unsigned minDataLevel = 0;   // none shallower than this
        ColorFunction color;       // none: no imagery
        HeightFunction height;     // none: no heightfields
    };

    explicit ProceduralTileSource(const Settings& settings);

    osgEarth::Status initialize(const osgDB::Options* dbOptions) override;
    osg::Image* createImage(const osgEarth::TileKey& key, osgEarth::ProgressCallback* progress) override;
    osg::HeightField* createHeightField(const osgEarth::TileKey& key, osgEarth::ProgressCallback* progress) override;
    const char* className() const override { return "ProceduralTileSource"; }

    // Requests answered so far (with or without data), from any thread.
    int imageRequests() const { return _imageRequests; }
    int heightFieldRequests() const { return _heightRequests; }
    int initializeCalls() const { return _initializeCalls; }

    // Common functions.
    static ColorFunction solidColor(const osg::Vec4ub& color);
    static HeightFunction flatHeight(float height);
    // Height rising eastwards by slope per unit of x.
    static HeightFunction slopedHeight(float base, float slope);
    // Smooth hills with the given amplitude (deterministic).
    static HeightFunction noisyHeight(float amplitude);

protected:
    ~ProceduralTileSource() override = default;

private:
    bool hasData(const osgEarth::TileKey& key) const;

    Settings _settings;
    std::atomic<int> _imageRequests{0};
    std::atomic<int> _heightRequests{0};
    std::atomic<int> _initializeCalls{0};
};
