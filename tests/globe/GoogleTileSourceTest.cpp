/*
 * Tests the google tile source driver against local HTTP test servers: its registration under its
 * own extension, the checks initialize makes on url and profile, how format and options are read
 * and written back, how tile hosts are parsed from an environment variable, and how image and
 * elevation tiles are fetched. Image tiles are asked for at the path imagePath builds, on one of
 * the hosts from that variable, while elevation tiles follow the layer's url template. The
 * GoogleSource fixture gives each test its own temporary folder and points the hosts variable at
 * its single server. Helpers build options the way an earth file's layer element would, and write
 * height fields into folders the server serves.
 */
#include "engine/BimRegistration.h"
#include "globe_drivers/google/googleOptions.h"
#include "globe_drivers/google/googleSettings.h"

#include <osgEarth/ElevationLayer>
#include <osgEarth/ImageLayer>
#include <osgEarth/Map>
#include <osgEarth/MapFrame>
#include <osgEarth/Profile>
#include <osgEarth/TileKey>
#include <osgEarth/TileSource>

#include <gtest/gtest.h>

#include <osg/Group>
#include <osg/Image>
#include <osg/Shape>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include "support/EarthLog.h"
#include "support/HttpTestServer.h"
#include "support/TestEnv.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace osgEarth;
using osgEarth::Drivers::googleOptions;
using osgEarth::Drivers::googleSettings;
using skyvue::test::HttpTestServer;
namespace fs = std::filesystem;

namespace {

// The driver takes its tile hosts from this environment variable. SetUp aims it at the fixture's
// server and TearDown removes it, so no test leaves hosts behind for the next.
const char* const hostsVariable = "SKYVUE_GOOGLE_TILE_HOSTS";

// Only x, y and z vary in this path, so a request count on it tells which tile was asked for and
// from which server. For example, imagePath(1, 5, 3) ends in "x=1&y=5&z=3".
std::string imagePath(unsigned x, unsigned y, unsigned z)
{
    return "/vt/lyrs=s@999,h@900000000&hl=zh-CN&gl=CN&src=app&x=" + std::to_string(x) + "&y=" + std::to_string(y) +
           "&z=" + std::to_string(z);
}

// A 3 x 2 height field whose heights tell tiles apart.
osg::ref_ptr<osg::HeightField> makeHeightField(float base)
{
    osg::ref_ptr<osg::HeightField> hf = new osg::HeightField;
    hf->allocate(3, 2);
    // Height at column c, row r is base + 10*r + c. With base 100, getHeight(2, 1) is 112, the
    // value the format and y-inversion tests look for.
    for (unsigned r = 0; r < 2; ++r)
        for (unsigned c = 0; c < 3; ++c) hf->setHeight(c, r, base + 10.0f * r + c);
    return hf;
}

void writeObject(const osg::Object& object, const std::string& path)
{
    // Creates the level and column folders before writing, since tiles go several folders deep
    // under the served root.
    fs::create_directories(fs::path(path).parent_path());
    // Being a fatal assertion inside a void helper, a failure here returns only from this helper;
    // the calling test carries on.
    ASSERT_TRUE(osgDB::writeObjectFile(object, path)) << path;
}

class GoogleSource : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(bimRegistrations().empty());  // loads the engine library's drivers
        // The folder is named after the running test, so tiles written by one test can never
        // answer another test's requests.
        dir = skyvue::test::makeTempDir("google_" +
                                        std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // The overwrite flag replaces any value already set, so every host is the one fixture
        // server unless a test sets its own list.
        setenv(hostsVariable, ("127.0.0.1:" + std::to_string(server.port())).c_str(), 1);
    }
    void TearDown() override { unsetenv(hostsVariable); }

    // Options as an earth file's layer element gives them.
    static TileSourceOptions layer(std::initializer_list<std::pair<const char*, std::string>> values,
                                   const std::string& referrer = "")
    {
        Config conf("image");
        conf.add("driver", "google");
        // Keys are added in the given order. Tests that need an extra key rebuild the whole
        // options, because each call starts a fresh Config.
        for (const auto& [k, v] : values) conf.add(k, v);
        // The referrer lets a relative url resolve against an earth file's path. With
        // "/maps/world.earth", "tiles/{z}/{x}/{y}.osgb" becomes "/maps/tiles/{z}/{x}/{y}.osgb".
        conf.setReferrer(referrer);
        return TileSourceOptions(ConfigOptions(conf));
    }

