/*
 * Checks osgEarth's notify output and a few IO types. A fixture swaps in a capturing handler and
 * then puts back the old handler and level, so the level tests see only their own lines. The other
 * tests cover ReadResult codes and contents, a StringObject written to an .osgb file and read
 * back, and a CachePolicy stored inside osgDB options and read back.
 */
#include <osgEarth/CachePolicy>
#include <osgEarth/IOTypes>
#include <osgEarth/Notify>

#include <gtest/gtest.h>

#include <osgDB/ReadFile>
#include <osgDB/WriteFile>

#include "support/EarthLog.h"
#include "support/TestEnv.h"

#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace osgEarth;

namespace {

// Installs a capturing handler and a level for one test, and puts the defaults back.
class NotifyTest : public ::testing::Test
{
protected:
    // Remembers the level and handler before installing the capture, so TearDown can put both
    // back.
    void SetUp() override
    {
        _oldLevel = osgEarth::getNotifyLevel();
        _oldHandler = getNotifyHandler();
        _capture = new skyvue::test::EarthLogCapture();
        setNotifyHandler(_capture.get());
    }
    void TearDown() override
    {
        setNotifyHandler(_oldHandler.get());
        osgEarth::setNotifyLevel(_oldLevel);
    }
    osg::ref_ptr<skyvue::test::EarthLogCapture> _capture;
    osg::NotifySeverity _oldLevel = osg::NOTICE;
    osg::ref_ptr<NotifyHandler> _oldHandler;
};

}  // namespace

TEST_F(NotifyTest, PrefixesByLevelAndOnlyLinesAtOrAboveTheLevel)
{
    EXPECT_EQ(_oldLevel, osg::NOTICE);  // the level unless the environment names another
    // At INFO, lines from FATAL through INFO pass and DEBUG is dropped. FATAL and WARN get the
    // "[osgEarth]*" prefix and the others get two spaces.
    osgEarth::setNotifyLevel(osg::INFO);
    OE_FATAL << "fatal" << std::endl;
    // Pieces streamed separately still come out as one line, joined at std::endl.
    OE_WARN << "[FileSystemCache] " << "Failed to locate cache bin at [" << "/x" << "]" << std::endl;
    OE_NOTICE << "notice " << 3 << std::endl;
    OE_INFO << "info" << std::endl;
    OE_DEBUG << "debug is below INFO" << std::endl;
    EXPECT_EQ(_capture->lines(), (std::vector<std::string>{
                                   "[osgEarth]* fatal",
                                   "[osgEarth]* [FileSystemCache] Failed to locate cache bin at [/x]",
                                   "[osgEarth]  notice 3",
                                   "[osgEarth]  info",
                               }));

    _capture->clear();
    osgEarth::setNotifyLevel(osg::WARN);
    OE_NOTICE << "hidden" << std::endl;
    OE_WARN << "shown" << std::endl;
    osgEarth::setNotifyLevel(osg::DEBUG_INFO);
    // Each std::endl ends its own line, so one statement gives two captured lines.
    OE_DEBUG << "two" << std::endl << "lines" << std::endl;
    EXPECT_EQ(_capture->lines(), (std::vector<std::string>{"[osgEarth]* shown", "[osgEarth]  two", "[osgEarth]  lines"}));
}

TEST_F(NotifyTest, LinesFromManyThreadsStayWhole)
{
    // 6 threads of 200 lines each must give exactly 6 × 200 = 1200 captured lines.
    const int threads = 6, perThread = 200;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([t] {
            for (int i = 0; i < perThread; ++i)
                OE_NOTICE << "[Tile] " << "thread " << t << " line " << i << std::endl;
        });
    for (std::thread& t : pool)
        t.join();
    ASSERT_EQ(_capture->lines().size(), static_cast<size_t>(threads * perThread));
    // A whole line starts with one prefix and has no second "[osgEarth]" after position 0; an
    // interleaved write would break one of these checks.
    for (const std::string& line : _capture->lines())
        EXPECT_TRUE(line.rfind("[osgEarth]  [Tile] thread ", 0) == 0 && line.find(" line ") != std::string::npos &&
                    line.find("[osgEarth]", 1) == std::string::npos)
            << line;
}

TEST(ReadResult, CodesAndObjects)
{
    // The numeric codes are checked as well as the names.
    EXPECT_EQ(static_cast<int>(ReadResult::RESULT_OK), 0);
    EXPECT_EQ(static_cast<int>(ReadResult::RESULT_NOT_FOUND), 2);
    EXPECT_EQ(ReadResult().code(), ReadResult::RESULT_NOT_FOUND);
    // A null object counts as a failure, not as an empty success.
    EXPECT_TRUE(ReadResult(static_cast<osg::Object*>(nullptr)).failed());

    Config meta;
    meta.add("etag", "1");
    // The metadata passed in comes back unchanged through metadata().
    ReadResult r(new StringObject("text"), meta);
    EXPECT_TRUE(r.succeeded());
    EXPECT_EQ(r.getString(), "text");
    EXPECT_EQ(r.metadata().value("etag"), "1");
    // getImage and releaseNode give null when the object is a string, while getObject still
    // returns it.
    EXPECT_EQ(r.getImage(), nullptr);
    EXPECT_EQ(r.releaseNode(), nullptr);  // not a node: nothing released
    EXPECT_NE(r.getObject(), nullptr);
}

TEST(StringObject, StoredInTheNativeBinaryFormatAndReadBack)
{
    // The file goes in a fresh temporary folder, so runs do not read each other's output.
    const std::string dir = skyvue::test::makeTempDir("osgearth_stringobject");
    osg::ref_ptr<StringObject> s = new StringObject("{\"a\": 1}");
    ASSERT_TRUE(osgDB::writeObjectFile(*s, dir + "s.osgb"));
    osg::ref_ptr<osg::Object> back = osgDB::readRefObjectFile(dir + "s.osgb");
    ASSERT_TRUE(back.valid());
    // The object read back must still be a StringObject, not just some osg::Object.
    StringObject* text = dynamic_cast<StringObject*>(back.get());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->getString(), "{\"a\": 1}");
}

TEST(CachePolicy, TravelsInsideOsgDbOptions)
{
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options();
    optional<CachePolicy> policy;
    // With no policy stored in the options, fromOptions returns false and leaves policy unset.
    EXPECT_FALSE(CachePolicy::fromOptions(options.get(), policy));
    EXPECT_FALSE(policy.isSet());

    CachePolicy::NO_CACHE.apply(options.get());
    ASSERT_TRUE(CachePolicy::fromOptions(options.get(), policy));
    EXPECT_TRUE(policy->isCacheDisabled());
    EXPECT_TRUE(policy.get() == CachePolicy::NO_CACHE);

    // Applying a second policy replaces the first, so the value read back is now cache-only.
    CachePolicy::CACHE_ONLY.apply(options.get());
    ASSERT_TRUE(CachePolicy::fromOptions(options.get(), policy));
    EXPECT_TRUE(policy->isCacheOnly());
    EXPECT_FALSE(CachePolicy::DEFAULT.isCacheDisabled());
}
