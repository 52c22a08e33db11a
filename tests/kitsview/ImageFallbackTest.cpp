/*
 * Tests the read-file callback that, once installed on the osgDB registry, fetches images that are
 * missing locally from HTTP server entries in the data-file path list. Each test serves one-colour
 * PNGs from local folders and reads them back through osgDB or the callback. It then checks the
 * first pixel's colour and the server's request counts to see which source answered and whether
 * the callback's cache did. The fixture restores the process-wide registry state, so tests do not
 * leak their callback or paths into each other.
 */
#include "kits/MyReadFileCallback.h"

#include "support/HttpTestServer.h"
#include "support/TestEnv.h"

#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

using osgDB::ReaderWriter;
using skyvue::test::HttpTestServer;

namespace {

using Rgb = std::array<int, 3>;
// Each image is filled with one of these colours, so the colour read back names the source that
// supplied it.
const Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, grey{128, 128, 128};

void writeImage(const std::string& file, const Rgb& colour)
{
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(4, 4, 1, GL_RGB, GL_UNSIGNED_BYTE);
    // Steps three bytes per pixel over the 4 x 4 RGB buffer (48 bytes), writing every channel.
    for (unsigned char* p = image->data(); p < image->data() + image->getTotalSizeInBytes(); p += 3)
        for (int c = 0; c < 3; ++c)
            p[c] = static_cast<unsigned char>(colour[c]);
    ASSERT_TRUE(osgDB::writeImageFile(*image, file)) << file;
}

// Reads only the first pixel, which is enough because writeImage gives every pixel the same
// colour; it assumes the image comes back as the plain RGB bytes that were written.
Rgb colourOf(const osg::Image* image)
{
    return {image->data()[0], image->data()[1], image->data()[2]};
}

// The registry with the callback installed and a data-file path list of a local folder and
// the given server entries; the registry's own state comes back afterwards.
class ImageFallback : public ::testing::Test
{
protected:
    // The registry is a singleton shared by the whole process, so its path list and callback are
    // saved before they are replaced.
    void SetUp() override
    {
        dir = skyvue::test::makeTempDir("image-fallback");
        savedPaths = registry()->getDataFilePathList();
        savedCallback = registry()->getReadFileCallback();
        callback = new MyReadFileCallback;
        registry()->setReadFileCallback(callback.get());
        // The grey local copy lets the local-first test show that the local folder beats a server
        // holding a red image of the same name.
        writeImage(dir + "local/present.png", grey);
    }

    void TearDown() override
    {
        // Restores the callback and paths saved in SetUp, so later tests see the registry as it
        // was before.
        registry()->setReadFileCallback(savedCallback.get());
        registry()->setDataFilePathList(savedPaths);
    }

    static osgDB::Registry* registry() { return osgDB::Registry::instance(); }

    // The local folder always comes first, followed by the servers in the given order; an empty
    // list leaves only the local folder.
    void usePaths(const std::vector<std::string>& servers)
    {
        osgDB::FilePathList paths{dir + "local"};
        paths.insert(paths.end(), servers.begin(), servers.end());
        registry()->setDataFilePathList(paths);
    }

    // A server whose files live in a folder of their own under the test folder.
    std::string serve(HttpTestServer& server, const std::string& name,
                      const std::vector<std::pair<std::string, Rgb>>& images)
    {
        const std::string root = dir + name + "/";
        std::filesystem::create_directories(root);
        for (const auto& [file, colour] : images)
            writeImage(root + file, colour);
        // Maps the URL root to the folder, so a request for "/wall.png" reads root + "wall.png";
        // the returned URL is the entry placed in the path list.
        server.serveFolder("/", root);
        return server.url("");
    }

