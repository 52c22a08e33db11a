/*
 * Tests the filesystem cache driver for osgEarth through its public surface: options, lookup
 * through osgDB, where bins put their folders, the record and metadata life cycle, purging,
 * containment of keys and bin IDs, and behaviour without an osgb reader-writer. The fixture gives
 * each test a fresh temporary folder, clears the osgDB registry's file cache, and swaps OSG's and
 * osgEarth's notify handlers for capturing ones, so tests can compare exact log lines. TearDown
 * puts the old handlers, levels and file cache back. Tests build caches through CacheFactory, then
 * check both the files that appear on disk and the lines that were logged.
 */
#include "engine/BimRegistration.h"
#include "engine/osgMainApp.h"
#include "globe_drivers/cache_filesystem/FileSystemCacheOptions.h"

#include <osgEarth/CacheDriver>
#include <osgEarth/Map>
#include <osgEarth/MapNode>
#include <osgEarth/Notify>
#include <osgEarth/Registry>

#include <gtest/gtest.h>

#include <osg/Group>
#include <osg/Image>
#include <osg/Notify>
#include <osgDB/FileCache>
#include <osgDB/FileUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include "support/EarthLog.h"
#include "support/TestEnv.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <utime.h>

using namespace osgEarth;
using osgEarth::Drivers::FileSystemCacheOptions;
namespace fs = std::filesystem;

namespace {

// Lines of OSG's notify (the NOTICE lines the plug-in forwards to the page console) and of
// osgEarth's own log, kept for one test.
class OsgCapture : public osg::NotifyHandler
{
public:
    // Each message becomes one entry; the mutex serialises notify calls that arrive from several
    // threads.
    void notify(osg::NotifySeverity, const char* message) override
    {
        std::lock_guard<std::mutex> g(_m);
        std::string text = message;
        // Strips every trailing newline and carriage return, so "bin path x\r\n" is stored as "bin
        // path x" and compares equal to expected strings; an empty message is still pushed as an
        // empty entry.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        lines.push_back(text);
    }
    // Tests read and clear this directly between steps, so only the lines of the current step are
    // compared.
    std::vector<std::string> lines;

private:
    std::mutex _m;
};

// Keeps, in their original order, the lines that start with prefix.
std::vector<std::string> withPrefix(const std::vector<std::string>& lines, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& line : lines)
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
    return out;
}

// Reads the whole file as raw bytes, so binary osgb content can be searched for markers and
// embedded text.
std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeText(const std::string& path, const std::string& text)
{
    // Parent folders are created first, so tests can write straight into folders that do not exist
    // yet, such as maps/world.earth.
    fs::create_directories(fs::path(path).parent_path());
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before the next line reads it.
    std::ofstream(path, std::ios::binary) << text;
}

// Every regular file below the folder, as paths relative to it.
std::set<std::string> filesBelow(const std::string& folder)
{
    // A sorted set, so comparisons ignore the order in which the iterator visits entries; only
    // regular files are listed, not folders.
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file())
            out.insert(fs::relative(e.path(), folder).string());
    return out;
}

std::string joined(const std::string& folder, const std::string& name)
{
    // lexically_normal collapses "." and doubled separators, so an expected folder matches the
    // path the driver logs, whichever way the root was spelled.
    return (fs::path(folder) / name).lexically_normal().string();
}