    static osg::ref_ptr<TileSource> make(const TileSourceOptions& options)
    {
        // A failed creation is only a non-fatal expectation, so each caller decides whether to
        // assert on validity.
        osg::ref_ptr<TileSource> source = TileSourceFactory::create(options);
        EXPECT_TRUE(source.valid());
        return source;
    }

    static osg::ref_ptr<TileSource> start(const TileSourceOptions& options)
    {
        osg::ref_ptr<TileSource> source = make(options);
        // Initialize is skipped when creation failed. A failed initialize is reported, but the
        // source is still returned.
        if (!source) return source;
        const Status status = source->initialize(nullptr);
        EXPECT_TRUE(status.isOK()) << status.message();
        return source;
    }

    // A source whose template has the mirror group [abc], each letter's folder holding the tiles
    // mirroredKey(0) ... mirroredKey(tiles - 1).
    osg::ref_ptr<TileSource> startMirrored(unsigned tiles)
    {
        // Each tile is written under all three letters, so whichever letter the source picks, its
        // request finds a tile. The letters are then told apart only by request counts.
        for (unsigned i = 0; i < tiles; ++i)
            for (const char* letter : {"a", "b", "c"})
                writeObject(*makeHeightField(0.0f), dir + "/elev/" + letter + mirroredPath(i));
        server.serveFolder("/elev/", dir + "/elev");
        return start(layer({{"url", server.url("/elev/[abc]/{z}/{x}/{y}.osgb")}, {"profile", "global-geodetic"}}));
    }
    // Distinct tiles, one read each (a source reads a tile once).
    TileKey mirroredKey(unsigned i) const { return TileKey(4, i % 32, i / 32, geodetic); }
    std::string mirroredPath(unsigned i) const
    {
        // Level 4 of the geodetic profile is 32 columns wide, so i maps to column i % 32 and row i
        // / 32. For example, i = 33 gives "/4/1/1.osgb".
        const TileKey key = mirroredKey(i);
        return "/4/" + std::to_string(key.getTileX()) + "/" + std::to_string(key.getTileY()) + ".osgb";
    }

    const Profile* geodetic = Profile::create("global-geodetic");
    HttpTestServer server;
    std::string dir;
};

TEST_F(GoogleSource, DriverAnswersItsExtensionOnly)
{
    osgDB::ReaderWriter* driver = osgDB::Registry::instance()->getReaderWriterForExtension("osgearth_google");
    ASSERT_NE(driver, nullptr);
    EXPECT_STREQ(driver->className(), "google Driver");
    EXPECT_EQ(driver->supportedExtensions().at("osgearth_google"), "google Driver");
    // A name without the driver's extension is declined, not failed.
    EXPECT_EQ(driver->readObject("tiles.png", nullptr).status(), osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED);

    // The upper-case extension is still loaded, so matching the extension ignores case.
    osgDB::ReaderWriter::ReadResult rr = driver->readObject("layer.OSGEARTH_GOOGLE", nullptr);
    EXPECT_EQ(rr.status(), osgDB::ReaderWriter::ReadResult::FILE_LOADED);
    EXPECT_NE(dynamic_cast<TileSource*>(rr.getObject()), nullptr);

    // This source is only created, not initialized: its class and driver name are known before any
    // url or profile check.
    osg::ref_ptr<TileSource> source = make(layer({{"url", "http://x/{z}/{x}/{y}.png"}}));
    ASSERT_TRUE(source.valid());
    EXPECT_STREQ(source->className(), "googleSource");
    EXPECT_EQ(source->getOptions().getDriver(), "google");

    // Options naming no driver, or one nobody serves, make no source.
    Config unknown("image");
    unknown.add("driver", "no_such_driver");
    // An unknown driver name and options with no driver both yield null rather than a source.
    EXPECT_EQ(TileSourceFactory::create(TileSourceOptions(ConfigOptions(unknown))), nullptr);
    EXPECT_EQ(TileSourceFactory::create(TileSourceOptions()), nullptr);
}

