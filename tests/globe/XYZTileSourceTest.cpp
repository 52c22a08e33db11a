/*
 * Tests for the xyz tile driver: that it is found by its osgDB extension, that it initializes only
 * with both a url and a profile, and that image and elevation layers built on it read tiles from
 * folders, from "file:" urls and from an HTTP server. Every test gets a fresh temporary folder and
 * writes its tiles there under z/x/y paths. Layer elements carry that folder's world.earth as
 * referrer, so relative urls resolve inside it. Colours are checked at the centre pixel of uniform
 * tiles, so a checked colour identifies which file was read.
 */
#include "engine/BimRegistration.h"
#include "globe_drivers/xyz/XYZSource.h"

#include <osgEarth/ElevationLayer>
#include <osgEarth/ImageLayer>
#include <osgEarth/Map>
#include <osgEarth/MapFrame>
#include <osgEarth/MapNode>
#include <osgEarth/TileData>
#include <osgEarth/TileReadSettings>
#include <osgEarth/TileSource>

#include <gtest/gtest.h>

#include <osg/Image>
#include <osg/Shape>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include "support/EarthLog.h"
#include "support/HttpTestServer.h"
#include "support/ScopedSettings.h"
#include "support/TestEnv.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

using namespace osgEarth;
using osgEarth::Drivers::XYZSource;
using skyvue::test::HttpTestServer;
namespace fs = std::filesystem;

namespace {

// Every tile key in these tests uses this profile, matching the "global-geodetic" default that
// element puts on its layers.
const Profile* geodetic() { return Profile::create("global-geodetic"); }

// Fills all 64 pixels with one colour, so the centre pixel colourAt reads gives the same answer
// whether or not a reader flips rows.
osg::ref_ptr<osg::Image> solid(unsigned char r, unsigned char g, unsigned char b)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(8, 8, 1, GL_RGB, GL_UNSIGNED_BYTE);
    for (int t = 0; t < 8; ++t)
        for (int s = 0; s < 8; ++s) {
            unsigned char* p = image->data(s, t);
            p[0] = r;
            p[1] = g;
            p[2] = b;
        }
    return image;
}

void write(const osg::Image& image, const std::string& path)
{
    // Tile paths nest level and column folders, which must exist before osgDB can write the file.
    fs::create_directories(fs::path(path).parent_path());
    // A failed assertion here returns only from this helper; the calling test runs on and fails at
    // its later checks instead.
    ASSERT_TRUE(osgDB::writeImageFile(image, path)) << path;
}

// Overload for non-image objects such as height fields, whose format osgDB picks from the path's
// extension (.osgb here).
void write(const osg::Object& object, const std::string& path)
{
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(osgDB::writeObjectFile(object, path)) << path;
}

class XYZ : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(bimRegistrations().empty());  // loads the engine library's drivers
        // Named after the running test, so tests never see each other's tiles.
        dir = skyvue::test::makeTempDir("xyz_" +
                                        std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    }

    // A layer element as an earth file at dir/world.earth gives it.
    Config element(const std::string& kind, const std::string& url, const std::string& profile = "global-geodetic",
                   bool invertY = false) const
    {
        // The element's name is its kind ("image" or "elevation"), and the layer is given the same
        // name.
        Config conf(kind);
        conf.add("name", kind);
        conf.add("driver", "xyz");
        conf.add("url", url);
        // An empty profile leaves the key out altogether, which is how the no-profile case in the
        // first test is built.
        if (!profile.empty()) conf.add("profile", profile);
        if (invertY) conf.add("invert_y", "true");
        // The referrer makes relative urls such as "tiles/{z}/{x}/{y}.png" resolve under dir; only
        // the last test writes an actual world.earth.
        conf.setReferrer(dir + "/world.earth");
        return conf;
    }

    osg::ref_ptr<ImageLayer> imageLayer(const Config& conf) const
    {
        return new ImageLayer(ImageLayerOptions(ConfigOptions(conf)));
    }
    osg::ref_ptr<ElevationLayer> elevationLayer(const Config& conf) const
    {
        return new ElevationLayer(ElevationLayerOptions(ConfigOptions(conf)));
    }

    static osg::Vec3ub colourAt(const GeoImage& image)
    {
        // Pixel (4, 4) is the middle of the 8x8 tiles; three unsigned-byte channels are read, as
        // solid writes them.
        const unsigned char* p = image.getImage()->data(4, 4);
        return osg::Vec3ub(p[0], p[1], p[2]);
    }

    std::string dir;
};

