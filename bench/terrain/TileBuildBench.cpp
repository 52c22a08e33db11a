// Tile build cost of the MP terrain against osgTerrain's own terrain tiles, like with like: the
// same image and heightfield files of a fixture tile set made into one drawable tile with
// skirts (the MP engine's default skirt ratio, and the same skirt height for osgTerrain's
// heightfield). Two parts are timed apart:
//   - the data path: MP builds the tile model through its map's layers (image and heightfield
//     read from the files, texture, locators, elevation data; the tile sources keep no tiles
//     and the heightfield cache is emptied after each, as for tiles met for the first time);
//     osgTerrain reads the two files;
//   - the compile: MP compiles the model with its parent tile's model alive (as every tile below
//     the root is); osgTerrain's GeometryTechnique builds its tile from a height-field layer
//     and an image layer.
// The compile is held to its target (the engine's own work); the data path and the whole tile
// are printed beside it. The four children of one parent key take turns; blocks of each take
// turns in going first, and a second osgTerrain block per round measures the noise; rounds are
// added while the target is missed, so that a miss is called only when repeats confirm it.
// Two tile sets: 32-pixel images with 17 posts, and 256-pixel images with 33 posts.
//
//   terrain_tile_bench            exits 1 when a target is missed, 2 when it could not run
//   terrain_tile_bench --quick    two short rounds: checks that it runs
#include "engine/BimRegistration.h"
#include "globe_drivers/engine_mp/MPTerrainEngineOptions.h"
#include "globe_drivers/engine_mp/TileModel.h"
#include "globe_drivers/engine_mp/TileModelCompiler.h"
#include "globe_drivers/engine_mp/TileModelFactory.h"
#include "support/BenchSupport.h"
#include "support/GlobeTileSet.h"
#include "support/OsgTerrainReference.h"
#include "support/TestEnv.h"

#include <osgEarth/ElevationLayer>
#include <osgEarth/ImageLayer>
#include <osgEarth/Map>
#include <osgEarth/MapFrame>
#include <osgEarth/TileReadSettings>

#include <osg/CoordinateSystemNode>
#include <osg/Geometry>
#include <osg/NodeVisitor>
#include <osgDB/ReadFile>
#include <osgTerrain/TerrainTile>

#include <time.h>

#include <cmath>
#include <cstdio>
#include <set>

using namespace skyvue::bench;
using namespace osgEarth;
using namespace osgEarth::Drivers::MPTerrainEngine;

namespace {

// The calling thread's processor time, in seconds: the parts of a tile are timed by it, so that
// the waits for a processor held by other programs stay out.
double threadSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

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
    const int minRounds = quick ? 2 : 9, maxRounds = quick ? 2 : 25;
    constexpr double kNoiseCap = 0.05;  // the most the measured noise may widen the target
    if (bimRegistrations().empty())
        return setupFailed("the globe drivers are not registered");
    // Every tile is read from its files, as for a tile met for the first time: the tile sources
    // keep none of their latest reads.
    TileReadSettings readSettings = getTileReadSettings();
    readSettings.recentBytes = 0;
    setTileReadSettings(readSettings);

    const osg::ref_ptr<const Profile> profile = Profile::create("global-geodetic");
    const TileKey parentKey(6, 33 * 2, 20, profile.get());  // east of the meridian: land with hills
    const std::vector<Fixture> fixtures = {{"32 px images, 17 posts", 32, 17}, {"256 px images, 33 posts", 256, 33}};

    Targets targets(quick);
    std::printf("terrain tile build: rounds (%d to %d) of three blocks of %d tiles (MP, osgTerrain, osgTerrain again "
                "for the noise), the four children of %s in turn\n",
                minRounds, maxRounds, tilesPerBlock, parentKey.str().c_str());
    std::printf("%-24s %-11s %8s %8s %7s\n", "tile set", "part", "mp ms", "osg ms", "ratio");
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
        if (!written)
            return setupFailed("could not write the tile set");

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
        if (!parentModel.valid() || !parentModel->elevationData().getHeightField() || parentModel->colorData().empty())
            return setupFailed("the MP map gave no tile model for " + parentKey.str());

        Part data, compile;
        size_t mpBytes = 0, osgBytes = 0;
        unsigned mpVertices = 0, osgVertices = 0;
        int turn = 0;
        auto buildMP = [&](double& dataSeconds, double& compileSeconds) {
            const TileKey& key = children[size_t(turn++ % 4)];
            double start = threadSeconds();
            osg::ref_ptr<TileModel> model;
            factory->buildTileModel(key, frame, model, nullptr);
            dataSeconds += threadSeconds() - start;
            // Every tile is met for the first time: the cache lets go of the heightfield while
            // the model still holds it, so it goes with the tile as osgTerrain's does.
            factory->getHeightFieldCache()->clear();
            if (!model.valid())
                return false;
            model->parentModel() = parentModel.get();
            start = threadSeconds();
            osg::ref_ptr<TileNode> node = compiler->compile(model.get(), frame);
            compileSeconds += threadSeconds() - start;
            ByteCounter count;
            node->accept(count);
            mpBytes = count.bytes, mpVertices = count.vertices;
            return true;
        };
        auto buildOSG = [&](double& dataSeconds, double& compileSeconds) {
            const TileKey& key = children[size_t(turn++ % 4)];
            double start = threadSeconds();
            osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(dir + "/img/" + tileName(key) + ".png");
            osg::ref_ptr<osg::HeightField> hf =
                dynamic_cast<osg::HeightField*>(osgDB::readRefObjectFile(dir + "/dem/" + tileName(key) + ".osgb").get());
            dataSeconds += threadSeconds() - start;
            if (!image.valid() || !hf.valid())
                return false;

            start = threadSeconds();
            const GeoExtent e = key.getExtent();
            osg::ref_ptr<osg::EllipsoidModel> ellipsoid = new osg::EllipsoidModel;
            osg::Vec3d sw, ne;
            ellipsoid->convertLatLongHeightToXYZ(osg::DegreesToRadians(e.yMin()), osg::DegreesToRadians(e.xMin()), 0.0,
                                                 sw.x(), sw.y(), sw.z());
            ellipsoid->convertLatLongHeightToXYZ(osg::DegreesToRadians(e.yMax()), osg::DegreesToRadians(e.xMax()), 0.0,
                                                 ne.x(), ne.y(), ne.z());
            hf->setSkirtHeight(float(0.5 * (ne - sw).length() * options.skirtRatio().value()));
            osg::ref_ptr<osgTerrain::TerrainTile> tile = skyvue::test::osgTerrainTile(
                hf.get(), image.get(), e.xMin(), e.yMin(), e.xMax(), e.yMax(), ellipsoid.get());
            compileSeconds += threadSeconds() - start;
            ByteCounter count;
            tile->accept(count);
            osgBytes = count.bytes, osgVertices = count.vertices;
            return true;
        };