TEST_F(GoogleSource, InitializeNeedsUrlAndProfile)
{
    struct Case {
        TileSourceOptions options;
        const char* error;  // null: starts
    };
    // Both messages are compared verbatim; the profile message names the XYZ driver, and the test
    // pins that exact text.
    const char* urlError = "Fail: driver requires a valid \"url\" property";
    const char* profileError = "An explicit profile definition is required by the XYZ driver.";
    // The url check comes before the profile check: layer({}) lacks both yet gets urlError. An
    // unknown profile name fails the same way as none at all.
    const Case cases[] = {
        {layer({{"profile", "global-geodetic"}}), urlError},
        {layer({{"profile", "global-geodetic"}, {"url", ""}}), urlError},
        {layer({}), urlError},
        {layer({{"url", "http://h/{z}/{x}/{y}.tif"}}), profileError},
        {layer({{"url", "http://h/{z}/{x}/{y}.tif"}, {"profile", "no-such-profile"}}), profileError},
        {layer({{"url", "http://h/{z}/{x}/{y}.tif"}, {"profile", "spherical-mercator"}}), nullptr},
    };
    for (const Case& c : cases) {
        osg::ref_ptr<TileSource> source = make(c.options);
        ASSERT_TRUE(source.valid());
        const Status status = source->initialize(nullptr);
        if (c.error) {
            EXPECT_TRUE(status.isError());
            EXPECT_EQ(status.message(), c.error);
        } else {
            EXPECT_TRUE(status.isOK()) << status.message();
        }
    }
}

TEST_F(GoogleSource, FormatIsTheOptionOrTheUrlsLowerCaseExtension)
{
    struct Case {
        const char* url;
        const char* format;  // null: unset
        const char* extension;
    };
    // The url's extension is lower-cased ("PNG" gives "png"), a template without one gives an
    // empty extension, and an explicit format overrides the url.
    const Case cases[] = {
        {"http://h/{z}/{x}/{y}.PNG", nullptr, "png"},
        {"http://h/{z}/{x}/{y}.osgb", nullptr, "osgb"},
        {"http://h/{z}/{x}/{y}", nullptr, ""},
        {"http://h/{z}/{x}/{y}.PNG", "jpg", "jpg"},
    };
    for (const Case& c : cases) {
        TileSourceOptions options = layer({{"url", c.url}, {"profile", "global-geodetic"}});
        if (c.format) options = layer({{"url", c.url}, {"profile", "global-geodetic"}, {"format", c.format}});
        osg::ref_ptr<TileSource> source = start(options);
        ASSERT_TRUE(source.valid());
        EXPECT_EQ(source->getExtension(), c.extension) << c.url;
    }
}

TEST_F(GoogleSource, OptionsReadAndWriteTheirKeys)
{
    googleOptions options(layer({{"url", "tiles/{z}/{x}/{y}.osgb"}, {"invert_y", "true"}}, "/maps/world.earth"));
    ASSERT_TRUE(options.url().isSet());
    // full() applies the referrer, while the url written back by getConfig below stays as given,
    // with the referrer kept on its child.
    EXPECT_EQ(options.url()->full(), "/maps/tiles/{z}/{x}/{y}.osgb");
    EXPECT_FALSE(options.format().isSet());
    EXPECT_TRUE(options.invertY().value());

    Config merged("image");
    merged.add("format", "jpg");
    merged.add("invert_y", "false");
    options.mergeConfig(merged);
    EXPECT_EQ(options.format().value(), "jpg");
    EXPECT_FALSE(options.invertY().value());

    const Config conf = options.getConfig();
    EXPECT_EQ(conf.value("driver"), "google");
    EXPECT_EQ(conf.value("url"), "tiles/{z}/{x}/{y}.osgb");
    EXPECT_EQ(conf.child("url").referrer(), "/maps/world.earth");
    EXPECT_EQ(conf.value("format"), "jpg");
    EXPECT_EQ(conf.value("invert_y"), "false");
    // invert_y is written back only when it was set.
    EXPECT_FALSE(googleOptions(layer({})).getConfig().hasChild("invert_y"));
}