TEST_F(XYZ, DriverIsRegisteredUnderItsExtension)
{
    osgDB::ReaderWriter* driver = osgDB::Registry::instance()->getReaderWriterForExtension("osgearth_xyz");
    ASSERT_NE(driver, nullptr);
    // Read directly by file name, outside the tile-source path, the driver declines the request.
    EXPECT_EQ(driver->readObject("tiles.png", nullptr).status(), osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED);
    osg::ref_ptr<TileSource> source = TileSourceFactory::create(TileSourceOptions(ConfigOptions(element("image", "a/{z}.png"))));
    ASSERT_TRUE(source.valid());
    EXPECT_STREQ(source->className(), "XYZSource");

    struct Case {
        std::string url, profile;
        bool ok;
    };
    const Case cases[] = {
        {"tiles/{z}/{x}/{y}.png", "global-geodetic", true},
        {"tiles/{z}/{x}/{y}.png", "", false},  // no profile
        {"", "global-geodetic", false},        // no url
    };
    for (const Case& c : cases) {
        // Creation succeeds in every case; only initialize, given no database options here,
        // reports whether the url and profile suffice.
        osg::ref_ptr<TileSource> s = TileSourceFactory::create(TileSourceOptions(ConfigOptions(element("image", c.url, c.profile))));
        ASSERT_TRUE(s.valid());
        EXPECT_EQ(s->initialize(nullptr).isOK(), c.ok) << c.url << " / " << c.profile;
    }
}

TEST_F(XYZ, ImageryFromAFolderThroughTheLayer)
{
    // TileKey(level, x, y) maps to tiles/level/x/y, so key (1, 2, 0) reads this file.
    write(*solid(255, 0, 0), dir + "/tiles/1/2/0.png");
    write(*solid(0, 0, 255), dir + "/tiles/1/2/1.png");  // row 1 from the north
    write(*solid(0, 200, 0), dir + "/jpg/0/0/0.jpg");

    osg::ref_ptr<ImageLayer> layer = imageLayer(element("image", "tiles/{z}/{x}/{y}.png"));
    ASSERT_NE(layer->getTileSource(), nullptr);
    EXPECT_EQ(layer->getTileSource()->getExtension(), "png");
    EXPECT_EQ(layer->getProfile(), geodetic());

    const GeoImage north = layer->createImage(TileKey(1, 2, 0, geodetic()));
    ASSERT_TRUE(north.valid());
    EXPECT_EQ(colourAt(north), osg::Vec3ub(255, 0, 0));
    // The image is placed over exactly its key's extent.
    EXPECT_EQ(north.getExtent(), TileKey(1, 2, 0, geodetic()).getExtent());
    EXPECT_EQ(colourAt(layer->createImage(TileKey(1, 2, 1, geodetic()))), osg::Vec3ub(0, 0, 255));
    EXPECT_FALSE(layer->createImage(TileKey(1, 3, 0, geodetic())).valid());  // no such file

    // invert_y counts rows from the south: the north key reads row 1.
    osg::ref_ptr<ImageLayer> inverted = imageLayer(element("image", "tiles/{z}/{x}/{y}.png", "global-geodetic", true));
    // Level 1 of the geodetic profile has two rows, so inverted row 0 becomes 2 - 1 - 0 = 1, the
    // blue tile.
    EXPECT_EQ(colourAt(inverted->createImage(TileKey(1, 2, 0, geodetic()))), osg::Vec3ub(0, 0, 255));

    osg::ref_ptr<ImageLayer> jpeg = imageLayer(element("image", "jpg/{z}/{x}/{y}.jpg"));
    const GeoImage j = jpeg->createImage(TileKey(0, 0, 0, geodetic()));
    ASSERT_TRUE(j.valid());
    // JPEG compression shifts colours slightly, hence the tolerances instead of exact equality.
    EXPECT_NEAR(colourAt(j).g(), 200, 8);  // lossy
    EXPECT_LT(colourAt(j).r(), 30);
}

