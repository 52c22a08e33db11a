// Tile build cost of the MP terrain against osgTerrain's own terrain tiles: the same heightfield
// and image made into one drawable tile, skirts included. The MP side builds the tile model
// (locators, texture, elevation data) and compiles it; osgTerrain's GeometryTechnique builds
// its tile from a height-field layer and an image layer. Blocks alternate so drift hits both.
//
//   terrain_tile_bench [--quick]
#include "globe_drivers/engine_mp/MPTerrainEngineOptions.h"
#include "globe_drivers/engine_mp/TileModel.h"
#include "globe_drivers/engine_mp/TileModelCompiler.h"
#include "support/BenchSupport.h"

#include <osgEarth/ImageLayer>
#include <osgEarth/Locators>
#include <osgEarth/Map>
#include <osgEarth/MapFrame>
#include <osgEarth/MapInfo>

#include <osg/Geometry>
#include <osg/NodeVisitor>
#include <osgTerrain/GeometryTechnique>
#include <osgTerrain/Layer>
#include <osgTerrain/TerrainTile>

#include <cmath>
#include <cstdio>
#include <set>

using namespace skyvue::bench;
using namespace osgEarth;
using namespace osgEarth::Drivers::MPTerrainEngine;

namespace {

osg::HeightField* makeHeightField(int posts)
{
    auto* hf = new osg::HeightField;
    hf->allocate(unsigned(posts), unsigned(posts));
    for (int r = 0; r < posts; ++r)
        for (int c = 0; c < posts; ++c)
            hf->setHeight(unsigned(c), unsigned(r), float(300.0 * std::sin(c * 0.3) * std::cos(r * 0.2)));
    return hf;
}

osg::Image* makeImage()
{
    auto* image = new osg::Image;
    image->allocateImage(256, 256, 1, GL_RGB, GL_UNSIGNED_BYTE);
    for (int t = 0; t < 256; ++t)
        for (int s = 0; s < 256; ++s) {
            unsigned char* p = image->data(s, t);
            p[0] = (unsigned char)s, p[1] = (unsigned char)t, p[2] = 128;
        }
    return image;
}

// Bytes of the arrays and index lists a tile holds (each counted once).
class ByteCounter : public osg::NodeVisitor
{
public:
    ByteCounter() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    size_t bytes = 0;
    void apply(osg::Drawable& drawable) override
    {
        osg::Geometry* g = drawable.asGeometry();
        if (!g)
            return;
        add(g->getVertexArray()), add(g->getNormalArray()), add(g->getColorArray());
        for (unsigned i = 0; i < g->getNumTexCoordArrays(); ++i)
            add(g->getTexCoordArray(i));
        for (unsigned i = 0; i < g->getNumVertexAttribArrays(); ++i)
            add(g->getVertexAttribArray(i));
        for (unsigned i = 0; i < g->getNumPrimitiveSets(); ++i)
            if (seen.insert(g->getPrimitiveSet(i)).second)
                bytes += g->getPrimitiveSet(i)->getTotalDataSize();
    }
    void add(const osg::Array* a)
    {
        if (a && seen.insert(a).second)
            bytes += a->getTotalDataSize();
    }
    std::set<const void*> seen;
};

}  // namespace

int main(int argc, char** argv)
{
    const bool quick = quickMode(argc, argv);
    const int tilesPerBlock = quick ? 5 : 40;
    const int blocks = quick ? 3 : 15;

    osg::ref_ptr<Map> map = new Map;
    osg::ref_ptr<ImageLayer> layer = new ImageLayer(ImageLayerOptions());
    map->addImageLayer(layer.get());
    MapFrame frame(map.get(), Map::TERRAIN_LAYERS);
    const MapInfo mapInfo(map.get());
    const TileKey key(6, 33, 20, Profile::create("global-geodetic"));
    MPTerrainEngineOptions options;
    osg::ref_ptr<TileModelCompiler> compiler = new TileModelCompiler(MaskLayerVector(), 0, true, options);
    osg::ref_ptr<osg::Image> image = makeImage();

    std::printf("%-8s %12s %12s %8s %14s %14s\n", "posts", "mp ms", "osg ms", "ratio", "mp bytes", "osg bytes");
    for (int posts : {17, 65}) {
        osg::ref_ptr<osg::HeightField> hf = makeHeightField(posts);
        std::vector<double> mp, og;
        size_t mpBytes = 0, osgBytes = 0;

        auto buildMP = [&]() {
            osg::ref_ptr<TileModel> model = new TileModel(frame.getRevision(), mapInfo);
            model->setKey(key);
            model->setLocator(GeoLocator::createForKey(key, mapInfo));
            model->colorData()[int(layer->getUID())] =
                TileModel::ColorData(layer.get(), 0, image.get(), GeoLocator::createForKey(key, mapInfo), key, false);
            model->elevationData() =
                TileModel::ElevationData(hf.get(), GeoLocator::createForKey(key, mapInfo), false);
            osg::ref_ptr<TileNode> node = compiler->compile(model.get(), frame);
            ByteCounter count;
            node->accept(count);
            mpBytes = count.bytes;
        };
        auto buildOSG = [&]() {
            const GeoExtent e = key.getExtent();
            osg::ref_ptr<osgTerrain::Locator> locator = new osgTerrain::Locator;
            locator->setCoordinateSystemType(osgTerrain::Locator::GEOCENTRIC);
            locator->setEllipsoidModel(new osg::EllipsoidModel);
            locator->setTransformAsExtents(osg::DegreesToRadians(e.xMin()), osg::DegreesToRadians(e.yMin()),
                                           osg::DegreesToRadians(e.xMax()), osg::DegreesToRadians(e.yMax()));
            osg::ref_ptr<osgTerrain::TerrainTile> tile = new osgTerrain::TerrainTile;
            osg::ref_ptr<osgTerrain::HeightFieldLayer> elevation = new osgTerrain::HeightFieldLayer(hf.get());
            elevation->setLocator(locator.get());
            tile->setElevationLayer(elevation.get());
            osg::ref_ptr<osgTerrain::ImageLayer> colour = new osgTerrain::ImageLayer(image.get());
            colour->setLocator(locator.get());
            tile->setColorLayer(0, colour.get());
            tile->setTerrainTechnique(new osgTerrain::GeometryTechnique);
            tile->init(osgTerrain::TerrainTile::ALL_DIRTY, true);
            ByteCounter count;
            tile->accept(count);
            osgBytes = count.bytes;
        };

        buildMP(), buildOSG();  // warm both
        for (int b = 0; b < blocks; ++b) {
            Clock::time_point start = Clock::now();
            for (int i = 0; i < tilesPerBlock; ++i)
                buildMP();
            mp.push_back(secondsSince(start) / tilesPerBlock);
            start = Clock::now();
            for (int i = 0; i < tilesPerBlock; ++i)
                buildOSG();
            og.push_back(secondsSince(start) / tilesPerBlock);
        }
        const double m = median(mp), o = median(og);
        std::printf("%-8s %12.4f %12.4f %7.2fx %14zu %14zu\n", (std::to_string(posts) + "x" + std::to_string(posts)).c_str(),
                    m * 1e3, o * 1e3, o > 0 ? m / o : 0.0, mpBytes, osgBytes);
    }
    std::printf("ratio = MP tile build time / osgTerrain GeometryTechnique tile build time (target <= 1.0x)\n");
    return 0;
}
