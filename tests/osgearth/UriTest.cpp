/*
 * Tests path and string helpers and URI reading. Full-path resolution against files, folders and
 * URLs is checked, along with percent-encoded legal file names and touching modification times.
 * URIs are read from disk and from a local HTTP test server. Contexts are carried through reader
 * options and configurations. Every test works in its own temporary folder from makeTempDir.
 * writeText creates the input files.
 */
#include <osgEarth/FileUtils>
#include <osgEarth/Registry>
#include <osgEarth/StringUtils>
#include <osgEarth/URI>

#include "support/HttpTestServer.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <osg/Group>
#include <osgDB/FileUtils>
#include <osgDB/WriteFile>

#include <sys/stat.h>
#include <utime.h>

#include <fstream>

using namespace osgEarth;

namespace {

// Binary mode keeps the text byte for byte. The temporary stream closes at the end of the
// statement, so the file is complete before the caller reads it.
void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path.c_str(), std::ios::binary) << text;
}

}  // namespace

// A relative path resolves against its referrer's folder, and "." and ".." are collapsed. ".."
// stops at an absolute root but is kept for a relative referrer. Backslashes become slashes.
// Absolute paths and URLs are returned unchanged. A URL's query is dropped before resolving.
// getFullPath and URI::full must agree on every case.
TEST(FileUtils, FullPathsAgainstFilesFoldersAndUrls)
{
    const std::string dir = skyvue::test::makeTempDir("osgearth_fullpath");  // ends with '/'
    // With the slash removed, only its existence on disk shows that this referrer is a folder and
    // not a file.
    const std::string folderNoSlash = dir.substr(0, dir.size() - 1);
    struct Case
    {
        std::string relativeTo, path, full;
    };
    const Case cases[] = {
        {"/maps/world.earth", "tiles/a.tif", "/maps/tiles/a.tif"},
        {"/maps/world.earth", "../data/./b.tif", "/data/b.tif"},
        {"/maps/world.earth", "../../../c.tif", "/c.tif"},
        {"/maps/", "d.tif", "/maps/d.tif"},
        {folderNoSlash, "e.tif", dir + "e.tif"},  // an existing folder without its slash
        {"maps/world.earth", "f.tif", "maps/f.tif"},
        {"world.earth", "g.tif", "g.tif"},
        {"maps/world.earth", "../../h.tif", "../h.tif"},
        {"C:\\maps\\world.earth", "i\\j.tif", "C:/maps/i/j.tif"},
        {"/maps/world.earth", "/abs/k.tif", "/abs/k.tif"},
        {"/maps/world.earth", "C:/abs/l.tif", "C:/abs/l.tif"},
        {"/maps/world.earth", "http://h/m.tif", "http://h/m.tif"},
        {"", "n.tif", "n.tif"},
        {"http://host:8080/maps/world.earth?x=/y", "o.tif", "http://host:8080/maps/o.tif"},
        {"http://host/maps/", "../p.tif", "http://host/p.tif"},
        {"http://host/world.earth", "../../q.tif", "http://host/q.tif"},
        {"http://host", "r.tif", "http://host/r.tif"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.relativeTo + " + " + c.path);
        EXPECT_EQ(getFullPath(c.relativeTo, c.path), c.full);
        EXPECT_EQ(URI(c.path, URIContext(c.relativeTo)).full(), c.full);
        // base keeps the text exactly as given, unresolved.
        EXPECT_EQ(URI(c.path, URIContext(c.relativeTo)).base(), c.path);
    }
}

