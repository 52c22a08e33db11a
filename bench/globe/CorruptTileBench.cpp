// corrupt_tile_bench [TILES] [--quick]: a long session against a tile server on 127.0.0.1 whose
// every tile is damaged (PNG files cut short, JPEG files without their end, HTML pages sent with
// status 200). Each round the layers ask for TILES tiles they never saw and again for the
// previous round's, as a terrain engine does while the camera wanders; the process's memory
// must stay flat and each tile must be fetched once. For comparison (not in the short run), OSG's
// own PNG reader is then given the same cut PNG file again and again. Prints each figure beside its target; exit 1
// on a miss, 2 when the run could not start.
#include "engine/BimRegistration.h"
#include "support/BenchSupport.h"
#include "support/HttpTestServer.h"

#include <osgEarth/ElevationLayer>
#include <osgEarth/ImageLayer>
#include <osgEarth/Notify>
#include <osgEarth/Progress>

#include <osg/Image>
#include <osg/Notify>
#include <osgDB/Registry>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace osgEarth;
using skyvue::test::HttpTestServer;

namespace {

// Resident memory now, in MiB.
double residentMiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

std::string imageBytes(const osg::Image& image, const std::string& extension)
{
    std::ostringstream out;
    if (osgDB::ReaderWriter* writer = osgDB::Registry::instance()->getReaderWriterForExtension(extension))
        writer->writeImage(image, out, nullptr);
    return out.str();
}

class Quiet : public NotifyHandler
{
public:
    void notify(osg::NotifySeverity, const std::string&) override {}
};

}  // namespace

int main(int argc, char** argv)
{
    const bool quick = skyvue::bench::quickMode(argc, argv);
    const long tiles = skyvue::bench::countArgument(argc, argv, quick ? 16 : 128);
    const int rounds = quick ? 3 : 40;
    // What a refused tile may leave behind: the source's note that it is missing, the test
    // server's own log of the request.
    const double growthTargetKiB = 2.0;
    if (bimRegistrations().empty())
        return skyvue::bench::setupFailed("the engine library registered no drivers");
    // One refusal line per tile would drown the figures.
    osg::ref_ptr<Quiet> quiet = new Quiet;
    setNotifyHandler(quiet.get());

    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(256, 256, 1, GL_RGB, GL_UNSIGNED_BYTE);
    for (unsigned i = 0; i < image->getTotalSizeInBytes(); ++i) image->data()[i] = static_cast<unsigned char>(i * 31);
    const std::string png = imageBytes(*image, "png");
    const std::string jpeg = imageBytes(*image, "jpg");
    if (png.size() < 100 || jpeg.size() < 100)
        return skyvue::bench::setupFailed("could not make the tiles");
    HttpTestServer server;
    const struct {
        const char* prefix;
        std::string body;
    } damaged[] = {{"/png/", png.substr(0, png.size() * 3 / 4)},
                   {"/jpeg/", jpeg.substr(0, jpeg.size() * 3 / 4)},
                   {"/html/", "<html><body>try again later</body></html>"}};
    std::vector<osg::ref_ptr<ImageLayer>> layers;
    for (const auto& d : damaged) {
        HttpTestServer::Reply reply;
        reply.body = d.body;
        reply.contentType = "image/png";
        server.routeBelow(d.prefix, reply);
        Config conf("image");
        conf.add("driver", "xyz");
        conf.add("profile", "global-geodetic");
        conf.add("url", server.url(std::string(d.prefix) + "{z}/{x}/{y}.png"));
        layers.push_back(new ImageLayer(ImageLayerOptions(ConfigOptions(conf))));
    }

    // Round r asks for tiles [r * tiles, (r + 1) * tiles) and again for the round before's, at
    // level 10 (2048 x 1024 tiles).
    const Profile* profile = Profile::create("global-geodetic");
    const auto ask = [&](long first, long count) {
        for (long i = first; i < first + count; ++i)
            for (const auto& layer : layers) {
                osg::ref_ptr<ProgressCallback> progress = new ProgressCallback;
                layer->createImage(TileKey(10, unsigned(i % 2048), unsigned(i / 2048 % 1024), profile), progress.get());
            }
    };
    const auto start = skyvue::bench::Clock::now();
    ask(0, tiles);  // what the first round leaves behind is the baseline
    if (server.totalRequests() == 0)
        return skyvue::bench::setupFailed("the tile server got no request");
    const double before = residentMiB();
    for (int r = 1; r < rounds; ++r) {
        ask(r * tiles, tiles);
        ask((r - 1) * tiles, tiles);
    }
    const double after = residentMiB();
    const double seconds = skyvue::bench::secondsSince(start);

    const long distinct = tiles * rounds * long(layers.size());
    const double requestsPerTile = double(server.totalRequests()) / double(distinct);
    const double growth = after - before;
    const double growthPerTileKiB = growth * 1024.0 / double(distinct - tiles * long(layers.size()));
    std::printf("corrupt tiles: %zu layers, %ld distinct damaged tiles, each asked for twice, in %.1f s\n",
                layers.size(), distinct, seconds);
    skyvue::bench::Targets targets(quick);
    std::printf("requests per tile %.2f (target <= 1.00)%s\n", requestsPerTile, targets.check(requestsPerTile <= 1.0));
    std::printf("memory growth after the first round %.1f MiB (%.1f -> %.1f MiB): %.2f KiB per damaged tile "
                "(target <= %.1f KiB)%s\n",
                growth, before, after, growthPerTileKiB, growthTargetKiB,
                targets.check(growthPerTileKiB <= growthTargetKiB));

    // The naive form: OSG's own PNG reader given the cut file again and again. It leaks, so the
    // short run (which the leak checker watches) leaves it out.
    if (quick)
        return targets.exitCode();
    osgDB::ReaderWriter* osgPng = osgDB::Registry::instance()->getReaderWriterForExtension("png");
    const long decodes = 1000;
    const osg::NotifySeverity level = osg::getNotifyLevel();
    osg::setNotifyLevel(osg::FATAL);
    const double osgBefore = residentMiB();
    const std::string cut = png.substr(0, png.size() * 3 / 4);
    for (long i = 0; osgPng && i < decodes; ++i) {
        std::istringstream in(cut);
        osgPng->readImage(in, nullptr);
    }
    const double osgGrowth = residentMiB() - osgBefore;
    osg::setNotifyLevel(level);
    std::printf("for comparison, OSG's PNG reader on the same cut file %ld times: %.1f MiB, %.1f KiB per decode; "
                "peak %.1f MiB\n",
                decodes, osgGrowth, osgGrowth * 1024.0 / double(decodes), skyvue::bench::peakResidentMiB());
    return targets.exitCode();
}
