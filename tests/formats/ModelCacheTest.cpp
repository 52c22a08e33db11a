// Model reads through the registry's file cache: what is read from where, under which key,
// and what the cache folder holds afterwards.
#include "TextReaderWriter.h"
#include "support/TestEnv.h"
#include "util/ReadNodeFile.h"

#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/Registry>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <unistd.h>

// Damaged cache entries make osgDB's native reader leak (see lsan.supp); the suppression needs
// whole allocation stacks, which the fast unwinder cannot walk through OSG's libraries.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace fs = std::filesystem;
using GeovelaUtil::MyReadNodeFile;
using GeovelaUtil::ZipExtensionCase;
using skyvue::test::TextReaderWriter;

namespace {

// Reads the file as raw bytes. A missing file gives an empty string because the stream fails to
// open.
std::string readWhole(const std::string& fileName)
{
    std::ifstream in(fileName, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Returns the regular files below the folder, recursively, as generic relative paths; directories
// are left out. The directory iterator throws if the folder does not exist.
std::set<std::string> filesUnder(const std::string& folder)
{
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), folder).generic_string());
    return files;
}

// Adopting the node into a ref_ptr frees a returned node that no one else holds, once its name has
// been taken. A null node gives "<null>".
std::string nameOf(osg::Node* node)
{
    osg::ref_ptr<osg::Node> held = node;
    return held.valid() ? held->getName() : std::string("<null>");
}

// Test readers for the text extension and for "zip" (Debian's OSG has no zip reader), a fresh
// cache folder, and the registry options the engine installs.
class CachedModelRead : public ::testing::Test
{
protected:
    // The temporary folder is named after the test, with '/' replaced so the name stays one path
    // component. Paths below are formed by appending names straight onto dir.
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        dir = skyvue::test::makeTempDir(name);
        cacheDir = dir + "cache";
        registry->addReaderWriter(text.get());
        registry->addReaderWriter(zip.get());
        savedOptions = registry->getOptions();
        // The registry's options are saved and replaced. TearDown restores them, because the
        // registry is a process-wide singleton.
        registry->setOptions(new osgDB::Options("WriteImageHint=IncludeData"));
        // SetUp does not create the cache folder. WithoutFileCacheTheSourceIsReadEveryTime relies
        // on that folder appearing only when an entry is written.
        cache = new osgDB::FileCache(cacheDir);
        registry->setFileCache(cache.get());
    }

    // Undoes each SetUp change so the singleton's cache, options and readers do not carry over
    // into the next test.
    void TearDown() override
    {
        registry->setFileCache(nullptr);
        registry->setOptions(savedOptions.get());
        registry->removeReaderWriter(zip.get());
        registry->removeReaderWriter(text.get());
    }

    // Counts only reads of files under dir + "src". Entries live under dir + "cache/…", so reads
    // that come from the cache are not counted here.
    int sourceReads() const { return text->readsUnder(dir + "src") + zip->readsUnder(dir + "src"); }

    osgDB::Registry* registry = osgDB::Registry::instance();
    // The same class serves two extensions, one instance each; the second makes ".zip" paths
    // readable.
    osg::ref_ptr<TextReaderWriter> text = new TextReaderWriter("skyvuecount");
    osg::ref_ptr<TextReaderWriter> zip = new TextReaderWriter("zip");
    osg::ref_ptr<osgDB::Options> savedOptions;
    osg::ref_ptr<osgDB::FileCache> cache;
    std::string dir, cacheDir;
};

}  // namespace