osg::ref_ptr<osg::Image> makeImage()
{
    // A 4x2 RGBA image of 8-bit channels is 4*2*4 = 32 bytes; byte i holds i*7 mod 256, a
    // non-constant pattern, so memcmp after a round trip catches reordered or lost bytes.
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(4, 2, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    for (unsigned i = 0; i < image->getTotalSizeInBytes(); ++i)
        image->data()[i] = static_cast<unsigned char>(i * 7);
    return image;
}

osg::ref_ptr<osg::Node> makeNode(const std::string& name)
{
    // The name carries the key or case name, so a read can be traced back to the write that
    // produced it.
    osg::ref_ptr<osg::Group> group = new osg::Group;
    group->setName(name);
    return group;
}

Config metadataWith(const std::string& value)
{
    // One "source" child; tests read it back with value("source") to prove that metadata travelled
    // with its record.
    Config conf;
    conf.add("source", value);
    return conf;
}

// Each test gets its own folders, the registry's file cache it asks for, and captured logs;
// everything is put back afterwards.
class FileSystemCacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Loading the engine library registered the driver.
        ASSERT_FALSE(bimRegistrations().empty());
        // Tests append names directly to _dir, so it serves as a folder prefix that is unique to
        // this test.
        _dir = skyvue::test::makeTempDir("fscache");
        _oldFileCache = osgDB::Registry::instance()->getFileCache();
        // Without a file cache, pathless and relative options have no fallback folder; tests that
        // want one call useFileCache.
        osgDB::Registry::instance()->setFileCache(nullptr);

        _oldOsgHandler = osg::getNotifyHandler();
        _oldOsgLevel = osg::getNotifyLevel();
        _osg = new OsgCapture;
        osg::setNotifyHandler(_osg.get());
        // NOTICE is the level at which the "cache path" and "bin path" lines arrive, so it must be
        // let through for the tests to see them.
        osg::setNotifyLevel(osg::NOTICE);

        _oldEarthHandler = osgEarth::getNotifyHandler();
        _oldEarthLevel = osgEarth::getNotifyLevel();
        _earth = new skyvue::test::EarthLogCapture;
        osgEarth::setNotifyHandler(_earth.get());
        // DEBUG_INFO lets through osgEarth's lower-level lines too; tests match "[osgEarth]* " for
        // the failure lines and "[osgEarth]  " for the "Wrote" and "Unlink" lines.
        osgEarth::setNotifyLevel(osg::DEBUG_INFO);
    }

    void TearDown() override
    {
        // The capture objects stay alive in the fixture's ref_ptrs until after the old handlers
        // are back, so notify never reaches a destroyed handler.
        osgEarth::setNotifyHandler(_oldEarthHandler.get());
        osgEarth::setNotifyLevel(_oldEarthLevel);
        osg::setNotifyHandler(_oldOsgHandler.get());
        osg::setNotifyLevel(_oldOsgLevel);
        osgDB::Registry::instance()->setFileCache(_oldFileCache.get());
    }

    void useFileCache(const std::string& folder)
    {
        // The registry holds the new FileCache from here on; TearDown puts the saved one back.
        osgDB::Registry::instance()->setFileCache(new osgDB::FileCache(folder));
    }

    // A cache made the way osgEarth makes one: the driver found through osgDB by its extension.
    osg::ref_ptr<Cache> makeCache(const FileSystemCacheOptions& options)
    {
        // Returns null when no driver serves the options' driver name, as the unknown-driver check
        // relies on.
        return CacheFactory::create(options);
    }

    osg::ref_ptr<Cache> cacheAt(const std::string& path)
    {
        // Only the path is set; with an absolute path the bins go below it whatever the registry's
        // file cache is.
        FileSystemCacheOptions options;
        options.path() = path;
        return makeCache(options);
    }

    // Fresh per test, from SetUp.
    std::string _dir;
    osg::ref_ptr<OsgCapture> _osg;
    osg::ref_ptr<skyvue::test::EarthLogCapture> _earth;

private:
    // Saved in SetUp and restored in TearDown; the initial levels are only placeholders until
    // SetUp overwrites them.
    osg::ref_ptr<osgDB::FileCache> _oldFileCache;
    osg::ref_ptr<osg::NotifyHandler> _oldOsgHandler;
    osg::NotifySeverity _oldOsgLevel = osg::NOTICE;
    osg::ref_ptr<osgEarth::NotifyHandler> _oldEarthHandler;
    osg::NotifySeverity _oldEarthLevel = osg::NOTICE;
};

}  // namespace

TEST_F(FileSystemCacheTest, OptionsWriteThePathOnlyWhenSetAndMergeIt)
{
    FileSystemCacheOptions options;
    // The driver name is present from construction, while the path is written to the config only
    // once it is set.
    EXPECT_EQ(options.getDriver(), "filesystem");
    EXPECT_EQ(options.getConfig().value("driver"), "filesystem");
    EXPECT_FALSE(options.getConfig().hasChild("path"));

    Config conf;
    conf.add("path", "/tmp/tiles");
    options.mergeConfig(conf);
    EXPECT_TRUE(options.path().isSet());
    EXPECT_EQ(options.path().value(), "/tmp/tiles");
    // Exactly one path child: writing the config after a merge does not duplicate the entry.
    EXPECT_EQ(options.getConfig().children("path").size(), 1u);

    // Options read from a configuration keep its path through a copy as plain cache options.
    const FileSystemCacheOptions copy{CacheOptions(options)};
    EXPECT_EQ(copy.path().value(), "/tmp/tiles");
}

