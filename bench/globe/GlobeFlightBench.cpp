// A flight over a fixture tile set, from space to street level and back, once through the MP
// terrain engine and once through a plain osgTerrain reference that pages the same files through
// the same database pager: the same quad per request (four child tiles of one parent key), the
// same range rule, skirts and cluster culling. At every stop of the flight the pager is let
// finish, so both build the same quads. Figures, each beside its target:
//   - pager time per quad: the time the pager's threads are busy in the tile reads (wall time
//     less the waits for a processor that other programs held; all reads, the ones answered
//     "no data here" and the failed ones included) per quad delivered, for a fresh engine
//     (cold) and for its second flight (warm), MP against the reference; a second reference
//     flight in each round measures the noise. Thread CPU time and wall time are printed beside;
//   - failed tile reads (the pager told "not found" or an error) per flight: none where the
//     data simply ends;
//   - live tiles and texture memory after the return from street level against the same view
//     before the descent;
//   - frame times of the flight, MP against the reference (for information).
// Two tile sets: 32-pixel images with 17 posts, and 256-pixel images with 33 posts. The three
// flights of a round take turns in going first; rounds are added (up to five) while a target is
// missed, so that a miss is called only when repeats confirm it.
//
//   globe_flight_bench            exits 1 when a target is missed, 2 when it could not run
//   globe_flight_bench --quick    one short round over a shallow tile set, without the control
//                                 flight: checks that it runs
#include "globe_drivers/engine_mp/MPTerrainEngineNode.h"
#include "globe_drivers/engine_mp/TileModel.h"
#include "globe_drivers/engine_mp/TileNode.h"
#include "support/BenchSupport.h"
#include "support/GlobeTileSet.h"
#include "support/OsgTerrainReference.h"
#include "support/RenderWindow.h"
#include "support/TestEnv.h"
#include "support/ViewerWindow.h"

#include <osgEarth/MapNode>

#include <osg/ClusterCullingCallback>
#include <osg/CoordinateSystemNode>
#include <osg/Notify>
#include <osg/PagedLOD>
#include <osgDB/DatabasePager>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgTerrain/Layer>
#include <osgTerrain/TerrainTile>
#include <osgViewer/Viewer>

#include <time.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>

using namespace osgEarth;
using namespace osgEarth::Drivers::MPTerrainEngine;
using namespace skyvue::bench;
using namespace skyvue::test;