// Each caller gets an image of its own over the pixels the source keeps of its latest reads:
// the pixels stay good after the source forgot the tile, and a caller that makes its image anew
// leaves the others' alone.
TEST_F(XYZ, ImagesHandedOutOutliveTheSourcesMemory)
{
    // Colour x goes to column x of level 1, row 0.
    const unsigned char colours[3][3] = {{255, 0, 0}, {0, 0, 255}, {0, 200, 0}};
    for (unsigned x = 0; x < 3; ++x)
        write(*solid(colours[x][0], colours[x][1], colours[x][2]), dir + "/tiles/1/" + std::to_string(x) + "/0.png");
    skyvue::test::ScopedSettings<TileReadSettings> settings(getTileReadSettings, setTileReadSettings);
    // Starts from the saved settings so that recentBytes is the only setting changed.
    TileReadSettings one = settings.saved();
    // An 8x8 RGB tile is 8 * 8 * 3 = 192 bytes, so the source keeps pixels of just one tile, and
    // each new read evicts the one before.
    one.recentBytes = solid(0, 0, 0)->getTotalSizeInBytes();  // one tile
    setTileReadSettings(one);

    osg::ref_ptr<ImageLayer> layer = imageLayer(element("image", "tiles/{z}/{x}/{y}.png"));
    const TileKey key(1, 0, 0, geodetic());
    GeoImage first = layer->createImage(key), second = layer->createImage(key);
    ASSERT_TRUE(first.valid() && second.valid());
    // Two reads of one key hand out two distinct osg::Image objects.
    EXPECT_NE(first.getImage(), second.getImage());
    // Other tiles push the first out of the source's memory; its images still hold its pixels.
    for (unsigned x = 1; x < 3; ++x)
        EXPECT_EQ(colourAt(layer->createImage(TileKey(1, x, 0, geodetic()))),
                  osg::Vec3ub(colours[x][0], colours[x][1], colours[x][2]));
    EXPECT_EQ(colourAt(first), osg::Vec3ub(255, 0, 0));
    // Reallocating and zeroing first's pixels must leave second unchanged, showing the two images
    // share no buffer.
    first.getImage()->allocateImage(8, 8, 1, GL_RGB, GL_UNSIGNED_BYTE);
    std::memset(first.getImage()->data(), 0, first.getImage()->getTotalSizeInBytes());
    EXPECT_EQ(colourAt(second), osg::Vec3ub(255, 0, 0));
}

