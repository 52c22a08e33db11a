// Tile build cost of the MP terrain against osgTerrain's own terrain tiles, like with like: the
// same image and heightfield files of a fixture tile set made into one drawable tile with
// skirts (the MP engine's default skirt ratio, and the same skirt height for osgTerrain's
// heightfield). Two parts are timed apart:
//   - the data path: MP builds the tile model through its map's layers (image and heightfield
//     read from the files, texture, locators, elevation data; the heightfield cache emptied,
//     as for a tile met for the first time); osgTerrain reads the two files;
//   - the compile: MP compiles the model with its parent tile's model alive (as every tile below
//     the root is); osgTerrain's GeometryTechnique builds its tile from a height-field layer
//     and an image layer.
// The four children of one parent key take turns; blocks of each alternate so drift hits both.
// Two tile sets: 32-pixel images with 17 posts, and 256-pixel images with 33 posts.
//
//   terrain_tile_bench            exits 1 when a target is missed, 2 when it could not run
//   terrain_tile_bench --quick    a few short blocks: checks that it runs
#include "engine/BimRegistration.h"
#include "globe_drivers/engine_mp/MPTerrainEngineOptions.h"
#include "globe_drivers/engine_mp/TileModel.h"
#include "globe_drivers/engine_mp/TileModelCompiler.h"
#include "globe_drivers/engine_mp/TileModelFactory.h"
#include "support/BenchSupport.h"
#include "support/GlobeTileSet.h"
#include "support/TestEnv.h"

#include <osgEarth/ElevationLayer>
#include <osgEarth/ImageLayer>
#include <osgEarth/Map>
#include <osgEarth/MapFrame>

#include <osg/CoordinateSystemNode>
#include <osg/Geometry>
#include <osg/NodeVisitor>
#include <osgDB/ReadFile>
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