// With Ignore, ".zip" in any letter case becomes ".osgb", for URLs too. With Exact, only
// lower-case ".zip" does. Only a final ".zip" extension counts, so "model.zip.ive" and a bare
// "zip" name keep their names.
TEST(ModelCacheKey, ZipModelsAreKeptAsOsgb)
{
    struct Case { const char* path; ZipExtensionCase zipCase; const char* key; };
    const Case cases[] = {
        {"dir/model.ZIP", ZipExtensionCase::Ignore, "dir/model.osgb"},
        {"dir/model.zip", ZipExtensionCase::Ignore, "dir/model.osgb"},
        {"dir/model.ZIP", ZipExtensionCase::Exact, "dir/model.ZIP"},
        {"dir/model.zip", ZipExtensionCase::Exact, "dir/model.osgb"},
        {"http://host/m.Zip", ZipExtensionCase::Ignore, "http://host/m.osgb"},
        {"dir/model.osgb", ZipExtensionCase::Ignore, "dir/model.osgb"},
        {"dir/model.zip.ive", ZipExtensionCase::Ignore, "dir/model.zip.ive"},
        {"dir/zip", ZipExtensionCase::Ignore, "dir/zip"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GeovelaUtil::modelCacheKey(c.path, c.zipCase), c.key) << c.path;
}

// The path is judged on its text alone. Doubled separators collapse, "." and ".." are resolved,
// and a backslash counts as a separator, so "a\..\.." climbs out. A path equal to the folder, or
// resolving to it, is not inside, and neither is a name that only shares a prefix such as
// "cache2". A relative folder never contains an absolute path, and the table expects false for a
// folder that starts with "..".
TEST(ModelCacheKey, PathInsideFolderIsDecidedLexically)
{
    struct Case { const char* folder; const char* path; bool inside; };
    const Case cases[] = {
        {"/c/cache", "/c/cache/a/m.osgb", true},
        {"/c/cache/", "/c/cache//abs/m.osgb", true},
        {"/c/cache", "/c/cache/a/../b/m.osgb", true},
        {"/c/./cache", "/c/cache/./m.osgb", true},
        {"cache", "cache/m.osgb", true},
        {"/c/cache", "/c/cache/../m.osgb", false},
        {"/c/cache", "/c/cache/a/../../m.osgb", false},
        {"/c/cache", "/c/cache/a\\..\\..\\m.osgb", false},
        {"/c/cache", "/c/cache2/m.osgb", false},
        {"/c/cache", "/c/cache", false},
        {"/c/cache", "/c/cache/a/..", false},
        {"cache", "/cache/m.osgb", false},
        {"../cache", "../cache/m.osgb", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GeovelaUtil::isPathInsideFolder(c.folder, c.path), c.inside) << c.folder << " | " << c.path;
}

// Each model is read twice. Only the first read reaches the source; the second comes from the
// entry, which ends in ".osgb" for zip models.
TEST_F(CachedModelRead, SourceIsReadOnceThenTheCache)
{
    struct Case { const char* file; const char* entry; };
    const Case cases[] = {
        {"a/m.skyvuecount", "a/m.skyvuecount"},
        {"b/model.ZIP", "b/model.osgb"},  // the zip reader's node comes back from the osgb entry
        {"c/model.zip", "c/model.osgb"},
    };
    int expectedReads = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string source = dir + "src/" + c.file;
        TextReaderWriter::writeModel(source, c.file);
        // sourceReads totals every case so far, so the expected count grows by one per case.
        ++expectedReads;
        EXPECT_EQ(nameOf(MyReadNodeFile(source)), c.file);
        EXPECT_EQ(nameOf(MyReadNodeFile(source)), c.file);
        EXPECT_EQ(sourceReads(), expectedReads);
        // Absolute model paths keep their folders below the cache folder.
        EXPECT_TRUE(osgDB::fileExists(cacheDir + "/" + dir + "src/" + c.entry));
    }
    // Nothing besides the three sources was written into the source folder.
    EXPECT_EQ(filesUnder(dir + "src").size(), 3u);
}

// With the file cache removed, all three reads reach the source and no cache folder is created.
TEST_F(CachedModelRead, WithoutFileCacheTheSourceIsReadEveryTime)
{
    registry->setFileCache(nullptr);
    const std::string source = dir + "src/m.skyvuecount";
    TextReaderWriter::writeModel(source, "plain");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(nameOf(MyReadNodeFile(source)), "plain");
    EXPECT_EQ(sourceReads(), 3);
    EXPECT_FALSE(osgDB::fileExists(cacheDir));
}

TEST_F(CachedModelRead, MissingModelGivesNullAndCachesNothing)
{
    EXPECT_EQ(MyReadNodeFile(dir + "src/absent.skyvuecount"), nullptr);
    EXPECT_EQ(MyReadNodeFile(dir + "src/absent.zip"), nullptr);
    // The existence check comes first because filesUnder throws on a missing folder.
    EXPECT_TRUE(!osgDB::fileExists(cacheDir) || filesUnder(cacheDir).empty());
}

// Keys whose cache entry would lie outside the cache folder: the model is read, never cached,
// and nothing is written anywhere (left alone, the first two would overwrite their own source).
TEST_F(CachedModelRead, KeysLeavingTheCacheFolderAreReadButNotCached)
{
    const std::string source = dir + "src/m.skyvuecount";
    TextReaderWriter::writeModel(source, "model");
    ASSERT_TRUE(osgDB::makeDirectory(dir + "work"));
    std::string climbToRoot;
    // Forty "../" steps reach the root from any realistic depth. Prefixing them to dir without its
    // leading '/' still names the same source file, while the key textually climbs out of the
    // cache folder.
    for (int i = 0; i < 40; ++i) climbToRoot += "../";

    struct Case { std::string path; std::string name; };
    // The relative case resolves against the working directory dir/work set below. The URL case
    // never touches disk: the reader names the group after the URL.
    const Case cases[] = {
        {"../src/m.skyvuecount", "model"},  // relative, read from dir/work
        {"/" + climbToRoot + dir.substr(1) + "src/m.skyvuecount", "model"},
        {"http://127.0.0.1:9/../../escape/m.skyvuecount", "http://127.0.0.1:9/../../escape/m.skyvuecount"},
    };
    // dir.substr(1) above is only correct when dir is absolute.
    ASSERT_EQ(dir[0], '/');
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir((dir + "work").c_str()), 0);
    int expectedReads = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_TRUE(GeovelaUtil::safeCacheFileName(*cache, c.path).empty());
        EXPECT_EQ(nameOf(MyReadNodeFile(c.path)), c.name);
        EXPECT_EQ(nameOf(MyReadNodeFile(c.path)), c.name);
        // Neither read is cached, so each case adds two reads. readsUnder("") counts them all,
        // including relative and URL names that do not start with dir.
        expectedReads += 2;
        EXPECT_EQ(text->readsUnder(""), expectedReads);
    }
    ASSERT_EQ(::chdir(previous), 0);
    // Only the source is left under dir, so no entry was written anywhere, dir/work included, and
    // the source still holds its original text.
    EXPECT_EQ(filesUnder(dir), std::set<std::string>{"src/m.skyvuecount"});
    EXPECT_EQ(readWhole(source), "model;\n");
}