TEST_F(FileSystemCacheTest, DriverIsFoundThroughOsgDBWithTheOptionsItCarries)
{
    // The driver is registered under this extension, which is how CacheFactory finds it.
    osgDB::ReaderWriter* driver = osgDB::Registry::instance()->getReaderWriterForExtension("osgearth_cache_filesystem");
    ASSERT_NE(driver, nullptr);
    EXPECT_STREQ(driver->className(), "File system cache for osgEarth");
    EXPECT_EQ(driver->supportedExtensions().at("osgearth_cache_filesystem"), "File system cache for osgEarth");
    // A real file name with another extension is refused, so the driver never steals ordinary
    // reads.
    EXPECT_EQ(driver->readObject("tiles.osgb", nullptr).status(), osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED);

    FileSystemCacheOptions options;
    options.path() = _dir + "root";
    osg::ref_ptr<osgDB::Options> dbOptions = new osgDB::Options;
    // The options travel as a raw pointer in plugin data, so they must outlive both reads below.
    dbOptions->setPluginData(CacheDriver::OPTIONS_KEY, &options);
    // Only the upper-case read is checked for success, showing that the extension match ignores
    // case.
    osgDB::ReaderWriter::ReadResult first = osgDB::Registry::instance()->readObject(".OSGEARTH_CACHE_FILESYSTEM", dbOptions.get());
    osgDB::ReaderWriter::ReadResult second = osgDB::Registry::instance()->readObject(".osgearth_cache_filesystem", dbOptions.get());
    ASSERT_EQ(first.status(), osgDB::ReaderWriter::ReadResult::FILE_LOADED);
    osg::ref_ptr<Cache> cache = dynamic_cast<Cache*>(first.getObject());
    ASSERT_TRUE(cache.valid());
    EXPECT_NE(cache.get(), second.getObject());  // every read makes a new cache
    EXPECT_STREQ(cache->className(), "FileSystemCache");
    EXPECT_STREQ(cache->libraryName(), "osgEarth");

    // The path came with the options: the bin lives below it.
    ASSERT_TRUE(cache->addBin("b1")->write("k", makeNode("n").get(), Config()));
    // The bin's folder is root/b1, and a record is stored as its key plus ".osgb".
    EXPECT_TRUE(osgDB::fileExists(_dir + "root/b1/k.osgb"));

    // Copies are new caches of the same kind with default options, nothing copied.
    osg::ref_ptr<osg::Object> clone = cache->clone(osg::CopyOp::DEEP_COPY_ALL);
    osg::ref_ptr<osg::Object> type = cache->cloneType();
    EXPECT_TRUE(cache->isSameKindAs(clone.get()));
    EXPECT_TRUE(cache->isSameKindAs(type.get()));
    EXPECT_FALSE(cache->isSameKindAs(driver));
    // The deep copy holds no bins, even though the original had b1.
    EXPECT_EQ(static_cast<Cache*>(clone.get())->getBin("b1"), nullptr);

    // A driver name nobody serves makes no cache.
    CacheOptions unknown;
    unknown.setDriver("nosuchdriver");
    // Wrapped in a ref_ptr, so anything returned is released at the end of the statement.
    EXPECT_FALSE(osg::ref_ptr<Cache>(CacheFactory::create(unknown)).valid());
}