TEST(GoogleSettings, HostsComeFromTheEnvironmentText)
{
    // The defaults come from a default-constructed settings object and always hold four hosts.
    const std::array<std::string, 4> defaults = googleSettings().tileServerHosts;
    EXPECT_EQ(defaults[0], "mt0.google.com");
    EXPECT_EQ(defaults[3], "mt3.google.com");
    struct Case {
        const char* text;
        std::array<std::string, 4> hosts;
    };
    // Null, empty and separator-only text all keep the defaults. Fewer than four hosts repeat in
    // order to fill the four slots (a, b gives a, b, a, b), and hosts past the fourth are dropped.
    const Case cases[] = {
        {nullptr, defaults},
        {"", defaults},
        {" , ", defaults},
        {"a:1", {"a:1", "a:1", "a:1", "a:1"}},
        {"a, b", {"a", "b", "a", "b"}},
        {"a,b,c,d,e", {"a", "b", "c", "d"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(googleSettings::parseHosts(c.text, defaults), c.hosts) << (c.text ? c.text : "(unset)");
}

// Each image tile goes to the server the C library's rand() picks, at the service's path.
TEST_F(GoogleSource, ImageTilesComeFromARandomNumberedServer)
{
    HttpTestServer servers[4];
    std::string hosts;
    // Each server listens on its own port, so the comma-separated list names four distinct hosts.
    for (auto& s : servers) hosts += (hosts.empty() ? "" : ",") + ("127.0.0.1:" + std::to_string(s.port()));
    setenv(hostsVariable, hosts.c_str(), 1);

    osg::ref_ptr<osg::Image> png = new osg::Image;
    png->allocateImage(4, 2, 1, GL_RGB, GL_UNSIGNED_BYTE);
    std::fill(png->data(), png->data() + png->getTotalSizeInBytes(), 200);
    ASSERT_TRUE(osgDB::writeImageFile(*png, dir + "/tile.png"));

    osg::ref_ptr<TileSource> source = start(layer({{"url", "http://h/{z}/{x}/{y}.png"}, {"profile", "global-geodetic"}}));
    ASSERT_TRUE(source.valid());

    const unsigned seed = 20261214;
    // The expected server indices are drawn first, then the seed is set again. The source's own
    // rand() calls then replay the same sequence, as long as it draws once per image tile and
    // nothing else calls rand() in between.
    std::srand(seed);
    std::vector<int> expected;
    for (int i = 0; i < 12; ++i) expected.push_back(std::rand() % 4);
    std::srand(seed);
    for (int i = 0; i < 12; ++i) {
        const TileKey key(3, static_cast<unsigned>(i), 2, geodetic);
        const std::string path = imagePath(key.getTileX(), 2, 3);
        // Every server serves the tile, so the image loads whichever one is picked; only the
        // request counts show which one it was.
        for (auto& s : servers) s.serveFile(path, dir + "/tile.png", "image/png");
        osg::ref_ptr<osg::Image> image = source->createImage(key, nullptr);
        ASSERT_TRUE(image.valid()) << path;
        EXPECT_EQ(image->s(), 4);
        EXPECT_EQ(image->t(), 2);
        // Exactly one server, the drawn one, sees each tile's request.
        for (int n = 0; n < 4; ++n) EXPECT_EQ(servers[n].requestCount(path), n == expected[i] ? 1 : 0) << path;
    }

    // Nothing served there: no tile.
    EXPECT_FALSE(osg::ref_ptr<osg::Image>(source->createImage(TileKey(4, 0, 0, geodetic), nullptr)).valid());
}

TEST_F(GoogleSource, InvertYCountsRowsFromTheOtherEdge)
{
    // Level 3 of the geodetic profile has 8 rows: row 2 is row 5 counted from the south.
    struct Case {
        const char* invertY;  // null: unset
        unsigned row;
    };
    // Without invert_y, or with "false", the row stays 2; with "true" it becomes 7 - 2 = 5.
    const Case cases[] = {{nullptr, 2}, {"false", 2}, {"true", 5}};
    writeObject(*makeHeightField(0.0f), dir + "/elev/3/1/2.osgb");
    writeObject(*makeHeightField(100.0f), dir + "/elev/3/1/5.osgb");
    server.serveFolder("/elev/", dir + "/elev");
    for (const Case& c : cases) {
        TileSourceOptions options = layer({{"url", server.url("/elev/{z}/{x}/{y}.osgb")}, {"profile", "global-geodetic"}});
        if (c.invertY)
            options = layer({{"url", server.url("/elev/{z}/{x}/{y}.osgb")},
                             {"profile", "global-geodetic"},
                             {"invert_y", c.invertY}});
        osg::ref_ptr<TileSource> source = start(options);
        ASSERT_TRUE(source.valid());
        const TileKey key(3, 1, 2, geodetic);
        const std::string image = imagePath(1, c.row, 3);
        // The same image path is requested in every case, so the count is compared against its
        // value before this case's request.
        const int before = server.requestCount(image);
        // Only the image request is checked here; nothing is served at this path, so the image
        // itself is not expected.
        osg::ref_ptr<osg::Image> none = source->createImage(key, nullptr);
        EXPECT_EQ(server.requestCount(image), before + 1) << image;

        osg::ref_ptr<osg::HeightField> hf = source->createHeightField(key, nullptr);
        ASSERT_TRUE(hf.valid());
        // Row 1, column 2 adds 10 + 2 to the base, so the height is 112 when row 5's tile was read
        // and 12 otherwise.
        EXPECT_FLOAT_EQ(hf->getHeight(2, 1), (c.row == 5 ? 100.0f : 0.0f) + 12.0f);
    }
}

TEST_F(GoogleSource, MirrorLettersTurnWithEveryTileRequest)
{
    const std::string steps = "eeieeeie";
    osg::ref_ptr<TileSource> source = startMirrored(steps.size());
    ASSERT_TRUE(source.valid());

    // 'e' an elevation tile, 'i' an image tile (which uses up a letter without a request).
    const std::string letters = "bc" "bca" "c";
    std::string seen;
    // One counter turns for every request, starting at b. Steps e e i e e e i e take letters b c a
    // b c a b c, and an image step uses a letter but makes no request, leaving "bcbcac" for the
    // elevation steps.
    for (unsigned i = 0; i < steps.size(); ++i) {
        const TileKey key = mirroredKey(i);
        if (steps[i] == 'i') {
            // The image result is discarded; the step exists only to advance the letter counter.
            osg::ref_ptr<osg::Image> image = source->createImage(key, nullptr);
            continue;
        }
        osg::ref_ptr<osg::HeightField> hf = source->createHeightField(key, nullptr);
        EXPECT_TRUE(hf.valid());
        // Each tile is read once, so at most one letter's copy of it has a request.
        for (int l = 0; l < 3; ++l)
            if (server.requestCount("/elev/" + std::string(1, 'a' + l) + mirroredPath(i)) > 0)
                seen += static_cast<char>('a' + l);
    }
    EXPECT_EQ(seen, letters);
}

// Tile-building threads share the counter: every letter gets its turn however requests interleave.
TEST_F(GoogleSource, MirrorLettersShareOutConcurrentRequestsEvenly)
{
    // 60 tiles over three letters should give 20 requests per letter. This only holds if the
    // threads share one counter that advances exactly once per request.
    const int threads = 4, perThread = 15;
    osg::ref_ptr<TileSource> source = startMirrored(threads * perThread);
    ASSERT_TRUE(source.valid());

    std::vector<std::thread> workers;
    std::atomic<int> tiles{0};
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
                if (osg::ref_ptr<osg::HeightField>(source->createHeightField(mirroredKey(t * perThread + i), nullptr)))
                    ++tiles;
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(tiles.load(), threads * perThread);
    for (const char* letter : {"a", "b", "c"}) {
        int requests = 0;
        for (int i = 0; i < threads * perThread; ++i)
            requests += server.requestCount("/elev/" + std::string(letter) + mirroredPath(i));
        EXPECT_EQ(requests, threads * perThread / 3) << letter;
    }
}

TEST_F(GoogleSource, TemplatesWithoutLettersAreOnlyFilledIn)
{
    // A plain template over HTTP, and an empty group in a template relative to the earth file.
    writeObject(*makeHeightField(7.0f), dir + "/elev/2/3/1.osgb");
    server.serveFolder("/elev/", dir + "/elev");
    // The brackets are a literal folder name on disk: an empty group in a template is left as
    // written, not replaced by a letter.
    writeObject(*makeHeightField(9.0f), dir + "/tiles/[]/2/3/1.osgb");
    struct Case {
        TileSourceOptions options;
        float base;
    };
    const Case cases[] = {
        {layer({{"url", server.url("/elev/{z}/{x}/{y}.osgb")}, {"profile", "global-geodetic"}}), 7.0f},
        {layer({{"url", "tiles/[]/{z}/{x}/{y}.osgb"}, {"profile", "global-geodetic"}}, dir + "/map.earth"), 9.0f},
    };
    for (const Case& c : cases) {
        osg::ref_ptr<TileSource> source = start(c.options);
        ASSERT_TRUE(source.valid());
        // Each tile is asked for twice, so the request count checked below can show whether the
        // second read went to the server.
        for (int i = 0; i < 2; ++i) {
            osg::ref_ptr<osg::Image> image = source->createImage(TileKey(2, 3, 1, geodetic), nullptr);
            osg::ref_ptr<osg::HeightField> hf = source->createHeightField(TileKey(2, 3, 1, geodetic), nullptr);
            ASSERT_TRUE(hf.valid());
            EXPECT_FLOAT_EQ(hf->getHeight(0, 0), c.base);
        }
    }
    // The second ask of a tile is answered from the source's memory.
    EXPECT_EQ(server.requestCount("/elev/2/3/1.osgb"), 1);
}

TEST_F(GoogleSource, ObjectsThatAreNoHeightFieldGiveNoTile)
{
    // A group is written where a height field belongs; the source must refuse it instead of
    // returning a tile.
    writeObject(*osg::ref_ptr<osg::Group>(new osg::Group), dir + "/elev/1/0/0.osgb");
    server.serveFolder("/elev/", dir + "/elev");
    osg::ref_ptr<TileSource> source =
        start(layer({{"url", server.url("/elev/{z}/{x}/{y}.osgb")}, {"profile", "global-geodetic"}}));
    ASSERT_TRUE(source.valid());
    // A group, then nothing at all (404).
    EXPECT_FALSE(osg::ref_ptr<osg::HeightField>(source->createHeightField(TileKey(1, 0, 0, geodetic), nullptr)).valid());
    // The group was fetched once; the next key has no file behind it, so its request ends in a
    // 404.
    EXPECT_EQ(server.requestCount("/elev/1/0/0.osgb"), 1);
    EXPECT_FALSE(osg::ref_ptr<osg::HeightField>(source->createHeightField(TileKey(1, 1, 0, geodetic), nullptr)).valid());
}

// Elevation tiles are taken by content as the xyz driver takes them: a one-channel PNG is heights
// in metres (16-bit -32768 no data), a colour PNG is refused with one line that says why, and a
// compressed OSG heightfield is inflated. A "file:" template reads a local folder.
TEST_F(GoogleSource, ElevationTilesInTheFormatsTheReadmeNames)
{
    osg::ref_ptr<osg::Image> grey = new osg::Image;
    grey->allocateImage(3, 2, 1, GL_LUMINANCE, GL_UNSIGNED_SHORT);
    // Read as signed 16-bit values, 0x8000 is -32768, the no-data marker. Rows are laid out 0, 1,
    // 2 and then 10, 11, 12, so (0, 0) is no data and (2, 1) is 12 metres.
    const uint16_t heights[6] = {0x8000, 1, 2, 10, 11, 12};
    std::memcpy(grey->data(), heights, sizeof(heights));
    fs::create_directories(dir + "/elev/1/0");
    ASSERT_TRUE(osgDB::writeImageFile(*grey, dir + "/elev/1/0/0.png"));
    osg::ref_ptr<osg::Image> colour = new osg::Image;
    colour->allocateImage(3, 2, 1, GL_RGB, GL_UNSIGNED_BYTE);
    // Three channels of one grey value: a colour image that carries no heights.
    std::memset(colour->data(), 80, colour->getTotalSizeInBytes());
    fs::create_directories(dir + "/elev/1/1");
    ASSERT_TRUE(osgDB::writeImageFile(*colour, dir + "/elev/1/1/0.png"));
    // Tiles are taken by content, whatever their names say.
    osg::ref_ptr<osgDB::Options> zlib = new osgDB::Options("Compressor=zlib");
    fs::create_directories(dir + "/elev/1/2");
    {
        std::ofstream out(dir + "/elev/1/2/0.png", std::ios::binary);
        // A zlib-compressed binary height field stored under a ".png" name, so it is recognised by
        // its content rather than its extension.
        ASSERT_TRUE(osgDB::Registry::instance()->getReaderWriterForExtension("osgb")->writeObject(
            *makeHeightField(100.0f), out, zlib.get()).success());
    }
    server.serveFolder("/elev/", dir + "/elev");

    for (const std::string& url : {server.url("/elev/{z}/{x}/{y}.png"), "file://" + dir + "/elev/{z}/{x}/{y}.png"}) {
        SCOPED_TRACE(url);
        // The log is captured per url, so the refusal count below covers only this pass.
        skyvue::test::ScopedEarthLog log;
        osg::ref_ptr<TileSource> source = start(layer({{"url", url}, {"profile", "global-geodetic"}}));
        ASSERT_TRUE(source.valid());
        osg::ref_ptr<osg::HeightField> hf = source->createHeightField(TileKey(1, 0, 0, geodetic), nullptr);
        ASSERT_TRUE(hf.valid());
        EXPECT_EQ(hf->getHeight(0, 0), NO_DATA_VALUE);
        EXPECT_EQ(hf->getHeight(2, 1), 12.0f);
        EXPECT_FALSE(osg::ref_ptr<osg::HeightField>(source->createHeightField(TileKey(1, 1, 0, geodetic), nullptr)).valid());
        const std::string colourTile = url.substr(0, url.find("{z}")) + "1/1/0.png";
        // The refusal message names the tile's url over HTTP but its plain file path for the local
        // folder.
        const std::string where = url.compare(0, 7, "file://") == 0 ? dir + "/elev/1/1/0.png" : colourTile;
        EXPECT_EQ(log->matching("Refused tile " + where + ": an image of more than one channel holds no heights").size(),
                  1u);
        hf = source->createHeightField(TileKey(1, 2, 0, geodetic), nullptr);
        ASSERT_TRUE(hf.valid());
        EXPECT_EQ(hf->getHeight(2, 1), 112.0f);
    }
}

}  // namespace

namespace {

// The google driver behind map layers: imagery through the image layer, heights composed by
// the map frame, each source opened once by its layer.
TEST_F(GoogleSource, ServesMapLayersThroughTheLayerRuntime)
{
    osg::ref_ptr<osg::Image> png = new osg::Image;
    png->allocateImage(4, 4, 1, GL_RGB, GL_UNSIGNED_BYTE);
    std::fill(png->data(), png->data() + png->getTotalSizeInBytes(), 90);
    ASSERT_TRUE(osgDB::writeImageFile(*png, dir + "/tile.png"));
    server.serveFile(imagePath(1, 0, 1), dir + "/tile.png", "image/png");
    writeObject(*makeHeightField(500.0f), dir + "/elev/1/1/0.osgb");
    server.serveFolder("/elev/", dir + "/elev");

    const TileSourceOptions imagery = layer({{"url", "http://h/{z}/{x}/{y}.png"}, {"profile", "global-geodetic"}});
    const TileSourceOptions heights =
        layer({{"url", server.url("/elev/{z}/{x}/{y}.osgb")}, {"profile", "global-geodetic"}});
    osg::ref_ptr<Map> map = new Map();
    map->addImageLayer(new ImageLayer(ImageLayerOptions("imagery", imagery)));
    map->addElevationLayer(new ElevationLayer(ElevationLayerOptions("heights", heights)));

    MapFrame frame(map.get(), Map::TERRAIN_LAYERS);
    const TileKey key(1, 1, 0, geodetic);
    const GeoImage image = frame.imageLayers()[0]->createImage(key);
    ASSERT_TRUE(image.valid());
    // Every byte of the served image was filled with 90, so any pixel shows that the tile came
    // through.
    EXPECT_EQ(image.getImage()->data(1, 1)[0], 90);
    EXPECT_EQ(image.getExtent(), key.getExtent());

    osg::ref_ptr<osg::HeightField> hf;
    bool fallback = true;
    // For a key with its own tile, the map frame reports no fallback.
    ASSERT_TRUE(frame.getHeightField(key, true, hf, &fallback));
    EXPECT_FALSE(fallback);
    EXPECT_FLOAT_EQ(hf->getHeight(0, 0), 500.0f);
    // This tile was written with base 500, so (2, 1) is 500 + 10 + 2.
    EXPECT_FLOAT_EQ(hf->getHeight(2, 1), 512.0f);

    // A child key without its own tile takes its heights from this one.
    ASSERT_TRUE(frame.getHeightField(key.createChildKey(0), true, hf, &fallback));
    // No tile is served for the child key, so getHeightField still succeeds but sets fallback to
    // true.
    EXPECT_TRUE(fallback);
}

}  // namespace