// Bytes of the arrays and index lists a tile holds (each counted once), and its vertices.
class ByteCounter : public osg::NodeVisitor
{
public:
    ByteCounter() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    size_t bytes = 0;
    unsigned vertices = 0;
    void apply(osg::Drawable& drawable) override
    {
        osg::Geometry* g = drawable.asGeometry();
        if (!g)
            return;
        if (g->getVertexArray())
            vertices += g->getVertexArray()->getNumElements();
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

struct Fixture {
    const char* name;
    int imageSize;
    unsigned posts;
};

std::string tileName(const TileKey& key)
{
    return std::to_string(key.getLOD()) + "/" + std::to_string(key.getTileX()) + "/" + std::to_string(key.getTileY());
}

// One part of a tile build, in seconds per tile over blocks.
struct Part {
    std::vector<double> mp, osg;
};

}  // namespace

int main(int argc, char** argv)
{
    const bool quick = quickMode(argc, argv);
    const int tilesPerBlock = quick ? 4 : 40;
    const int blocks = quick ? 3 : 15;
    if (bimRegistrations().empty()) {
        std::fprintf(stderr, "SETUP FAILED: the globe drivers are not registered\n");
        return 2;
    }

    const osg::ref_ptr<const Profile> profile = Profile::create("global-geodetic");
    const TileKey parentKey(6, 33 * 2, 20, profile.get());  // east of the meridian: land with hills
    const std::vector<Fixture> fixtures = {{"32 px images, 17 posts", 32, 17}, {"256 px images, 33 posts", 256, 33}};

    std::printf("terrain tile build: %d blocks of %d tiles, the four children of %s in turn; ms per tile (median)\n",
                blocks, tilesPerBlock, parentKey.str().c_str());
    std::printf("%-24s %-10s %9s %9s %7s %7s %9s %9s\n", "tile set", "part", "mp ms", "osg ms", "ratio", "target",
                "mp bytes", "osg bytes");
    int missed = 0;
    for (const Fixture& fixture : fixtures) {
        skyvue::test::globe::TileSetLayout layout;
        layout.imageSize = fixture.imageSize;
        layout.posts = fixture.posts;
        const std::string dir = skyvue::test::makeTempDir("terrain-tile-bench") + "tiles";
        std::vector<TileKey> children;
        for (unsigned q = 0; q < 4; ++q)
            children.push_back(parentKey.createChildKey(q));
        bool written = true;
        for (const TileKey& key : {parentKey, children[0], children[1], children[2], children[3]})
            written = written &&
                      skyvue::test::globe::writeFixtureTile(dir, key.getLOD(), key.getTileX(), key.getTileY(), layout);
        if (!written) {
            std::fprintf(stderr, "SETUP FAILED: could not write the tile set\n");
            return 2;
        }

        // The MP side: a map over the tile set, a model factory and a compiler as a pager thread has.
        auto layerConfig = [&](const char* kind, const char* files) {
            Config conf(kind);
            conf.add("name", kind);
            conf.add("driver", "xyz");
            conf.add("url", dir + "/" + files + "/{z}/{x}/{y}" + (kind == std::string("image") ? ".png" : ".osgb"));
            conf.add("profile", "global-geodetic");
            return ConfigOptions(conf);
        };
        osg::ref_ptr<Map> map = new Map;
        map->addImageLayer(new ImageLayer(ImageLayerOptions(layerConfig("image", "img"))));
        map->addElevationLayer(new ElevationLayer(ElevationLayerOptions(layerConfig("elevation", "dem"))));
        MapFrame frame(map.get(), Map::TERRAIN_LAYERS);
        MPTerrainEngineOptions options;
        osg::ref_ptr<TileModelFactory> factory = new TileModelFactory(nullptr, options);
        osg::ref_ptr<TileModelCompiler> compiler = new TileModelCompiler(MaskLayerVector(), 0, true, options);
        osg::ref_ptr<TileModel> parentModel;
        factory->buildTileModel(parentKey, frame, parentModel, nullptr);
        if (!parentModel.valid() || !parentModel->elevationData().getHeightField() || parentModel->colorData().empty()) {
            std::fprintf(stderr, "SETUP FAILED: the MP map gave no tile model for %s\n", parentKey.str().c_str());
            return 2;
        }

        Part data, compile;
        size_t mpBytes = 0, osgBytes = 0;
        unsigned mpVertices = 0, osgVertices = 0;
        int turn = 0;
        auto buildMP = [&](double& dataSeconds, double& compileSeconds) {
            const TileKey& key = children[size_t(turn++ % 4)];
            auto start = Clock::now();
            factory->getHeightFieldCache()->clear();
            osg::ref_ptr<TileModel> model;
            factory->buildTileModel(key, frame, model, nullptr);
            dataSeconds += secondsSince(start);
            if (!model.valid())
                return false;
            model->parentModel() = parentModel.get();
            start = Clock::now();
            osg::ref_ptr<TileNode> node = compiler->compile(model.get(), frame);
            compileSeconds += secondsSince(start);
            ByteCounter count;
            node->accept(count);
            mpBytes = count.bytes, mpVertices = count.vertices;
            return true;
        };
        auto buildOSG = [&](double& dataSeconds, double& compileSeconds) {
            const TileKey& key = children[size_t(turn++ % 4)];
            auto start = Clock::now();
            osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(dir + "/img/" + tileName(key) + ".png");
            osg::ref_ptr<osg::HeightField> hf =
                dynamic_cast<osg::HeightField*>(osgDB::readRefObjectFile(dir + "/dem/" + tileName(key) + ".osgb").get());
            dataSeconds += secondsSince(start);
            if (!image.valid() || !hf.valid())
                return false;

            start = Clock::now();
            const GeoExtent e = key.getExtent();
            osg::ref_ptr<osg::EllipsoidModel> ellipsoid = new osg::EllipsoidModel;
            osg::Vec3d sw, ne;
            ellipsoid->convertLatLongHeightToXYZ(osg::DegreesToRadians(e.yMin()), osg::DegreesToRadians(e.xMin()), 0.0,
                                                 sw.x(), sw.y(), sw.z());
            ellipsoid->convertLatLongHeightToXYZ(osg::DegreesToRadians(e.yMax()), osg::DegreesToRadians(e.xMax()), 0.0,
                                                 ne.x(), ne.y(), ne.z());
            hf->setSkirtHeight(float(0.5 * (ne - sw).length() * options.skirtRatio().value()));
            osg::ref_ptr<osgTerrain::Locator> locator = new osgTerrain::Locator;
            locator->setCoordinateSystemType(osgTerrain::Locator::GEOCENTRIC);
            locator->setEllipsoidModel(ellipsoid.get());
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
            compileSeconds += secondsSince(start);
            ByteCounter count;
            tile->accept(count);
            osgBytes = count.bytes, osgVertices = count.vertices;
            return true;
        };

        double ignored = 0.0;
        for (int i = 0; i < 4; ++i)  // warm both up: readers loaded, caches of the system filled
            if (!buildMP(ignored, ignored) || !buildOSG(ignored, ignored)) {
                std::fprintf(stderr, "SETUP FAILED: a tile of %s could not be built\n", fixture.name);
                return 2;
            }
        for (int b = 0; b < blocks; ++b) {
            for (int side = 0; side < 2; ++side) {
                const bool mpSide = (side == 0) == (b % 2 == 0);
                double d = 0.0, c = 0.0;
                for (int i = 0; i < tilesPerBlock; ++i)
                    mpSide ? buildMP(d, c) : buildOSG(d, c);
                (mpSide ? data.mp : data.osg).push_back(d / tilesPerBlock);
                (mpSide ? compile.mp : compile.osg).push_back(c / tilesPerBlock);
            }
        }
        std::vector<double> totalMP, totalOSG;
        for (size_t i = 0; i < data.mp.size(); ++i) {
            totalMP.push_back(data.mp[i] + compile.mp[i]);
            totalOSG.push_back(data.osg[i] + compile.osg[i]);
        }
        // Both hang one skirt vertex under each edge post (osgTerrain repeats the corners).
        if (std::abs(int(mpVertices) - int(osgVertices)) > int(osgVertices) / 50) {
            std::fprintf(stderr, "SETUP FAILED: the tiles differ in size (MP %u vertices, osgTerrain %u)\n", mpVertices,
                         osgVertices);
            return 2;
        }
        const struct {
            const char* name;
            const Part* part;
            const std::vector<double>* mp;
            const std::vector<double>* osg;
        } rows[] = {{"data path", &data, &data.mp, &data.osg},
                    {"compile", &compile, &compile.mp, &compile.osg},
                    {"whole tile", nullptr, &totalMP, &totalOSG}};
        for (const auto& row : rows) {
            const double m = median(*row.mp), o = median(*row.osg);
            const bool whole = row.part == nullptr;
            const bool met = quick || !whole || m <= o;
            std::printf("%-24s %-10s %9.4f %9.4f %6.2fx %7s", fixture.name, row.name, m * 1e3, o * 1e3,
                        o > 0 ? m / o : 0.0, whole ? "<= 1.0x" : "");
            if (whole)
                std::printf(" %9zu %9zu", mpBytes, osgBytes);
            std::printf("%s\n", met ? "" : "   MISSED");
            missed += met ? 0 : 1;
        }
        std::printf("%-24s vertices a tile, skirts included: MP %u, osgTerrain %u\n", "", mpVertices, osgVertices);
    }
    std::printf("ratio = MP / osgTerrain; the MP tile also carries its elevation and parent attributes and tile "
                "coordinates\npeak resident memory %.1f MiB\n", peakResidentMiB());
    if (missed) {
        std::printf("FAILED: %d target(s) missed\n", missed);
        return 1;
    }
    return 0;
}