namespace {

const char* const kRefExtension = "osgterrain_ref_tile";
const char* const kRefFolderKey = "skyvue.bench.refFolder";
constexpr double kSkirtRatio = 0.05;     // the MP engine's default "skirt_ratio"
constexpr double kMinRangeFactor = 6.0;  // and its default "min_tile_range_factor"

double threadSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// ---------------------------------------------------------------------------------------------
// The tile set: every tile to level `everywhere`, below that the four children of a tile near
// the focus, all four or none, so that the data ends at whole quads.

struct Fixture {
    const char* name;
    int imageSize;
    unsigned posts;
};

bool writeTileSet(const std::string& dir, const globe::TileSetLayout& layout)
{
    std::set<std::tuple<unsigned, unsigned, unsigned>> level;  // the tiles of the level above
    for (unsigned z = 0; z <= layout.deepest; ++z) {
        std::set<std::tuple<unsigned, unsigned, unsigned>> next;
        const unsigned wide = 2u << z, high = 1u << z;
        for (unsigned y = 0; y < high; ++y)
            for (unsigned x = 0; x < wide; ++x) {
                if (z > layout.everywhere) {
                    // Children of a parent within two parent tiles of the focus.
                    const double size = 360.0 / double(2u << (z - 1));
                    const unsigned px = x / 2, py = y / 2;
                    const double cx = -180.0 + (px + 0.5) * size, cy = 90.0 - (py + 0.5) * size;
                    if (!level.count({z - 1, px, py}) || std::abs(cx - layout.focusLon) > 2.0 * size ||
                        std::abs(cy - layout.focusLat) > 2.0 * size)
                        continue;
                }
                if (!globe::writeFixtureTile(dir, z, x, y, layout))
                    return false;
                next.insert({z, x, y});
            }
        level = std::move(next);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Counting and timing every read through the registry.

struct FlightReads {
    long reads = 0, quads = 0, noData = 0, failed = 0;
    double busy = 0.0, cpu = 0.0, wall = 0.0;  // seconds in all tile reads
    double quadBusy = 0.0;                     // in the reads that delivered a quad
};

class ReadMeter : public osgDB::Registry::ReadFileCallback
{
public:
    osgDB::ReaderWriter::ReadResult readNode(const std::string& file, const osgDB::Options* options) override
    {
        const std::string ext = osgDB::getLowerCaseFileExtension(file);
        if (ext != "osgearth_engine_mp_tile" && ext != kRefExtension)
            return ReadFileCallback::readNode(file, options);
        const ThreadTime start = ThreadTime::now();
        const double cpu0 = threadSeconds();
        osgDB::ReaderWriter::ReadResult r = ReadFileCallback::readNode(file, options);
        const double cpu = threadSeconds() - cpu0;
        const ThreadTime end = ThreadTime::now();
        const double busy = end.busySince(start), wall = end.wall - start.wall;
        std::lock_guard<std::mutex> lock(_mutex);
        ++_now.reads;
        _now.busy += busy, _now.cpu += cpu, _now.wall += wall;
        if (!r.validNode())
            ++_now.failed;
        else if (dynamic_cast<InvalidTileNode*>(r.getNode()))
            ++_now.noData;  // paging stops here: the data ends
        else
            ++_now.quads, _now.quadBusy += busy;
        return r;
    }
    // The reads since the last call.
    FlightReads take()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        FlightReads out = _now;
        _now = FlightReads();
        return out;
    }

private:
    std::mutex _mutex;
    FlightReads _now;
};

// The pager's "Error in reading file" lines, one per failed read, would bury the report.
class QuietPagerErrors : public osg::NotifyHandler
{
public:
    void notify(osg::NotifySeverity severity, const char* message) override
    {
        if (std::strncmp(message, "Error in reading file", 21) == 0)
            return;
        _fallback.notify(severity, message);
    }

private:
    osg::StandardNotifyHandler _fallback;
};

// ---------------------------------------------------------------------------------------------
// The osgTerrain reference: a quad of TerrainTiles with GeometryTechnique per request, read from
// the tile set's files. A tile whose children are in the tile set pages them through a PagedLOD;
// the others stay leaves, as in a database built from the data.

struct TileId {
    unsigned z, x, y;
};

osg::EllipsoidModel* ellipsoid()
{
    static osg::ref_ptr<osg::EllipsoidModel> model = new osg::EllipsoidModel;
    return model.get();
}

void tileExtent(const TileId& id, double& west, double& south, double& east, double& north)
{
    const double size = 180.0 / double(1u << id.z);
    west = -180.0 + id.x * size, east = west + size;
    north = 90.0 - id.y * size, south = north - size;
}

osg::Vec3d worldOf(double lon, double lat, double h)
{
    osg::Vec3d p;
    ellipsoid()->convertLatLongHeightToXYZ(osg::DegreesToRadians(lat), osg::DegreesToRadians(lon), h, p.x(), p.y(),
                                           p.z());
    return p;
}

std::string tilePath(const std::string& folder, const char* kind, const TileId& id, const char* ext)
{
    return folder + "/" + kind + "/" + std::to_string(id.z) + "/" + std::to_string(id.x) + "/" +
           std::to_string(id.y) + ext;
}

// The cone that holds the tile's surface, by the MP engine's rule: the centre post's up (the
// extent's middle on the ellipsoid for even post counts), widened to the directions to the
// border posts and every fourth inner post, and to those posts' own ups.
osg::ClusterCullingCallback* clusterCulling(const osg::HeightField& hf, const TileId& id)
{
    double west, south, east, north;
    tileExtent(id, west, south, east, north);
    const unsigned cols = hf.getNumColumns(), rows = hf.getNumRows();
    auto post = [&](unsigned c, unsigned r) {
        return worldOf(west + (east - west) * c / (cols - 1), south + (north - south) * r / (rows - 1),
                       hf.getHeight(c, r));
    };
    auto upOf = [](const osg::Vec3d& p) { return ellipsoid()->computeLocalUpVector(p.x(), p.y(), p.z()); };
    const osg::Vec3d centre = cols % 2 && rows % 2 ? post(cols / 2, rows / 2)
                                                   : worldOf(0.5 * (west + east), 0.5 * (south + north), 0.0);
    const osg::Vec3d up = upOf(centre);
    double minDot = 1.0, radius = 0.0;
    for (unsigned r = 0; r < rows; ++r)
        for (unsigned c = 0; c < cols; ++c) {
            if (r != 0 && r != rows - 1 && c != 0 && c != cols - 1 && (r + c) % 4 != 0)
                continue;
            const osg::Vec3d p = post(c, r);
            osg::Vec3d d = p - centre;
            radius = std::max(radius, d.length());
            if (d.normalize() > 0.0)
                minDot = std::min(minDot, d * up);
            minDot = std::min(minDot, upOf(p) * up);
        }
    auto* ccc = new osg::ClusterCullingCallback;
    ccc->set(centre, up, float(osg::clampBetween(minDot, -1.0, 1.0)), float(radius));
    return ccc;
}

// Tile reads of the reference are queued with the MP engine's, on the same pager threads.
class RemoteLocation : public osgDB::FileLocationCallback
{
public:
    Location fileLocation(const std::string&, const osgDB::Options*) override { return REMOTE_FILE; }
    bool useFileCache() const override { return false; }
};

osg::Node* buildReferenceTile(const std::string& folder, const TileId& id, const osgDB::Options* options)
{
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(tilePath(folder, "img", id, ".png"), options);
    osg::ref_ptr<osg::HeightField> hf =
        dynamic_cast<osg::HeightField*>(osgDB::readRefObjectFile(tilePath(folder, "dem", id, ".osgb"), options).get());
    if (!image.valid() || !hf.valid())
        return nullptr;

    double west, south, east, north;
    tileExtent(id, west, south, east, north);
    const double radius = 0.5 * (worldOf(east, north, 0.0) - worldOf(west, south, 0.0)).length();
    hf->setSkirtHeight(float(radius * kSkirtRatio));

    osg::ref_ptr<osgTerrain::TerrainTile> tile =
        skyvue::test::osgTerrainTile(hf.get(), image.get(), west, south, east, north, ellipsoid());

    const TileId child{id.z + 1, 2 * id.x, 2 * id.y};
    if (!osgDB::fileExists(tilePath(folder, "dem", child, ".osgb")))
        return tile.release();

    osg::ref_ptr<osg::PagedLOD> plod = new osg::PagedLOD;
    plod->setCenter(tile->getBound().center());
    plod->addChild(tile.get());
    plod->setFileName(1, std::to_string(id.z) + "/" + std::to_string(id.x) + "/" + std::to_string(id.y) + "." +
                             kRefExtension);
    const float minRange = float(radius * kMinRangeFactor);
    plod->setRange(0, minRange, FLT_MAX);
    plod->setRange(1, 0.0f, minRange);
    osg::ref_ptr<osgDB::Options> childOptions = new osgDB::Options;
    childOptions->setPluginStringData(kRefFolderKey, folder);
    childOptions->setFileLocationCallback(new RemoteLocation);
    plod->setDatabaseOptions(childOptions.get());
    plod->setCullCallback(clusterCulling(*hf, id));
    return plod.release();
}

osg::Node* buildReferenceQuad(const std::string& folder, const TileId& parent, const osgDB::Options* options)
{
    osg::ref_ptr<osg::Group> quad = new osg::Group;
    for (unsigned q = 0; q < 4; ++q) {
        const TileId child{parent.z + 1, 2 * parent.x + (q & 1), 2 * parent.y + (q >> 1)};
        osg::ref_ptr<osg::Node> tile = buildReferenceTile(folder, child, options);
        if (!tile.valid())
            return nullptr;
        quad->addChild(tile.get());
    }
    return quad.release();
}

class ReferenceTileReader : public osgDB::ReaderWriter
{
public:
    ReferenceTileReader() { supportsExtension(kRefExtension, "osgTerrain reference tile quad"); }
    const char* className() const override { return "osgTerrain reference tile reader"; }
    ReadResult readNode(const std::string& file, const osgDB::Options* options) const override
    {
        if (osgDB::getLowerCaseFileExtension(file) != kRefExtension)
            return ReadResult::FILE_NOT_HANDLED;
        TileId id{};
        const std::string folder = options ? options->getPluginStringData(kRefFolderKey) : std::string();
        if (folder.empty() || std::sscanf(file.c_str(), "%u/%u/%u.", &id.z, &id.x, &id.y) != 3)
            return ReadResult::FILE_NOT_FOUND;
        osg::ref_ptr<osg::Node> quad = buildReferenceQuad(folder, id, options);
        return quad.valid() ? ReadResult(quad.get()) : ReadResult(ReadResult::FILE_NOT_FOUND);
    }
};

// ---------------------------------------------------------------------------------------------
// What lives after a flight: tiles and their textures (texels as four bytes each).

struct Tally {
    size_t tiles = 0;
    double textureBytes = 0.0;
};

double texelBytes(const osg::Texture* texture, const osg::Image* image)
{
    if (texture && texture->getTextureWidth() > 0)
        return 4.0 * texture->getTextureWidth() * texture->getTextureHeight();
    return image ? 4.0 * image->s() * image->t() : 0.0;
}

struct LiveTally : TileNodeRegistry::Operation {
    Tally tally;
    void operator()(TileNodeRegistry::TileNodeMap& map) override
    {
        tally.tiles = map.size();
        for (const auto& entry : map)
            if (TileModel* model = entry.second->getTileModel())
                for (const auto& colour : model->colorData()) {
                    const osg::Texture* texture = colour.second.getTexture();
                    tally.textureBytes += texelBytes(texture, texture ? texture->getImage(0) : nullptr);
                }
    }
};

class ReferenceTally : public osg::NodeVisitor
{
public:
    ReferenceTally() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    Tally tally;
    void apply(osg::Group& group) override
    {
        if (auto* tile = dynamic_cast<osgTerrain::TerrainTile*>(&group)) {
            ++tally.tiles;
            if (osgTerrain::Layer* layer = tile->getColorLayer(0))
                tally.textureBytes += texelBytes(nullptr, layer->getImage());
            return;
        }
        traverse(group);
    }
};

// ---------------------------------------------------------------------------------------------
// One engine's scene and the flight over it.

struct Scene {
    osg::ref_ptr<osg::Node> root;
    MPTerrainEngineNode* engine = nullptr;  // null for the reference

    Tally tally()
    {
        if (engine) {
            LiveTally live;
            engine->getLiveTiles()->runOperation(live);
            return live.tally;
        }
        ReferenceTally visitor;
        root->accept(visitor);
        return visitor.tally;
    }
};

bool makeMPScene(const std::string& dir, Scene& scene)
{
    scene.root = osgDB::readRefNodeFile(dir + "/world.earth");
    osg::ref_ptr<MapNode> mapNode = scene.root.valid() ? MapNode::findMapNode(scene.root.get()) : nullptr;
    scene.engine = mapNode.valid() ? dynamic_cast<MPTerrainEngineNode*>(mapNode->getTerrainEngine()) : nullptr;
    return scene.engine != nullptr;
}

bool makeReferenceScene(const std::string& dir, Scene& scene)
{
    osg::ref_ptr<osg::Group> root = new osg::Group;
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
    options->setPluginStringData(kRefFolderKey, dir + "/tiles");
    for (unsigned x = 0; x < 2; ++x) {
        osg::ref_ptr<osg::Node> quad = buildReferenceQuad(dir + "/tiles", TileId{0, x, 0}, options.get());
        if (!quad.valid())
            return false;
        root->addChild(quad.get());
    }
    scene.root = root;
    scene.engine = nullptr;
    return true;
}

struct FlightResult {
    FlightReads reads;
    std::vector<double> frames;  // ms
    Tally before, after;         // at the check view, on the way down and on the way back up
    int timeouts = 0;            // stops where the pager never came to rest
};

struct FlightPlan {
    int stops;          // stops on the way down (as many back up)
    int checkStop;      // the view whose tiles are tallied going down and coming back
    double lowest;      // metres above the ground at the bottom
};

// Frames until the pager has nothing queued, running or waiting to merge, for a few frames (and,
// where tiles are tallied, long enough for tiles out of view to expire). False on a time-out.
bool settle(osgViewer::Viewer& viewer, std::vector<double>& frames, double quietSeconds, double limit)
{
    osgDB::DatabasePager* pager = viewer.getDatabasePager();
    const auto start = Clock::now();
    auto quietSince = Clock::now();
    int quiet = 0;
    while (secondsSince(start) < limit) {
        const auto frameStart = Clock::now();
        viewer.frame();
        frames.push_back(1000.0 * secondsSince(frameStart));
        const bool busy =
            pager->getFileRequestListSize() > 0 || pager->requiresUpdateSceneGraph() || pager->getRequestsInProgress();
        if (busy) {
            quiet = 0;
            quietSince = Clock::now();
        } else if (++quiet >= 3 && secondsSince(quietSince) >= quietSeconds) {
            return true;
        }
    }
    return false;
}

void placeCamera(osgViewer::Viewer& viewer, const globe::TileSetLayout& layout, double t, double lowest)
{
    const double height = std::exp(std::log(2.5e7) * (1.0 - t) + std::log(lowest) * t);
    const double lon = layout.focusLon + 0.1 * t, lat = layout.focusLat + 0.1 * t;
    const osg::Vec3d eye = worldOf(lon, lat, globe::fixtureHeight(lon, lat, layout.hills) + height);
    const osg::Vec3d north = worldOf(lon, lat + 1.0, height);
    viewer.getCamera()->setViewMatrixAsLookAt(eye, osg::Vec3d(), north - eye);
}

FlightResult fly(osgViewer::Viewer& viewer, Scene& scene, ReadMeter& meter, const globe::TileSetLayout& layout,
                 const FlightPlan& plan)
{
    FlightResult result;
    meter.take();
    for (int i = 0; i <= 2 * plan.stops; ++i) {
        const int stop = i <= plan.stops ? i : 2 * plan.stops - i;
        placeCamera(viewer, layout, double(stop) / plan.stops, plan.lowest);
        const bool check = stop == plan.checkStop;
        if (!settle(viewer, result.frames, check ? 0.4 : 0.0, 1.5))
            ++result.timeouts;
        if (check)
            (i <= plan.stops ? result.before : result.after) = scene.tally();
    }
    result.reads = meter.take();
    return result;
}

// Takes the scene off the viewer and lets the pager finish what it was doing.
void land(osgViewer::Viewer& viewer, Scene& scene)
{
    viewer.setSceneData(nullptr);
    std::vector<double> ignored;
    settle(viewer, ignored, 0.0, 10.0);
    viewer.getDatabasePager()->clear();
    scene = Scene();
}

// ---------------------------------------------------------------------------------------------
// Figures.

// Milliseconds per quad delivered.
double perQuad(double seconds, const FlightReads& reads)
{
    return 1e3 * seconds / double(std::max<long>(1, reads.quads));
}

// One engine's flights over the rounds.
struct Figures {
    std::vector<double> busy, cpu, wall, quadBusy;  // ms per quad, one per flight
    std::vector<double> frame50, frame99;
    long failed = 0, noData = 0, quads = 0, reads = 0;
    int flights = 0, timeouts = 0;
    void add(const FlightResult& f)
    {
        busy.push_back(perQuad(f.reads.busy, f.reads));
        cpu.push_back(perQuad(f.reads.cpu, f.reads));
        wall.push_back(perQuad(f.reads.wall, f.reads));
        quadBusy.push_back(perQuad(f.reads.quadBusy, f.reads));
        frame50.push_back(quantile(f.frames, 0.5));
        frame99.push_back(quantile(f.frames, 0.99));
        failed += f.reads.failed, noData += f.reads.noData, quads += f.reads.quads, reads += f.reads.reads;
        timeouts += f.timeouts;
        ++flights;
    }
};

constexpr double kNoiseCap = 0.05;  // the most the measured noise may widen a ratio target

void printPagerTime(const char* flight, const PairedRatios& ratios, const Figures& mp, const Figures& ref,
                    Targets& targets)
{
    std::printf("  pager ms per quad, %s: MP %.3f, reference %.3f (busy; CPU %.3f / %.3f, wall %.3f / %.3f)\n", flight,
                median(mp.busy), median(ref.busy), median(mp.cpu), median(ref.cpu), median(mp.wall), median(ref.wall));
    std::printf("    MP / reference %.3f (rounds %.3f to %.3f, noise %.3f)      target <= 1.00 + noise (at most %.2f)%s\n",
                ratios.ratio(), ratios.lowest(), ratios.highest(), ratios.noise(), kNoiseCap,
                targets.check(ratios.met(1.0, kNoiseCap)));
}

}  // namespace

int main(int argc, char** argv)
{
    const bool quick = quickMode(argc, argv);
    // Mesa's rasteriser draws on the frame's own thread: its workers would take processors from
    // the pager's threads.
    setenv("LP_NUM_THREADS", "0", 0);
    initThreadedX();
    if (!useTestDisplay())
        return setupFailed("no display");
    osg::setNotifyHandler(new QuietPagerErrors);

    const std::vector<Fixture> fixtures = quick ? std::vector<Fixture>{{"32 px images, 17 posts", 32, 17}}
                                                : std::vector<Fixture>{{"32 px images, 17 posts", 32, 17},
                                                                       {"256 px images, 33 posts", 256, 33}};
    const int minRounds = quick ? 1 : 3, maxRounds = quick ? 1 : 5;
    const FlightPlan plan = quick ? FlightPlan{5, 2, 20000.0} : FlightPlan{24, 12, 300.0};

    osgDB::Registry::instance()->addReaderWriter(new ReferenceTileReader);
    osg::ref_ptr<ReadMeter> meter = new ReadMeter;
    osgDB::Registry::instance()->setReadFileCallback(meter.get());

    RenderWindow window(480, 320);
    osgViewer::Viewer viewer;
    if (!window.valid() || !attachViewer(viewer, window))
        return setupFailed("no window or GL context");
    viewer.setThreadingModel(osgViewer::Viewer::SingleThreaded);
    viewer.getCamera()->setProjectionMatrixAsPerspective(30.0, 1.5, 1.0, 1.0e8);
    viewer.getCamera()->setNearFarRatio(0.00001);
    viewer.getDatabasePager()->setTargetMaximumNumberOfPageLOD(0);

    Targets targets(quick);
    std::printf("globe flight: %d stops down to %.0f m and back up, each flown by a fresh engine (cold) and again "
                "(warm); %d to %d rounds per tile set\n",
                plan.stops, plan.lowest, minRounds, maxRounds);
    for (const Fixture& fixture : fixtures) {
        globe::TileSetLayout layout;
        layout.everywhere = 3;
        layout.deepest = quick ? 4 : 9;
        layout.imageSize = fixture.imageSize;
        layout.posts = fixture.posts;
        const std::string dir = makeTempDir("globe-flight-bench");
        if (!writeTileSet(dir + "/tiles", layout))
            return setupFailed("could not write the tile set");
        std::ofstream(dir + "/world.earth") << globe::fixtureEarthFile(dir + "/tiles");
        // The readers' plug-ins load before anything is timed.
        osgDB::readRefImageFile(dir + "/tiles/img/0/0/0.png");
        osgDB::readRefObjectFile(dir + "/tiles/dem/0/0/0.osgb");

        // One engine's pair of flights: a fresh scene flown twice.
        enum Engine { MP, Reference, Control };
        auto flyPair = [&](Engine engine, FlightResult& cold, FlightResult& warm) {
            Scene scene;
            if (!(engine == MP ? makeMPScene(dir, scene) : makeReferenceScene(dir, scene)))
                return false;
            viewer.setSceneData(scene.root.get());
            cold = fly(viewer, scene, *meter, layout, plan);
            warm = fly(viewer, scene, *meter, layout, plan);
            land(viewer, scene);
            return cold.reads.quads > 0 && warm.reads.quads > 0;
        };

        // A first flight, not counted, so that no engine pays for the process's first reads (the
        // readers' first use, the pager threads' first memory).
        {
            FlightResult cold, warm;
            if (!flyPair(Reference, cold, warm))
                return setupFailed("the reference flight did not start or built no tiles");
        }

        PairedRatios coldRatios, warmRatios;
        Figures mpCold, mpWarm, refCold, refWarm;
        std::vector<double> tilesAfter, textureAfter;
        Tally mpBefore, refBefore;
        const Engine orders[3][3] = {{MP, Reference, Control}, {Reference, Control, MP}, {Control, MP, Reference}};
        for (int round = 0; round < minRounds ||
                            (round < maxRounds && !(coldRatios.met(1.0, kNoiseCap) && warmRatios.met(1.0, kNoiseCap)));
             ++round) {
            FlightResult cold[3], warm[3];
            for (Engine engine : orders[round % 3])
                if (!(quick && engine == Control) && !flyPair(engine, cold[engine], warm[engine]))
                    return setupFailed(std::string("the ") + (engine == MP ? "MP" : "reference") +
                                       " flight did not start or built no tiles");
            if (quick)  // no control flight: no noise measured
                cold[Control] = cold[Reference], warm[Control] = warm[Reference];
            coldRatios.add(perQuad(cold[MP].reads.busy, cold[MP].reads), perQuad(cold[Reference].reads.busy,
                                                                                 cold[Reference].reads),
                           perQuad(cold[Control].reads.busy, cold[Control].reads));
            warmRatios.add(perQuad(warm[MP].reads.busy, warm[MP].reads), perQuad(warm[Reference].reads.busy,
                                                                                 warm[Reference].reads),
                           perQuad(warm[Control].reads.busy, warm[Control].reads));
            mpCold.add(cold[MP]), mpWarm.add(warm[MP]);
            refCold.add(cold[Reference]), refWarm.add(warm[Reference]);
            if (!quick)
                refCold.add(cold[Control]), refWarm.add(warm[Control]);
            mpBefore = warm[MP].before, refBefore = warm[Reference].before;
            tilesAfter.push_back(warm[MP].before.tiles ? double(warm[MP].after.tiles) / warm[MP].before.tiles : 0.0);
            textureAfter.push_back(warm[MP].before.textureBytes > 0
                                       ? warm[MP].after.textureBytes / warm[MP].before.textureBytes
                                       : 0.0);
        }
        if (refCold.failed + refWarm.failed > 0)
            return setupFailed("the reference failed " + std::to_string(refCold.failed + refWarm.failed) +
                               " tile reads");

        const int flights = mpCold.flights + mpWarm.flights;
        std::printf("\n%s, %d round(s) (%s): quads per flight MP %ld, reference %ld\n", fixture.name,
                    int(coldRatios.rounds()), dir.c_str(), (mpCold.quads + mpWarm.quads) / flights,
                    (refCold.quads + refWarm.quads) / (refCold.flights + refWarm.flights));
        printPagerTime("cold", coldRatios, mpCold, refCold, targets);
        printPagerTime("warm", warmRatios, mpWarm, refWarm, targets);
        std::printf("  the quad reads alone, busy ms per quad: MP cold %.3f warm %.3f; reference cold %.3f warm %.3f\n",
                    median(mpCold.quadBusy), median(mpWarm.quadBusy), median(refCold.quadBusy),
                    median(refWarm.quadBusy));
        std::printf("  tile reads per flight: MP %ld (%ld answered \"no data\"), reference %ld; stops whose pager never "
                    "came to rest MP %d, reference %d\n",
                    (mpCold.reads + mpWarm.reads) / flights, (mpCold.noData + mpWarm.noData) / flights,
                    (refCold.reads + refWarm.reads) / (refCold.flights + refWarm.flights),
                    mpCold.timeouts + mpWarm.timeouts, refCold.timeouts + refWarm.timeouts);
        const double failedPerFlight = double(mpCold.failed + mpWarm.failed) / flights;
        std::printf("  failed tile reads per flight, MP                 %9.1f        target 0%s\n", failedPerFlight,
                    targets.check(mpCold.failed + mpWarm.failed == 0));
        std::printf("  at the check view going down: MP %zu tiles, %.0f KiB textures; reference %zu tiles, %.0f KiB\n",
                    mpBefore.tiles, mpBefore.textureBytes / 1024.0, refBefore.tiles, refBefore.textureBytes / 1024.0);
        std::printf("  live tiles after the return / before, MP         %9.3f x      target <= 1.10%s\n",
                    median(tilesAfter), targets.check(median(tilesAfter) <= 1.1));
        std::printf("  texture memory after the return / before, MP     %9.3f x      target <= 1.10%s\n",
                    median(textureAfter), targets.check(median(textureAfter) <= 1.1));
        std::printf("  frame ms p50 MP %.2f, reference %.2f; p99 MP %.2f, reference %.2f (for information)\n",
                    median(mpWarm.frame50), median(refWarm.frame50), median(mpWarm.frame99), median(refWarm.frame99));
    }
    std::printf("\npeak resident memory %.1f MiB\n", peakResidentMiB());
    osgDB::Registry::instance()->setReadFileCallback(nullptr);
    return targets.exitCode();
}