// Where a bin's folder lies, and what it tells the page console about it.
TEST_F(FileSystemCacheTest, BinFolderFollowsAnAbsolutePathOrElseTheFileCache)
{
    const std::string fileCache = _dir + "filecache";
    useFileCache(fileCache);
    // fileCacheLine says whether a "cache path" notice must come before the "bin path" notice.
    struct Case {
        const char* name;
        bool pathSet;
        std::string path;
        std::string referrer;
        std::string expectedRoot;
        bool fileCacheLine;
    };
    // An absolute path is used as it stands; unset, relative and URL paths without a referrer fall
    // back to the file cache. With an absolute referrer, "near" resolves against the referrer's
    // folder: _dir+"maps/world.earth" gives _dir+"maps/near".
    const Case cases[] = {
        {"absolute", true, _dir + "abs", "", _dir + "abs", false},
        {"unset", false, "", "", fileCache, true},
        {"relative", true, "rel/cache", "", fileCache, true},
        {"url", true, "http://127.0.0.1:9/cache", "", fileCache, true},
        {"relative to an absolute referrer", true, "near", _dir + "maps/world.earth", _dir + "maps/near", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Cleared per case, so only the notices of this case's cache and bin are compared.
        _osg->lines.clear();
        Config conf;
        if (c.pathSet)
            conf.add("path", c.path);
        conf.setReferrer(c.referrer);
        osg::ref_ptr<Cache> cache = makeCache(FileSystemCacheOptions(ConfigOptions(conf)));
        ASSERT_TRUE(cache.valid());
        CacheBin* bin = cache->addBin("bin7");
        ASSERT_NE(bin, nullptr);

        const std::string binFolder = joined(c.expectedRoot, "bin7");
        std::vector<std::string> expected;
        if (c.fileCacheLine)
            expected.push_back("cache path " + fileCache);
        expected.push_back("bin path " + binFolder);
        std::vector<std::string> notices;
        // Keeps only the two notice kinds, in order, so a stray NOTICE line cannot fail the
        // comparison, while a wrong order of cache and bin lines still does.
        for (const std::string& line : _osg->lines)
            if (line.rfind("cache path ", 0) == 0 || line.rfind("bin path ", 0) == 0)
                notices.push_back(line);
        EXPECT_EQ(notices, expected);

        // Nothing is created until the first write.
        EXPECT_FALSE(fs::exists(binFolder));
        ASSERT_TRUE(bin->write("tile", makeNode(c.name).get(), Config()));
        EXPECT_TRUE(fs::is_regular_file(binFolder + "/tile.osgb"));
        // Several cases share the file cache folder as their root; removing the bin folder lets
        // the next case check again that nothing exists before its first write.
        fs::remove_all(binFolder);
    }
}

// The cache as an earth file configures it, made as a terrain engine makes it from the map's
// options: without a path, or with an empty one, its bins go to the engine's cache folder and
// nothing lands beside the earth file; a relative path is the earth file's.
TEST_F(FileSystemCacheTest, EarthFileCacheWithoutAPathKeepsItsBinsInTheEngineCacheFolder)
{
    const std::string fileCache = _dir + "filecache";
    useFileCache(fileCache);
    const std::string mapFolder = _dir + "maps";
    struct Case {
        const char* name;
        std::string cache;  // the cache element of the map's options
        std::string expectedRoot;
    };
    const Case cases[] = {
        {"no path", R"(<cache driver="filesystem"/>)", fileCache},
        {"empty path attribute", R"(<cache driver="filesystem" path=""/>)", fileCache},
        {"empty path element", R"(<cache driver="filesystem"><path></path></cache>)", fileCache},
        {"relative path", R"(<cache driver="filesystem" path="tiles"/>)", mapFolder + "/tiles"},
        {"absolute path", "<cache driver=\"filesystem\" path=\"" + _dir + "abs\"/>", _dir + "abs"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string earthFile = mapFolder + "/world.earth";
        // A minimal earth file whose options hold only the cache element under test; osgDB loads
        // it into a MapNode below.
        writeText(earthFile, "<map version=\"2\"><options>" + c.cache + "</options></map>\n");
        osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(earthFile);
        auto* mapNode = dynamic_cast<MapNode*>(node.get());
        ASSERT_NE(mapNode, nullptr);
        // The cache options come from the map as read from the file, so the earth file's location
        // is the one a relative path resolves against.
        const optional<CacheOptions>& cacheOptions = mapNode->getMap()->getMapOptions().cache();
        ASSERT_TRUE(cacheOptions.isSet());

        osg::ref_ptr<Cache> cache = makeCache(cacheOptions.value());
        ASSERT_TRUE(cache.valid());
        CacheBin* bin = cache->addBin("terrain");
        ASSERT_NE(bin, nullptr);
        ASSERT_TRUE(bin->write("tile", makeNode(c.name).get(), Config()));
        const std::string binFolder = joined(c.expectedRoot, "terrain");
        // Streaming binFolder into the message shows which folder was expected when the check
        // fails.
        EXPECT_TRUE(fs::is_regular_file(binFolder + "/tile.osgb")) << binFolder;
        // Whatever the case, no bin folder may appear beside the earth file itself.
        EXPECT_FALSE(fs::exists(mapFolder + "/terrain"));
        fs::remove_all(binFolder);
        // The whole map folder goes too, so each case starts with a freshly written earth file and
        // an empty neighbourhood.
        fs::remove_all(mapFolder);
    }
}

TEST_F(FileSystemCacheTest, BinWithoutAFolderWarnsOnceForReadsAndAtEveryFailedWrite)
{
    // No file cache and no absolute path: the bin has no folder at all.
    osg::ref_ptr<Cache> cache = makeCache(FileSystemCacheOptions());
    CacheBin* bin = cache->addBin("b");
    EXPECT_EQ(bin->readObject("k", 0).code(), ReadResult::RESULT_NOT_FOUND);
    EXPECT_EQ(bin->readImage("k", 0).code(), ReadResult::RESULT_NOT_FOUND);
    EXPECT_EQ(bin->getRecordStatus("k", 0), CacheBin::STATUS_NOT_FOUND);
    EXPECT_FALSE(bin->remove("k"));
    EXPECT_FALSE(bin->touch("k"));
    EXPECT_FALSE(bin->purge());
    EXPECT_TRUE(bin->readMetadata().empty());
    EXPECT_FALSE(bin->write("k", makeNode("n").get(), Config()));
    EXPECT_FALSE(bin->writeMetadata(metadataWith("x")));
    // Seven reading calls produce a single "Failed to locate" line, while each failed write,
    // record or metadata, adds its own line: three lines in all. The write lines name only the
    // info file's bare name, since the bin has no folder to put in front of it.
    EXPECT_EQ(withPrefix(_earth->lines(), "[osgEarth]* "),
              (std::vector<std::string>{
                  "[osgEarth]* [FileSystemCache] Failed to locate cache bin at []",
                  "[osgEarth]* [FileSystemCache] FAILED to find or create cache bin at [osgearth_cacheinfo.json]",
                  "[osgEarth]* [FileSystemCache] FAILED to find or create cache bin at [osgearth_cacheinfo.json]",
              }));
    // The working folder got nothing.
    EXPECT_FALSE(fs::exists("osgearth_cacheinfo.json"));

    // A root below a regular file can never hold a folder.
    writeText(_dir + "blocker", "not a folder");
    _earth->clear();
    osg::ref_ptr<Cache> blockedCache = cacheAt(_dir + "blocker");
    CacheBin* blocked = blockedCache->addBin("b");
    const std::string info = _dir + "blocker/b/osgearth_cacheinfo.json";
    EXPECT_FALSE(blocked->write("k", makeNode("n").get(), Config()));
    EXPECT_FALSE(blocked->write("k", makeNode("n").get(), Config()));
    EXPECT_EQ(blocked->readObject("k", 0).code(), ReadResult::RESULT_NOT_FOUND);
    // Exactly two lines, one per failed write; the read that follows adds none.
    EXPECT_EQ(withPrefix(_earth->lines(), "[osgEarth]* "),
              (std::vector<std::string>{
                  "[osgEarth]* [FileSystemCache] FAILED to find or create cache bin at [" + info + "]",
                  "[osgEarth]* [FileSystemCache] FAILED to find or create cache bin at [" + info + "]",
              }));
}

TEST_F(FileSystemCacheTest, FolderMadeLaterMakesAReadingBinUsable)
{
    osg::ref_ptr<Cache> reader = cacheAt(_dir + "later");
    CacheBin* bin = reader->addBin("b");
    // Two reads before the folder exists, yet only one warning below.
    EXPECT_EQ(bin->readObject("k", 0).code(), ReadResult::RESULT_NOT_FOUND);
    EXPECT_EQ(bin->readObject("k", 0).code(), ReadResult::RESULT_NOT_FOUND);
    EXPECT_EQ(withPrefix(_earth->lines(), "[osgEarth]* ").size(), 1u);

    // Another cache on the same root creates the folder and writes the record.
    osg::ref_ptr<Cache> writer = cacheAt(_dir + "later");
    ASSERT_TRUE(writer->addBin("b")->write("k", makeNode("made later").get(), Config()));
    // The bin that found no folder earlier now reads the record written through the other cache,
    // so a missing folder is looked for again on reads.
    ReadResult r = bin->readObject("k", 0);
    ASSERT_TRUE(r.succeeded());
    EXPECT_EQ(r.getNode()->getName(), "made later");

    // Once seen, the folder is not looked for again.
    fs::remove_all(_dir + "later/b");
    // The write recreates the folder it had already seen, as the existence check below shows.
    EXPECT_TRUE(bin->write("k", makeNode("again").get(), Config()));
    EXPECT_TRUE(fs::exists(_dir + "later/b/k.osgb"));
}

TEST_F(FileSystemCacheTest, RecordLifecycle)
{
    osg::ref_ptr<Cache> binCache = cacheAt(_dir + "root");
    CacheBin* bin = binCache->addBin("tiles");
    // A key holding slashes becomes nested folders: "3/4/5" is stored as 3/4/5.osgb with 5.meta
    // beside it.
    const std::string base = _dir + "root/tiles/3/4/5";
    _earth->clear();
    ASSERT_TRUE(bin->write("3/4/5", makeNode("tile 3/4/5").get(), metadataWith("server one")));
    EXPECT_EQ(withPrefix(_earth->lines(), "[osgEarth]  "),
              (std::vector<std::string>{"[osgEarth]  [FileSystemCache] Wrote \"3/4/5\" to cache bin tiles"}));
    // Record metadata is compact JSON, the toJSON(false) form.
    EXPECT_EQ(fileText(base + ".meta"), metadataWith("server one").toJSON(false));

    const std::int64_t now = std::time(nullptr);
    // getRecordStatus compares the file's modification time with the given time: a record written
    // now is current against now-60.
    EXPECT_EQ(bin->getRecordStatus("3/4/5", now - 60), CacheBin::STATUS_OK);

    // An old record is expired, yet still read with its metadata.
    const struct utimbuf old{static_cast<time_t>(now - 3600), static_cast<time_t>(now - 3600)};
    ASSERT_EQ(::utime((base + ".osgb").c_str(), &old), 0);
    // With its time set to now-3600, the record is older than now-60 and so expired; against
    // now-3600 itself it counts as current, so an equal time is not expired.
    EXPECT_EQ(bin->getRecordStatus("3/4/5", now - 60), CacheBin::STATUS_EXPIRED);
    EXPECT_EQ(bin->getRecordStatus("3/4/5", now - 3600), CacheBin::STATUS_OK);
    // Reads do not reject expired records: passing now still returns the hour-old record together
    // with its metadata.
    ReadResult r = bin->readObject("3/4/5", now);
    ASSERT_TRUE(r.succeeded());
    EXPECT_EQ(r.getNode()->getName(), "tile 3/4/5");
    EXPECT_EQ(r.metadata().value("source"), "server one");

    // Touching renews its age.
    EXPECT_TRUE(bin->touch("3/4/5"));
    // After touch, the modification time is current again, so now-60 no longer expires it;
    // touching a key that was never written fails.
    EXPECT_EQ(bin->getRecordStatus("3/4/5", now - 60), CacheBin::STATUS_OK);
    EXPECT_FALSE(bin->touch("3/4/6"));

    // Removal takes the record and leaves its metadata file.
    EXPECT_TRUE(bin->remove("3/4/5"));
    EXPECT_FALSE(fs::exists(base + ".osgb"));
    EXPECT_TRUE(fs::exists(base + ".meta"));
    EXPECT_EQ(bin->readObject("3/4/5", 0).code(), ReadResult::RESULT_NOT_FOUND);
    EXPECT_EQ(bin->getRecordStatus("3/4/5", 0), CacheBin::STATUS_NOT_FOUND);
    // A second remove of the same key fails, since there is no record left.
    EXPECT_FALSE(bin->remove("3/4/5"));

    // A record written again without metadata does not bring the old metadata back.
    ASSERT_TRUE(bin->write("3/4/5", makeNode("second").get(), Config()));
    // Writing with empty metadata deletes the stale .meta left behind by the removal.
    EXPECT_FALSE(fs::exists(base + ".meta"));
    EXPECT_TRUE(bin->readObject("3/4/5", 0).metadata().empty());
}

TEST_F(FileSystemCacheTest, ImagesStringsAndPlainObjects)
{
    osg::ref_ptr<Cache> binCache = cacheAt(_dir + "root");
    CacheBin* bin = binCache->addBin("b");
    osg::ref_ptr<osg::Image> image = makeImage();
    ASSERT_TRUE(bin->write("image", image.get(), Config()));
    // Empty metadata produces no .meta file at all.
    EXPECT_FALSE(fs::exists(_dir + "root/b/image.meta"));  // empty metadata: no file
    ReadResult r = bin->readImage("image", 0);
    ASSERT_TRUE(r.succeeded());
    ASSERT_NE(r.getImage(), nullptr);
    EXPECT_EQ(r.getImage()->s(), 4);
    EXPECT_EQ(r.getImage()->t(), 2);
    ASSERT_EQ(r.getImage()->getTotalSizeInBytes(), image->getTotalSizeInBytes());
    EXPECT_EQ(std::memcmp(r.getImage()->data(), image->data(), image->getTotalSizeInBytes()), 0);
    // The record holds an image, not a string object, so reading it as a string finds nothing.
    EXPECT_EQ(bin->readString("image", 0).code(), ReadResult::RESULT_NOT_FOUND);

    // Plain objects are stored without the bin's options, hence uncompressed; nodes and images
    // with them.
    osg::ref_ptr<StringObject> text = new StringObject("{\"hello\": \"world\"}");
    ASSERT_TRUE(bin->write("doc", text.get(), metadataWith("m")));
    // The plain object's text appears verbatim in its file, and no "zlib" marker does, while the
    // image file carries one.
    EXPECT_NE(fileText(_dir + "root/b/doc.osgb").find("{\"hello\": \"world\"}"), std::string::npos);
    EXPECT_EQ(fileText(_dir + "root/b/doc.osgb").find("zlib"), std::string::npos);
    EXPECT_NE(fileText(_dir + "root/b/image.osgb").find("zlib"), std::string::npos);
    ReadResult s = bin->readString("doc", 0);
    ASSERT_TRUE(s.succeeded());
    EXPECT_EQ(s.getString(), "{\"hello\": \"world\"}");
    EXPECT_EQ(s.metadata().value("source"), "m");

    // A null object is refused before anything is written.
    EXPECT_FALSE(bin->write("null", nullptr, Config()));
    EXPECT_FALSE(fs::exists(_dir + "root/b/null.osgb"));
}

TEST_F(FileSystemCacheTest, DamagedFilesReadAsNotFoundOrEmptyMetadata)
{
    osg::ref_ptr<Cache> binCache = cacheAt(_dir + "root");
    CacheBin* bin = binCache->addBin("b");
    ASSERT_TRUE(bin->write("k", makeNode("n").get(), metadataWith("m")));
    writeText(_dir + "root/b/k.meta", "{ not json");
    // JSON that cannot be parsed costs only the metadata: the record is still returned.
    ReadResult r = bin->readObject("k", 0);
    ASSERT_TRUE(r.succeeded());
    EXPECT_TRUE(r.metadata().empty());

    writeText(_dir + "root/b/broken.osgb", "this is no osgb file");
    // A file that cannot be parsed as osgb reads as not found rather than as an error.
    EXPECT_EQ(bin->readObject("broken", 0).code(), ReadResult::RESULT_NOT_FOUND);

    writeText(_dir + "root/b/osgearth_cacheinfo.json", "][");
    // A damaged bin info file yields empty bin metadata.
    EXPECT_TRUE(bin->readMetadata().empty());
}

TEST_F(FileSystemCacheTest, BinMetadataIsIndentedJSONAndSurvivesAPurge)
{
    const std::string folder = _dir + "root/b";
    osg::ref_ptr<Cache> binCache = cacheAt(_dir + "root");
    CacheBin* bin = binCache->addBin("b");
    Config meta;
    meta.add("profile", "global-geodetic");
    meta.add("format", "png");
    ASSERT_TRUE(bin->writeMetadata(meta));
    // Bin metadata is indented JSON, the toJSON(true) form, unlike the compact per-record files.
    EXPECT_EQ(fileText(folder + "/osgearth_cacheinfo.json"), meta.toJSON(true));
    EXPECT_EQ(bin->readMetadata().value("profile"), "global-geodetic");
    EXPECT_EQ(bin->readMetadata().value("format"), "png");

    for (const char* key : {"0/0/0", "1/0/1", "1/1/1", "top"})
        ASSERT_TRUE(bin->write(key, makeNode(key).get(), metadataWith(key)));
    // A link to a folder elsewhere goes as a link; what it points at stays.
    writeText(_dir + "outside/keep.txt", "keep");
    // A link to a folder outside the bin, holding a file that the purge must not reach.
    fs::create_directory_symlink(_dir + "outside", folder + "/link");

    _earth->clear();
    EXPECT_TRUE(bin->purge());
    // Only the bin's info file survives among the regular files.
    EXPECT_EQ(filesBelow(folder), (std::set<std::string>{"osgearth_cacheinfo.json"}));
    // The bin folder holds exactly one entry, so the emptied subfolders and the link itself are
    // gone too.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::exists(_dir + "outside/keep.txt"));
    EXPECT_EQ(bin->readMetadata().value("format"), "png");
    // The purge logs each deletion, both files such as 1/0/1.osgb and folders such as 1.
    const std::vector<std::string> unlinks = withPrefix(_earth->lines(), "[osgEarth]  [FileSystemCache] Unlink: ");
    EXPECT_NE(std::find(unlinks.begin(), unlinks.end(), "[osgEarth]  [FileSystemCache] Unlink: " + folder + "/1/0/1.osgb"),
              unlinks.end());
    EXPECT_NE(std::find(unlinks.begin(), unlinks.end(), "[osgEarth]  [FileSystemCache] Unlink: " + folder + "/1"),
              unlinks.end());
    EXPECT_EQ(bin->readObject("top", 0).code(), ReadResult::RESULT_NOT_FOUND);
}

TEST_F(FileSystemCacheTest, OneBinPerIDAndOneDefaultBin)
{
    osg::ref_ptr<Cache> cache = cacheAt(_dir + "root");
    CacheBin* first = cache->addBin("b");
    _osg->lines.clear();
    CacheBin* second = cache->addBin("b");
    // Asking again for the same ID returns the bin already held.
    EXPECT_EQ(first, second);
    EXPECT_EQ(cache->getBin("b"), first);
    // The second request built a bin of its own before it was dropped.
    EXPECT_EQ(withPrefix(_osg->lines, "bin path "), (std::vector<std::string>{"bin path " + _dir + "root/b"}));
    EXPECT_NE(cache->addBin("c"), first);

    CacheBin* defaultBin = cache->getOrCreateDefaultBin();
    ASSERT_NE(defaultBin, nullptr);
    // The default bin has the fixed ID "__default" and is created only once; its records go under
    // root/__default.
    EXPECT_EQ(defaultBin->getID(), "__default");
    EXPECT_EQ(cache->getOrCreateDefaultBin(), defaultBin);
    ASSERT_TRUE(defaultBin->write("k", makeNode("n").get(), Config()));
    EXPECT_TRUE(fs::exists(_dir + "root/__default/k.osgb"));

    cache->removeBin(first);
    // After removal the ID finds nothing; first is not used again after this point.
    EXPECT_EQ(cache->getBin("b"), nullptr);
}

// Keys come from outside (URLs, layer names): whatever they hold, a record stays inside its bin
// and no two keys share a file.
TEST_F(FileSystemCacheTest, KeysNeverLeaveTheirBinNorShareAFile)
{
    const std::string root = _dir + "root";
    osg::ref_ptr<Cache> binCache = cacheAt(root);
    CacheBin* bin = binCache->addBin("b");
    // Fourteen keys: traversal, absolute and drive-letter forms, a URL, percent-encoding, spaces
    // and query characters, one key that differs from another only by a trailing space, and raw
    // high bytes.
    const std::vector<std::string> keys = {
        "../../escape", "/etc/passwd", "a/../../b", "..", ".", "a/./b", "C:\\windows\\x", "C:/x",
        "http://127.0.0.1/../../z.png", "%2E%2E/q", "a b?c=d&e", "tile/1/2/3", "tile/1/2/3 ", "\xe5\x9c\xb0\xe5\x9b\xbe",
    };
    for (const std::string& key : keys)
    {
        SCOPED_TRACE(key);
        EXPECT_TRUE(bin->write(key, makeNode(key).get(), metadataWith(key)));
    }
    for (const std::string& key : keys)
    {
        SCOPED_TRACE(key);
        ReadResult r = bin->readObject(key, 0);
        ASSERT_TRUE(r.succeeded());
        // Each key reads back its own node name and metadata, so no write overwrote another key's
        // record.
        EXPECT_EQ(r.getNode()->getName(), key);
        EXPECT_EQ(r.metadata().value("source"), key);
    }
    // Every file written lies in the bin folder: nothing beside it, nothing above the root.
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(_dir), fs::directory_iterator()), 1);
    // Two files per key, .osgb and .meta: 14 keys give 28 files, which can only happen if no two
    // keys share a file.
    EXPECT_EQ(filesBelow(root + "/b").size(), 2 * keys.size());

    // Keys that name no file are refused.
    for (const std::string key : {"", "/", "//"})
    {
        SCOPED_TRACE(key);
        EXPECT_FALSE(bin->write(key, makeNode("x").get(), Config()));
        EXPECT_EQ(bin->readObject(key, 0).code(), ReadResult::RESULT_NOT_FOUND);
        EXPECT_FALSE(bin->remove(key));
    }
}