// Slashes stay as separators, but empty segments collapse and a leading slash is dropped. "." and
// ".." segments are encoded so the result cannot climb out of its folder. Other unsafe bytes,
// including '%' itself, become uppercase %XX. Multibyte UTF-8 is encoded one byte at a time.
TEST(FileUtils, LegalFileNamesStayInsideTheirFolder)
{
    struct Case
    {
        std::string text, legal;
    };
    const Case cases[] = {
        {"3/4/5", "3/4/5"},
        {"tile_1-2.osgb", "tile_1-2.osgb"},
        {"http://host:80/a b?x=1&y", "http/host%3A80/a%20b%3Fx%3D1%26y"},
        {"../../etc/passwd", "%2E%2E/%2E%2E/etc/passwd"},
        {"/abs//path/./x", "abs/path/%2E/x"},
        {"C:\\dir\\f", "C%3A%5Cdir%5Cf"},
        {"100%", "100%25"},
        {"中", "%E4%B8%AD"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(toLegalFileName(c.text), c.legal) << c.text;
}

TEST(FileUtils, TouchRenewsTheModificationTimeOfExistingFilesOnly)
{
    const std::string dir = skyvue::test::makeTempDir("osgearth_touch");
    const std::string file = dir + "record.osgb";
    writeText(file, "x");
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    struct utimbuf old;
    // Backdating by an hour leaves a wide margin between the old time and the renewed one.
    old.actime = old.modtime = st.st_mtime - 3600;
    ASSERT_EQ(::utime(file.c_str(), &old), 0);

    EXPECT_TRUE(touchFile(file));
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Comparing against 3000 instead of 3600 allows for clock and file-system time granularity.
    EXPECT_GT(st.st_mtime, old.modtime + 3000);

    // A missing file must make touchFile fail without creating it.
    EXPECT_FALSE(touchFile(dir + "missing.osgb"));
    EXPECT_FALSE(osgDB::fileExists(dir + "missing.osgb"));
}

// A folder or an empty location counts as not found. An HTTP 404 maps to not found and a 500 to a
// server error. getString must give the text only on success and empty text otherwise.
TEST(URI, ReadsTextsFromFilesAndOverHttp)
{
    const std::string dir = skyvue::test::makeTempDir("osgearth_uri_text");
    writeText(dir + "world.earth", "<map/>\n");
    skyvue::test::HttpTestServer server;
    server.serveBody("/maps/world.earth", "<map version=\"2\"/>", "text/xml");
    server.serveBody("/broken.earth", "oops", "text/plain", 500);

    struct Case
    {
        std::string location;
        ReadResult::Code code;
        std::string text;
    };
    const Case cases[] = {
        {dir + "world.earth", ReadResult::RESULT_OK, "<map/>\n"},
        {dir + "missing.earth", ReadResult::RESULT_NOT_FOUND, ""},
        {dir, ReadResult::RESULT_NOT_FOUND, ""},
        {"", ReadResult::RESULT_NOT_FOUND, ""},
        {server.url("/maps/world.earth"), ReadResult::RESULT_OK, "<map version=\"2\"/>"},
        {server.url("/missing.earth"), ReadResult::RESULT_NOT_FOUND, ""},
        {server.url("/broken.earth"), ReadResult::RESULT_SERVER_ERROR, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.location);
        const URI uri(c.location);
        const ReadResult r = uri.readString();
        EXPECT_EQ(r.code(), c.code);
        // succeeded must be true exactly when the code is RESULT_OK.
        EXPECT_EQ(r.succeeded(), c.code == ReadResult::RESULT_OK);
        EXPECT_EQ(uri.getString(), c.text);
    }
    EXPECT_TRUE(URI(server.url("/x")).isRemote());
    EXPECT_FALSE(URI(dir + "world.earth").isRemote());
}

// Applying a URIContext to options stores the referrer there, and a context built from those
// options reads it back. A relative URI then resolves against the map file's folder. A missing
// file must give RESULT_NOT_FOUND, while an extension no reader handles gives RESULT_NO_READER.
TEST(URI, RelativeLocationsResolveAgainstTheReferrerCarriedInOptions)
{
    const std::string dir = skyvue::test::makeTempDir("osgearth_uri_node");
    ASSERT_TRUE(osgDB::makeDirectory(dir + "models"));
    osg::ref_ptr<osg::Group> model = new osg::Group();
    model->setName("house");
    ASSERT_TRUE(osgDB::writeNodeFile(*model, dir + "models/house.osgt"));

    osg::ref_ptr<osgDB::Options> options = Registry::instance()->cloneOrCreateOptions();
    URIContext(dir + "world.earth").apply(options.get());
    const URIContext context(options.get());
    EXPECT_EQ(context.referrer(), dir + "world.earth");

    const URI uri("models/house.osgt", context);
    EXPECT_EQ(uri.full(), dir + "models/house.osgt");
    osg::ref_ptr<osg::Node> node = uri.getNode(options.get());
    ASSERT_TRUE(node.valid());
    EXPECT_EQ(node->getName(), "house");

    EXPECT_EQ(URI("models/none.osgt", context).readNode().code(), ReadResult::RESULT_NOT_FOUND);
    EXPECT_EQ(URI(dir + "x.unknownext").readObject().code(), ReadResult::RESULT_NO_READER);

    // A URI in a configuration keeps its base text and its context as the referrer.
    Config conf;
    // Stored in a configuration, the URI keeps its unresolved text as the value. Reading it back
    // with getIfSet must still resolve against the referrer.
    conf.add("url", uri);
    EXPECT_EQ(conf.value("url"), "models/house.osgt");
    optional<URI> back;
    ASSERT_TRUE(conf.getIfSet("url", back));
    EXPECT_EQ(back->full(), dir + "models/house.osgt");
}

// replaceIn replaces every occurrence without rescanning inserted text, so "{x}{x}" doubles
// instead of looping. An empty pattern changes nothing, and an empty replacement deletes each
// match.
TEST(StringUtils, ReplaceInAndVectors)
{
    struct Case
    {
        std::string text, pattern, replacement, result;
    };
    const Case cases[] = {
        {"{x}/{y}/{z}.png", "{x}", "3", "3/{y}/{z}.png"},
        {"{x}{x}", "{x}", "{x}{x}", "{x}{x}{x}{x}"},
        {"abc", "", "z", "abc"},
        {"aaa", "a", "", ""},
    };
    for (const Case& c : cases)
    {
        std::string text = c.text;
        EXPECT_EQ(replaceIn(text, c.pattern, c.replacement), c.result);
    }
    EXPECT_EQ(stringToVec3f("116.3, 39.9, 50", osg::Vec3f()), osg::Vec3f(116.3f, 39.9f, 50.0f));
    // Missing components keep the default's values.
    EXPECT_EQ(stringToVec3f("1 2", osg::Vec3f(7, 8, 9)), osg::Vec3f(1, 2, 9));
    // An unparsable token keeps its default, and the tokens after it still fill their own
    // positions.
    EXPECT_EQ(stringToVec3f("1 x 3", osg::Vec3f(7, 8, 9)), osg::Vec3f(1, 8, 3));
    EXPECT_EQ(vec3fToString(osg::Vec3f(116.3f, -0.5f, 0)), "116.3 -0.5 0");
    // The written text must carry enough digits that parsing it gives back the same floats.
    EXPECT_EQ(stringToVec3f(vec3fToString(osg::Vec3f(0.1f, 1e-7f, 3e8f)), osg::Vec3f()),
              osg::Vec3f(0.1f, 1e-7f, 3e8f));
}
