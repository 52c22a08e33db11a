#pragma once

// A small procedural world for the MP engine's tests: imagery green east of the prime meridian
// and blue west of it, heights of kEastHeight metres east and 0 west, to a deepest level.

#include <osgEarth/ElevationLayer>
#include <osgEarth/ImageLayer>
#include <osgEarth/Map>
#include <osgEarth/MapNode>
#include <osgEarth/Progress>
#include <osgEarth/TileSource>

#include <osg/Image>
#include <osg/Shape>

#include <atomic>

namespace skyvue::test::globe {

constexpr float kEastHeight = 2000.0f;
const osg::Vec4 kLand(0.0f, 200.0f / 255.0f, 0.0f, 1.0f);
const osg::Vec4 kSea(0.0f, 0.0f, 200.0f / 255.0f, 1.0f);

class HemisphereSource : public osgEarth::TileSource
{
public:
    explicit HemisphereSource(int maxLevel) : osgEarth::TileSource(osgEarth::TileSourceOptions()), _maxLevel(maxLevel)
    {
        setProfile(osgEarth::Profile::create("global-geodetic"));
    }
    osgEarth::Status initialize(const osgDB::Options*) override { return osgEarth::Status(); }

    osg::Image* createImage(const osgEarth::TileKey& key, osgEarth::ProgressCallback* progress) override
    {
        ++imageCalls;
        if (unreachable(key, progress) || int(key.getLOD()) > _maxLevel)
            return nullptr;
        const osgEarth::GeoExtent extent = key.getExtent();
        auto* image = new osg::Image;
        const int size = 16;
        image->allocateImage(size, size, 1, GL_RGBA, GL_UNSIGNED_BYTE);
        for (int t = 0; t < size; ++t)
            for (int s = 0; s < size; ++s) {
                const double lon = extent.xMin() + (s + 0.5) / size * extent.width();
                const osg::Vec4& c = lon >= 0.0 ? kLand : kSea;
                unsigned char* p = image->data(s, t);
                for (int i = 0; i < 4; ++i)
                    p[i] = static_cast<unsigned char>(c[i] * 255.0f + 0.5f);
            }
        return image;
    }

    osg::HeightField* createHeightField(const osgEarth::TileKey& key, osgEarth::ProgressCallback* progress) override
    {
        ++heightCalls;
        if (unreachable(key, progress) || int(key.getLOD()) > _maxLevel)
            return nullptr;
        const osgEarth::GeoExtent extent = key.getExtent();
        auto* hf = new osg::HeightField;
        const unsigned posts = 17;
        hf->allocate(posts, posts);
        for (unsigned r = 0; r < posts; ++r)
            for (unsigned c = 0; c < posts; ++c) {
                const double lon = extent.xMin() + double(c) / (posts - 1) * extent.width();
                hf->setHeight(c, r, lon > 0.0 ? kEastHeight : 0.0f);
            }
        return hf;
    }

    std::atomic<int> imageCalls{0}, heightCalls{0};
    // While set, every read (of the levels from downFromLevel on) fails as a server that is down
    // does: for a passing reason, to be asked for again at askAgainAt.
    std::atomic<bool> down{false};
    std::atomic<int> downFromLevel{0};
    std::atomic<osgEarth::ProgressCallback::Clock::time_point> askAgainAt{
        osgEarth::ProgressCallback::Clock::time_point()};

private:
    bool unreachable(const osgEarth::TileKey& key, osgEarth::ProgressCallback* progress) const
    {
        const bool failing = down && int(key.getLOD()) >= downFromLevel;
        if (failing && progress)
            progress->setAskAgainAt(askAgainAt.load());
        return failing;
    }

    int _maxLevel;
};

// A map with one image and one elevation layer over the source (same source for both).
inline osg::ref_ptr<osgEarth::Map> hemisphereMap(HemisphereSource* source)
{
    osg::ref_ptr<osgEarth::Map> map = new osgEarth::Map;
    osgEarth::ImageLayerOptions imageOptions;
    imageOptions.name() = "hemispheres";
    map->addImageLayer(new osgEarth::ImageLayer(imageOptions, source));
    osgEarth::ElevationLayerOptions elevationOptions;
    elevationOptions.name() = "relief";
    map->addElevationLayer(new osgEarth::ElevationLayer(elevationOptions, source));
    return map;
}

// The map node's terrain options with the given extra keys.
inline osgEarth::MapNodeOptions terrainWith(std::initializer_list<std::pair<std::string, std::string>> keys)
{
    osgEarth::Config conf("terrain");
    conf.add("driver", "mp");
    for (const auto& k : keys)
        conf.add(k.first, k.second);
    osgEarth::MapNodeOptions options;
    options.setTerrainOptions(osgEarth::TerrainOptions(osgEarth::ConfigOptions(conf)));
    return options;
}

}  // namespace skyvue::test::globe