// A bin ID that names no folder of its own must not make the root (with every other bin) its
// folder, where a purge would empty them all.
TEST_F(FileSystemCacheTest, BinIDsStayInsideTheRoot)
{
    const std::string root = _dir + "root";
    osg::ref_ptr<Cache> cache = cacheAt(root);
    ASSERT_TRUE(cache->addBin("keep")->write("k", makeNode("n").get(), Config()));
    // Empty, parent-folder and root-like IDs; whatever write and purge do with them, their results
    // are ignored and only the effects on disk are checked below.
    for (const std::string id : {"", "..", "../other", "/"})
    {
        SCOPED_TRACE(id);
        CacheBin* bin = cache->addBin(id);
        bin->write("k", makeNode("x").get(), Config());
        bin->purge();
    }
    // The keep bin's record survives every purge, nothing named other appears beside the root, and
    // _dir still holds only the root.
    EXPECT_TRUE(fs::exists(root + "/keep/k.osgb"));
    EXPECT_FALSE(fs::exists(_dir + "other"));
    EXPECT_EQ(std::distance(fs::directory_iterator(_dir), fs::directory_iterator()), 1);
}

// Without a reader-writer for "osgb" a bin can neither store nor fetch records, and says so.
TEST_F(FileSystemCacheTest, BinWithoutAnOsgbReaderStoresNothing)
{
    osgDB::Registry* registry = osgDB::Registry::instance();
    // The ref_ptr keeps the reader-writer alive while it is out of the registry.
    osg::ref_ptr<osgDB::ReaderWriter> osgb = registry->getReaderWriterForExtension("osgb");
    ASSERT_TRUE(osgb.valid());
    osg::ref_ptr<Cache> cache = cacheAt(_dir + "root");
    ASSERT_TRUE(cache->addBin("with")->write("k", makeNode("n").get(), Config()));

    // The reader-writer is missing only while the bin is built, and it is back before the write,
    // so the bin settles on its reader-writer when it is constructed.
    registry->removeReaderWriter(osgb.get());
    CacheBin* bin = cache->addBin("without");
    registry->addReaderWriter(osgb.get());

    // Neither a record nor metadata file is written.
    EXPECT_FALSE(bin->write("k", makeNode("n").get(), metadataWith("m")));
    EXPECT_FALSE(fs::exists(_dir + "root/without/k.osgb"));
    EXPECT_FALSE(fs::exists(_dir + "root/without/k.meta"));
    // A valid record copied in from the other bin still cannot be read: the result is
    // RESULT_NO_READER rather than not found.
    fs::copy_file(_dir + "root/with/k.osgb", _dir + "root/without/k.osgb");
    EXPECT_EQ(bin->readObject("k", 0).code(), ReadResult::RESULT_NO_READER);
    // Exactly one failed-write line, for the single write attempted above.
    EXPECT_EQ(withPrefix(_earth->lines(), "[osgEarth]* [FileSystemCache] FAILED to write"),
              (std::vector<std::string>{"[osgEarth]* [FileSystemCache] FAILED to write \"k\" to cache bin without"}));
}