// A damaged entry falls back to the source and is written again, so the next read uses it.
TEST_F(CachedModelRead, UnreadableEntryFallsBackToTheSourceAndIsRewritten)
{
    struct Case { const char* name; void (*damage)(const std::string& entry); };
    const Case cases[] = {
        {"truncated", [](const std::string& e) { fs::resize_file(e, fs::file_size(e) / 2); }},
        {"empty", [](const std::string& e) { fs::resize_file(e, 0); }},
        {"garbage", [](const std::string& e) { std::ofstream(e, std::ios::binary) << "not a model at all"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = dir + "src/" + c.name + ".zip";
        // The entry lies under the cache folder at the absolute source path, with ".osgb" because
        // the source is a zip model.
        const std::string entry = cacheDir + "/" + dir + "src/" + c.name + ".osgb";
        TextReaderWriter::writeModel(source, c.name);
        // before is taken per case because sourceReads keeps counting across cases.
        const int before = sourceReads();

        EXPECT_EQ(nameOf(MyReadNodeFile(source)), c.name);
        const std::string good = readWhole(entry);
        ASSERT_FALSE(good.empty());
        c.damage(entry);

        // The damaged entry cannot be read, so this read reaches the source, making two source
        // reads in the case. The entry is then rewritten byte for byte as the good one.
        EXPECT_EQ(nameOf(MyReadNodeFile(source)), c.name);
        EXPECT_EQ(sourceReads(), before + 2);
        EXPECT_EQ(readWhole(entry), good);
        // The repaired entry serves this read, so the source count stays at before + 2.
        EXPECT_EQ(nameOf(MyReadNodeFile(source)), c.name);
        EXPECT_EQ(sourceReads(), before + 2);
    }
}

// A write that breaks off, or a process that dies while writing, never leaves a partial file
// under the entry's name: the entry is absent or still the previous, complete one.
TEST_F(CachedModelRead, BrokenWritesNeverLeaveAPartialEntry)
{
    using Mode = TextReaderWriter::WriteMode;
    // FailHalfWay makes the writer return an error after half the text. CrashHalfWay ends the
    // process with code 3 at the same point. Each mode is tried with and without an existing
    // entry.
    struct Case { Mode mode; bool previousEntry; };
    const Case cases[] = {
        {Mode::FailHalfWay, false}, {Mode::FailHalfWay, true},
        {Mode::CrashHalfWay, false}, {Mode::CrashHalfWay, true},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(index);
        // Each case gets its own folder, so one case's entry or leftovers cannot affect another.
        const std::string key = dir + "src/" + std::to_string(index++) + "/m.skyvuecount";
        const std::string entry = cache->createCacheFileName(key);
        osg::ref_ptr<osg::Group> node = new osg::Group;
        node->setName("a name long enough to be cut in half");
        if (c.previousEntry) {
            text->setWriteMode(Mode::Complete);
            // A complete write must succeed here to set up the previous entry.
            ASSERT_TRUE(GeovelaUtil::writeNodeToFileCache(*cache, *node, key, nullptr));
        }
        const std::string before = c.previousEntry ? readWhole(entry) : std::string();

        // A different name makes the new content differ from the previous entry.
        node->setName("another name, also long enough to be cut");
        text->setWriteMode(c.mode);
        if (c.mode == Mode::CrashHalfWay) {
            // The write runs in a death-test child process, which must exit with code 3. The
            // checks that follow then inspect what that process left on disk.
            EXPECT_EXIT(GeovelaUtil::writeNodeToFileCache(*cache, *node, key, nullptr),
                        ::testing::ExitedWithCode(3), "");
        } else {
            EXPECT_FALSE(GeovelaUtil::writeNodeToFileCache(*cache, *node, key, nullptr));
            // After the failed write, the entry's folder holds only the previous entry, or nothing
            // at all: no leftover partial file.
            EXPECT_EQ(filesUnder(osgDB::getFilePath(entry)).size(), c.previousEntry ? 1u : 0u);
        }
        EXPECT_EQ(osgDB::fileExists(entry), c.previousEntry);
        if (c.previousEntry) {
            EXPECT_EQ(readWhole(entry), before);
        }
    }
}