TEST_F(XYZ, HeightfieldsInFormatsOsgReads)
{
    // Heights are 100 * row + column, so post (0, 0) is 0 and post (2, 2) is 202.
    osg::ref_ptr<osg::HeightField> hf = new osg::HeightField;
    hf->allocate(3, 3);
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned c = 0; c < 3; ++c) hf->setHeight(c, r, 100.0f * r + c);
    write(*hf, dir + "/dem/1/0/0.osgb");

    // 16-bit heights in a grey png: row 0 of the image is the south edge.
    osg::ref_ptr<osg::Image> grey = new osg::Image;
    // Values are 1000 * t + s, giving 0 at (0, 0) and 3003 at (3, 3).
    grey->allocateImage(4, 4, 1, GL_LUMINANCE, GL_UNSIGNED_SHORT);
    for (int t = 0; t < 4; ++t)
        for (int s = 0; s < 4; ++s) reinterpret_cast<unsigned short*>(grey->data(s, t))[0] = static_cast<unsigned short>(1000 * t + s);
    write(*grey, dir + "/png16/1/0/0.png");
    write(*solid(1, 2, 3), dir + "/rgb/1/0/0.png");  // colour is no height
    // Collects log lines until restore, for the refusal check after the loop.
    skyvue::test::ScopedEarthLog log;

    struct Case {
        std::string url;
        bool valid;
        unsigned posts;
        float southWest, northEast;
    };
    const Case cases[] = {
        {"dem/{z}/{x}/{y}.osgb", true, 3, 0.0f, 202.0f},
        {"png16/{z}/{x}/{y}.png", true, 4, 0.0f, 3003.0f},
        {"rgb/{z}/{x}/{y}.png", false, 0, 0, 0},
        {"missing/{z}/{x}/{y}.osgb", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        osg::ref_ptr<ElevationLayer> layer = elevationLayer(element("elevation", c.url));
        const TileKey key(1, 0, 0, geodetic());
        const GeoHeightField ghf = layer->createHeightField(key);
        ASSERT_EQ(ghf.valid(), c.valid);
        if (!c.valid) continue;
        const osg::HeightField* h = ghf.getHeightField();
        ASSERT_EQ(h->getNumColumns(), c.posts);
        EXPECT_FLOAT_EQ(h->getHeight(0, 0), c.southWest);
        // The north-east corner is the last post in both directions.
        EXPECT_FLOAT_EQ(h->getHeight(c.posts - 1, c.posts - 1), c.northEast);
        // Key (1, 0, 0) covers longitudes -180 to -90 and latitudes 0 to 90, so its south-west
        // origin is (-180, 0).
        EXPECT_FLOAT_EQ(h->getOrigin().x(), -180.0f);
        EXPECT_FLOAT_EQ(h->getOrigin().y(), 0.0f);
    }

    // A colour image for heights is refused with one line that says why.
    const auto refused = log->matching("/rgb/1/0/0.png: an image of more than one channel holds no heights");
    ASSERT_EQ(refused.size(), 1u);
    // The refusal line also starts with "Refused tile /" ahead of the path.
    EXPECT_NE(refused[0].find("Refused tile /"), std::string::npos) << refused[0];
    // Ends the capture before the direct call below.
    log.restore();

    // One-pixel-wide height images are refused.
    osg::ref_ptr<osg::Image> thin = new osg::Image;
    // Width 1, height 4, one float channel: the refused single-column case.
    thin->allocateImage(1, 4, 1, GL_LUMINANCE, GL_FLOAT);
    std::string why;
    // The reason goes into why; this check only needs the null result.
    EXPECT_EQ(TileData::heightFieldFromImage(thin.get(), why), nullptr);
}

