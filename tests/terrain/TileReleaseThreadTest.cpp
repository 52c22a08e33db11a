// The draw thread gives back the textures of retired tiles while pager threads build children
// of them: a parent's texture is either handed to a child (and then kept) or given back (and then
// handed to no child), never both. Also run under ThreadSanitizer.

#include "globe_drivers/engine_mp/MPGeometry.h"
#include "globe_drivers/engine_mp/MPTerrainEngineOptions.h"
#include "globe_drivers/engine_mp/TileModel.h"
#include "globe_drivers/engine_mp/TileModelCompiler.h"

#include <gtest/gtest.h>

#include <osgEarth/ImageLayer>
#include <osgEarth/Locators>
#include <osgEarth/Map>
#include <osgEarth/MapFrame>
#include <osgEarth/MapInfo>

#include <osg/Geode>

#include <atomic>
#include <thread>
#include <vector>

using namespace osgEarth;
using namespace osgEarth::Drivers::MPTerrainEngine;

namespace {

osg::Image* pixel()
{
    auto* image = new osg::Image;
    image->allocateImage(2, 2, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    std::fill(image->data(), image->data() + image->getTotalSizeInBytes(), 128);
    return image;
}

osg::ref_ptr<TileModel> modelOf(const TileKey& key, ImageLayer* layer, const MapFrame& frame)
{
    const MapInfo& info = frame.getMapInfo();
    osg::ref_ptr<TileModel> model = new TileModel(frame.getRevision(), info);
    model->setKey(key);
    model->setLocator(GeoLocator::createForKey(key, info));
    model->colorData()[int(layer->getUID())] =
        TileModel::ColorData(layer, 0, pixel(), GeoLocator::createForKey(key, info), key, false);
    return model;
}

osg::Texture* parentTextureOf(const TileNode& tile)
{
    const auto* surface = dynamic_cast<const MPGeometry*>(tile.getChild(0)->asGeode()->getDrawable(0));
    return surface && !surface->getLayers().empty() ? surface->getLayers()[0]._texParent.get() : nullptr;
}

}  // namespace

TEST(TileRelease, ParentTexturesAreHandedToChildrenOrGivenBackNeverBoth)
{
    osg::ref_ptr<Map> map = new Map;
    osg::ref_ptr<ImageLayer> layer = new ImageLayer(ImageLayerOptions());
    map->addImageLayer(layer.get());
    MPTerrainEngineOptions options;
    const TileKey parentKey(3, 9, 2, Profile::create("global-geodetic"));

    for (int round = 0; round < 8; ++round) {
        MapFrame frame(map.get(), Map::TERRAIN_LAYERS);
        osg::ref_ptr<TileModel> parent = modelOf(parentKey, layer.get(), frame);
        osg::ref_ptr<TileNode> parentTile = new TileNode(parentKey, parent.get());
        osg::Texture* parentTexture = parent->colorData().begin()->second.getTexture();

        // Builders: children made while the parent was live, compiled now; most are dropped at
        // once, the last of each builder is kept.
        std::atomic<int> started{0};
        std::vector<osg::ref_ptr<TileNode>> kept(3);
        std::vector<std::thread> builders;
        for (int b = 0; b < 3; ++b)
            builders.emplace_back([&, b] {
                osg::ref_ptr<TileModelCompiler> compiler = new TileModelCompiler(MaskLayerVector(), 0, true, options);
                MapFrame own(map.get(), Map::TERRAIN_LAYERS);
                for (int i = 0; i < 12; ++i) {
                    osg::ref_ptr<TileModel> child = modelOf(parentKey.createChildKey(unsigned(i % 4)), layer.get(), own);
                    child->parentModel() = parent.get();
                    osg::ref_ptr<TileNode> tile = compiler->compile(child.get(), own);
                    ++started;
                    if (i == 11)
                        kept[size_t(b)] = tile;
                }
            });
        // The draw thread's quick release of the retired parent, racing them.
        while (started.load() < 2 + round)
            std::this_thread::yield();
        parentTile->releaseGLObjects(nullptr);
        for (auto& builder : builders)
            builder.join();

        // A child compiled after everything tells whether the parent's textures were given back.
        osg::ref_ptr<TileModelCompiler> compiler = new TileModelCompiler(MaskLayerVector(), 0, true, options);
        osg::ref_ptr<TileModel> probe = modelOf(parentKey.createChildKey(0), layer.get(), frame);
        probe->parentModel() = parent.get();
        osg::ref_ptr<TileNode> probeTile = compiler->compile(probe.get(), frame);
        const bool givenBack = parentTextureOf(*probeTile) != parentTexture;
        for (const auto& tile : kept) {
            ASSERT_TRUE(tile.valid());
            if (givenBack) {
                EXPECT_NE(parentTextureOf(*tile), parentTexture) << "round " << round << ": a child draws a given-back texture";
            }
        }
    }
}