// The engine's cache folder (OSG_FILE_CACHE here) is where bins without an absolute path go.
TEST_F(FileSystemCacheTest, EngineCacheFolderHoldsBinsWithoutAnAbsolutePath)
{
    const std::string folder = _dir + "engine-cache";
    const char* old = std::getenv("OSG_FILE_CACHE");
    // The value is copied, because setenv may invalidate the pointer returned by getenv.
    const std::string oldValue = old ? old : "";
    ::setenv("OSG_FILE_CACHE", folder.c_str(), 1);
    {
        // The engine lives only inside this block, so it is gone before the environment is
        // restored.
        osgMainApp engine;
        engine.setCachePath(_dir);
    }
    if (old)
        ::setenv("OSG_FILE_CACHE", oldValue.c_str(), 1);
    else
        ::unsetenv("OSG_FILE_CACHE");

    // No path and no file cache set by the test, yet the default bin lands in the OSG_FILE_CACHE
    // folder, not in the folder given to setCachePath.
    osg::ref_ptr<Cache> cache = makeCache(FileSystemCacheOptions());
    ASSERT_TRUE(cache->getOrCreateDefaultBin()->write("k", makeNode("n").get(), Config()));
    EXPECT_TRUE(fs::is_regular_file(folder + "/__default/k.osgb"));
    EXPECT_EQ(withPrefix(_osg->lines, "cache path "), (std::vector<std::string>{"cache path " + folder}));
}