        double ignored = 0.0;
        for (int i = 0; i < 4; ++i)  // warm both up: readers loaded, caches of the system filled
            if (!buildMP(ignored, ignored) || !buildOSG(ignored, ignored))
                return setupFailed(std::string("a tile of ") + fixture.name + " could not be built");
        // Both hang one skirt vertex under each edge post (osgTerrain repeats the corners).
        if (std::abs(int(mpVertices) - int(osgVertices)) > int(osgVertices) / 50)
            return setupFailed("the tiles differ in size (MP " + std::to_string(mpVertices) + " vertices, osgTerrain " +
                               std::to_string(osgVertices) + ")");

        // A round is a block of MP tiles, one of osgTerrain tiles and a second osgTerrain block
        // (the control), in turns. The compile's ratio, round by round, is the target: the
        // geometry is the engine's own work, while both data paths are the same files decoded
        // (MP's through its tile sources, which also hand each caller a copy of the tile). The
        // whole tile's ratio is of the blocks' busy times, for information.
        PairedRatios compileRatios, wholeRatios;
        auto round = [&]() {
            const int r = int(compileRatios.rounds());
            double busy[3] = {0, 0, 0}, compiled[3] = {0, 0, 0};
            for (int k = 0; k < 3; ++k) {
                const int which = (k + r) % 3;  // 0 MP, 1 osgTerrain, 2 control
                double d = 0.0, c = 0.0;
                const ThreadTime start = ThreadTime::now();
                for (int i = 0; i < tilesPerBlock; ++i)
                    if (!(which == 0 ? buildMP(d, c) : buildOSG(d, c)))
                        return false;
                busy[which] = ThreadTime::now().busySince(start) / tilesPerBlock;
                compiled[which] = c / tilesPerBlock;
                if (which != 2) {
                    (which == 0 ? data.mp : data.osg).push_back(d / tilesPerBlock);
                    (which == 0 ? compile.mp : compile.osg).push_back(c / tilesPerBlock);
                }
            }
            compileRatios.add(compiled[0], compiled[1], compiled[2]);
            wholeRatios.add(busy[0], busy[1], busy[2]);
            return true;
        };
        while (int(compileRatios.rounds()) < minRounds ||
               (int(compileRatios.rounds()) < maxRounds && !compileRatios.met(1.0, kNoiseCap)))
            if (!round())
                return setupFailed(std::string("a tile of ") + fixture.name + " could not be built");

        std::printf("%-24s %-11s %8.4f %8.4f %6.2fx  (for information)\n", fixture.name, "data path",
                    median(data.mp) * 1e3, median(data.osg) * 1e3, median(data.mp) / median(data.osg));
        std::printf("%-24s %-11s %8.4f %8.4f %6.2fx  rounds %.2f to %.2f, noise %.3f   target <= 1.00 + noise (at most "
                    "%.2f)%s\n",
                    fixture.name, "compile", median(compile.mp) * 1e3, median(compile.osg) * 1e3, compileRatios.ratio(),
                    compileRatios.lowest(), compileRatios.highest(), compileRatios.noise(), kNoiseCap,
                    targets.check(compileRatios.met(1.0, kNoiseCap)));
        std::printf("%-24s %-11s %8.4f %8.4f %6.2fx  rounds %.2f to %.2f, noise %.3f (for information)\n", fixture.name,
                    "whole tile", median(data.mp) * 1e3 + median(compile.mp) * 1e3,
                    median(data.osg) * 1e3 + median(compile.osg) * 1e3, wholeRatios.ratio(), wholeRatios.lowest(),
                    wholeRatios.highest(), wholeRatios.noise());
        std::printf("%-24s %u and %u vertices a tile (MP, osgTerrain), skirts included; %zu and %zu bytes of arrays\n", "",
                    mpVertices, osgVertices, mpBytes, osgBytes);
    }
    std::printf("ms of processor time per tile (medians); ratios MP / osgTerrain, round by round (the whole tile's of "
                "busy times);\nthe MP tile also carries its elevation and parent attributes and tile coordinates\n"
                "peak resident memory %.1f MiB\n",
                peakResidentMiB());
    return targets.exitCode();
}