    std::string dir;
    osgDB::FilePathList savedPaths;
    osg::ref_ptr<osgDB::ReadFileCallback> savedCallback;
    osg::ref_ptr<MyReadFileCallback> callback;
};

TEST_F(ImageFallback, MissingImageIsFetchedOnceThenServedFromTheCache)
{
    HttpTestServer server;
    usePaths({serve(server, "srv", {{"wall.png", red}})});

    // The server has no textures folder, so the request that counts is for the simple name
    // "/wall.png".
    osg::ref_ptr<osg::Image> first = osgDB::readRefImageFile("textures/wall.png");
    ASSERT_TRUE(first.valid());
    EXPECT_EQ(colourOf(first.get()), red);
    EXPECT_EQ(first->getWriteHint(), osg::Image::EXTERNAL_FILE);
    EXPECT_EQ(server.requestCount("/wall.png"), 1);
    const int requests = server.totalRequests();

    // Calls the callback directly because readRefImageFile does not expose the status; the cache
    // hands back the same image object and sends no new request.
    ReaderWriter::ReadResult again = callback->readImage("textures/wall.png", nullptr);
    EXPECT_EQ(again.status(), ReaderWriter::ReadResult::FILE_LOADED_FROM_CACHE);
    EXPECT_EQ(again.getImage(), first.get());
    EXPECT_EQ(server.totalRequests(), requests);
}

TEST_F(ImageFallback, ServerEntriesAreTriedInListOrder)
{
    // The empty server is asked and misses, the second answers with blue, and the third is never
    // contacted: the search stops at the first hit.
    HttpTestServer empty, second, third;
    usePaths({serve(empty, "empty", {}), serve(second, "second", {{"wall.png", blue}}),
              serve(third, "third", {{"wall.png", red}})});

    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile("wall.png");
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(colourOf(image.get()), blue);
    EXPECT_EQ(empty.requestCount("/wall.png"), 1);
    EXPECT_EQ(second.requestCount("/wall.png"), 1);
    EXPECT_EQ(third.totalRequests(), 0);
}

TEST_F(ImageFallback, ServerEntryWithOrWithoutTrailingSlash)
{
    for (const char* entryPath : {"/tex", "/tex/"}) {
        HttpTestServer server;
        // The port makes each loop round's folder distinct.
        const std::string root = dir + "slash" + std::to_string(server.port()) + "/";
        writeImage(root + "wall.png", green);
        server.serveFolder("/tex/", root);
        // Both entry forms must produce exactly one request to "/tex/wall.png", so the URL join
        // adds a single slash in either case.
        usePaths({server.url(entryPath)});
        osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile("wall.png");
        ASSERT_TRUE(image.valid()) << entryPath;
        EXPECT_EQ(server.requestCount("/tex/wall.png"), 1) << entryPath;
        EXPECT_EQ(server.totalRequests(), 1) << entryPath;
    }
}

TEST_F(ImageFallback, SameSimpleNameInDifferentFoldersKeepsApart)
{
    HttpTestServer server;
    usePaths({serve(server, "srv", {{"a/wall.png", red}, {"b/wall.png", blue}, {"wall.png", green}})});

    struct Case
    {
        const char* name;
        Rgb colour;
    };
    // A folder the server does not mirror falls back to the simple name.
    const Case cases[] = {{"a/wall.png", red}, {"b/wall.png", blue}, {"c/wall.png", green},
                          {"a/wall.png", red}, {"b/wall.png", blue}};
    // The repeated a and b reads come from the cache, so every path is requested once.
    // "c/wall.png" misses as "/c/wall.png" and then falls back to green "/wall.png", which is also
    // read only once.
    for (const Case& c : cases) {
        osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(c.name);
        ASSERT_TRUE(image.valid()) << c.name;
        EXPECT_EQ(colourOf(image.get()), c.colour) << c.name;
    }
    EXPECT_EQ(server.requestCount("/a/wall.png"), 1);
    EXPECT_EQ(server.requestCount("/b/wall.png"), 1);
    EXPECT_EQ(server.requestCount("/wall.png"), 1);
}

TEST_F(ImageFallback, LocalResultsStandWhenServersCannotHelp)
{
    HttpTestServer server;
    const std::string entry = serve(server, "srv", {{"present.png", red}});

    // Found locally: the servers are never asked.
    usePaths({entry});
    // Grey rather than the server's red proves the local file won.
    osg::ref_ptr<osg::Image> local = osgDB::readRefImageFile("present.png");
    ASSERT_TRUE(local.valid());
    EXPECT_EQ(colourOf(local.get()), grey);
    EXPECT_EQ(server.totalRequests(), 0);

    // Missing everywhere: the local result, no image, and nothing cached.
    for (int round = 0; round < 2; ++round) {
        ReaderWriter::ReadResult missing = callback->readImage("nowhere.png", nullptr);
        EXPECT_FALSE(missing.validImage());
        EXPECT_TRUE(missing.status() == ReaderWriter::ReadResult::FILE_NOT_FOUND ||
                    missing.status() == ReaderWriter::ReadResult::FILE_NOT_HANDLED);
    }
    EXPECT_EQ(server.requestCount("/nowhere.png"), 2);

    // No server entries: the local result unchanged.
    usePaths({});
    ReaderWriter::ReadResult plain = callback->readImage("nowhere.png", nullptr);
    // With no server entries, the callback gives the same status as the registry's own read.
    EXPECT_EQ(plain.status(), registry()->readImageImplementation("nowhere.png", nullptr).status());
    EXPECT_EQ(server.requestCount("/nowhere.png"), 2);
}

TEST_F(ImageFallback, ServerWithoutReaderForItsProtocolStopsTheSearch)
{
    // A reader already loaded stays loaded, so changing the library path could not make the HTTP
    // reader unavailable.
    for (const osg::ref_ptr<ReaderWriter>& reader : registry()->getReaderWriterList())
        if (reader->acceptsProtocol("http"))
            GTEST_SKIP() << "the HTTP reader is loaded already; this case needs a process of its own";

    // With no plug-in folder, no reader can be loaded for the server's protocol.
    HttpTestServer first, second;
    usePaths({serve(first, "first", {{"wall.png", red}}), serve(second, "second", {{"wall.png", red}})});
    const osgDB::FilePathList savedLibraries = registry()->getLibraryFilePathList();
    // The plug-in folder does not exist, so no HTTP reader can load; the old path is restored
    // straight after the read so later tests can load plug-ins.
    registry()->setLibraryFilePathList(dir + "no-plugins");
    ReaderWriter::ReadResult result = callback->readImage("wall.png", nullptr);
    registry()->setLibraryFilePathList(savedLibraries);

    EXPECT_FALSE(result.validImage());
    EXPECT_EQ(result.status(), ReaderWriter::ReadResult::ERROR_IN_READING_FILE);
    EXPECT_EQ(result.message(), MyReadFileCallback::noServerReaderMessage);
    // The first server's failure also stops the second from being tried, and neither server is
    // contacted.
    EXPECT_EQ(first.totalRequests() + second.totalRequests(), 0);
}

TEST_F(ImageFallback, PagerThreadsShareTheCache)
{
    HttpTestServer server;
    std::vector<std::pair<std::string, Rgb>> images;
    const Rgb colours[] = {red, green, blue, grey};
    for (int i = 0; i < 4; ++i)
        images.push_back({"tile" + std::to_string(i) + ".png", colours[i]});
    usePaths({serve(server, "srv", images)});

    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    // Eight threads read the four tiles three times each, each thread starting at tile t % 4, so
    // different threads ask for different tiles at the same moment; a missing or wrongly coloured
    // image counts as wrong.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round)
                for (int i = 0; i < 4; ++i) {
                    const int k = (i + t) % 4;
                    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(images[k].first);
                    if (!image || colourOf(image.get()) != colours[k])
                        ++wrong;
                }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
    // Once every thread has had its images, they all come from the cache.
    const int requests = server.totalRequests();
    for (const auto& image : images)
        EXPECT_EQ(callback->readImage(image.first, nullptr).status(),
                  ReaderWriter::ReadResult::FILE_LOADED_FROM_CACHE);
    EXPECT_EQ(server.totalRequests(), requests);
}

TEST(ImageFallbackNames, ServerUrlsAndNames)
{
    // The join adds exactly one slash whether or not the entry ends with one.
    EXPECT_EQ(MyReadFileCallback::serverUrl("http://h:1/tex", "wall.jpg"), "http://h:1/tex/wall.jpg");
    EXPECT_EQ(MyReadFileCallback::serverUrl("http://h:1/tex/", "wall.jpg"), "http://h:1/tex/wall.jpg");

    struct Case
    {
        const char* file;
        std::vector<std::string> names;
    };
    // A relative path gives its normalised form (leading "./" dropped, backslashes made slashes)
    // and then its simple name. Absolute, drive-letter, "../" and URL paths give only the simple
    // name, and a bare name gives itself.
    const Case cases[] = {
        {"wall.jpg", {"wall.jpg"}},
        {"textures/wall.jpg", {"textures/wall.jpg", "wall.jpg"}},
        {"./textures\\a/wall.jpg", {"textures/a/wall.jpg", "wall.jpg"}},
        {"/home/x/textures/wall.jpg", {"wall.jpg"}},
        {"C:\\models\\wall.jpg", {"wall.jpg"}},
        {"../up/wall.jpg", {"wall.jpg"}},
        {"http://other/wall.jpg", {"wall.jpg"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MyReadFileCallback::serverNames(c.file), c.names) << c.file;
}

}  // namespace