// A "file:" url names a local folder: its path percent-decoded, read as a folder is read. One
// that names another host, or a path that decodes to no path, leaves its layer without tiles
// and says why in one line.
TEST_F(XYZ, FileUrlsAreReadAsLocalFolders)
{
    // The space in the folder name forces a percent escape in the urls below.
    write(*solid(255, 0, 0), dir + "/tile set/1/2/0.png");
    osg::ref_ptr<osg::HeightField> hf = new osg::HeightField;
    hf->allocate(3, 3);
    hf->setHeight(2, 2, 42.0f);
    write(*hf, dir + "/tile set/1/2/0.osgb");
    std::string encoded;  // the folder as a URL path
    // Only spaces are escaped; every other character of the temporary path is written unchanged.
    for (char ch : dir + "/tile set")
        encoded += ch == ' ' ? std::string("%20") : std::string(1, ch);

    struct Case {
        std::string url;
        bool tiles;
        const char* why;  // part of the line when there are none
    };
    // Cases, in order: the scheme in any case, with an empty or "localhost" host, is accepted;
    // escaped braces in upper or lower hex decode into template markers, and the query string is
    // not part of the path; another host is refused; an invalid escape "%zz" and a NUL escape
    // "%00" are refused; a path without a leading slash is refused as not absolute.
    const Case cases[] = {
        {"file://" + encoded + "/{z}/{x}/{y}.png", true, ""},
        {"FILE://localhost" + encoded + "/{z}/{x}/{y}.png", true, ""},
        {"file://" + encoded + "/%7Bz%7D/%7bx%7d/{y}.png?version=2", true, ""},
        {"file://tiles.example" + encoded + "/{z}/{x}/{y}.png", false, "not of \"tiles.example\""},
        {"file://" + encoded + "/%zz/{z}/{x}/{y}.png", false, "holds a '%'"},
        {"file://" + encoded + "/%00/{z}/{x}/{y}.png", false, "holds a '%'"},
        {"file:relative/{z}/{x}/{y}.png", false, "absolute path"},
    };
    const TileKey key(1, 2, 0, geodetic());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // A fresh log per case, so exactly the one failure line of that case is counted.
        skyvue::test::ScopedEarthLog log;
        osg::ref_ptr<ImageLayer> layer = imageLayer(element("image", c.url));
        const GeoImage image = layer->createImage(key);
        ASSERT_EQ(image.valid(), c.tiles);
        if (c.tiles) {
            EXPECT_EQ(colourAt(image), osg::Vec3ub(255, 0, 0));
            continue;
        }
        const auto lines = log->matching("Tile source failed to initialize");
        ASSERT_EQ(lines.size(), 1u);
        // why is empty for the accepted cases, but those never reach this line.
        EXPECT_NE(lines[0].find(c.why), std::string::npos) << lines[0];
    }
    // Heights the same way.
    std::string url = "file://" + encoded + "/{z}/{x}/{y}.osgb";
    const GeoHeightField heights = elevationLayer(element("elevation", url))->createHeightField(key);
    ASSERT_TRUE(heights.valid());
    EXPECT_EQ(heights.getHeightField()->getHeight(2, 2), 42.0f);
}

TEST_F(XYZ, TilesOverHttpAndAMapFromAnEarthFile)
{
    // Level-1 tile (2, 0) is the parent of level-2 tiles (4..5, 0..1), which the fallback check at
    // the end relies on.
    write(*solid(10, 20, 30), dir + "/www/tiles/2/5/1.png");
    write(*solid(40, 50, 60), dir + "/www/tiles/1/2/0.png");
    HttpTestServer server;
    // Requests under /tiles/ are answered from the www/tiles folder.
    server.serveFolder("/tiles/", dir + "/www/tiles");

    const std::string earth = "<map name=\"xyz\" type=\"geocentric\">\n"
                              "  <image name=\"web\" driver=\"xyz\" profile=\"global-geodetic\" url=\"" +
                              server.url("/tiles/{z}/{x}/{y}.png") + "\"/>\n</map>\n";
    std::ofstream(dir + "/world.earth") << earth;
    // Loads the whole map through the earth-file reader, which builds the xyz layer from the
    // element.
    osg::ref_ptr<osg::Node> node = osgDB::readNodeFile(dir + "/world.earth");
    osg::ref_ptr<MapNode> mapNode = MapNode::findMapNode(node.get());
    ASSERT_TRUE(mapNode.valid());
    MapFrame frame(mapNode->getMap(), Map::IMAGE_LAYERS);
    ASSERT_EQ(frame.imageLayers().size(), 1u);
    ImageLayer* layer = frame.imageLayers()[0].get();
    EXPECT_EQ(layer->getName(), "web");

    const GeoImage image = layer->createImage(TileKey(2, 5, 1, geodetic()));
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(colourAt(image), osg::Vec3ub(10, 20, 30));
    // Exactly one request for the tile.
    EXPECT_EQ(server.requestCount("/tiles/2/5/1.png"), 1);

    EXPECT_FALSE(layer->createImage(TileKey(2, 6, 1, geodetic())).valid());  // 404
    // At least one request, so repeated attempts after the 404 also pass.
    EXPECT_GE(server.requestCount("/tiles/2/6/1.png"), 1);
    // Beyond its data the layer falls back to the ancestor when asked to.
    const GeoImage fallback = layer->createImage(TileKey(2, 4, 0, geodetic()), nullptr, true);
    ASSERT_TRUE(fallback.valid());
    EXPECT_EQ(colourAt(fallback), osg::Vec3ub(40, 50, 60));
}

}  // namespace
