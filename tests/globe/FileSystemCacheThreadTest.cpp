#include "engine/BimRegistration.h"
#include "globe_drivers/cache_filesystem/FileSystemCacheOptions.h"

#include <osgEarth/CacheDriver>
#include <osgEarth/Notify>

#include <gtest/gtest.h>

#include <osg/Group>

#include "support/TestEnv.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace osgEarth;
using osgEarth::Drivers::FileSystemCacheOptions;

namespace {

// A record whose content can be checked whole: a group named "key version" with version + 1
// children, and metadata naming the same version.
osg::ref_ptr<osg::Node> makeRecord(const std::string& key, int version)
{
    osg::ref_ptr<osg::Group> group = new osg::Group;
    group->setName(key + " " + std::to_string(version));
    for (int i = 0; i <= version; ++i)
        group->addChild(new osg::Group);
    return group;
}

Config versionOf(int version)
{
    Config conf;
    conf.add("version", std::to_string(version));
    return conf;
}

// The version a record read back holds, or -1 when it is not whole.
int wholeVersion(const ReadResult& r, const std::string& key)
{
    const osg::Group* group = r.getNode() ? r.getNode()->asGroup() : nullptr;
    if (!group || group->getName().rfind(key + " ", 0) != 0)
        return -1;
    const int version = std::stoi(group->getName().substr(key.size() + 1));
    return static_cast<int>(group->getNumChildren()) == version + 1 ? version : -1;
}

osg::ref_ptr<Cache> cacheAt(const std::string& path)
{
    FileSystemCacheOptions options;
    options.path() = path;
    return CacheFactory::create(options);
}

class QuietLog : public NotifyHandler
{
public:
    void notify(osg::NotifySeverity, const std::string&) override {}
};

}  // namespace

// Writers rewrite records while readers read them, through one bin and through a second cache
// on the same folder (as a second map or process would). Once written, a record is always
// found and always whole; within one bin its metadata belongs to the version read.
TEST(FileSystemCacheThreads, ReadersNeverSeeAHalfWrittenRecord)
{
    // Loading the engine library registered the driver.
    ASSERT_FALSE(bimRegistrations().empty());
    osg::ref_ptr<NotifyHandler> oldHandler = getNotifyHandler();
    setNotifyHandler(new QuietLog);

    const std::string root = skyvue::test::makeTempDir("fscache-threads");
    osg::ref_ptr<Cache> cache = cacheAt(root);
    osg::ref_ptr<Cache> other = cacheAt(root);
    ASSERT_TRUE(cache.valid() && other.valid());
    CacheBin* bin = cache->addBin("shared");
    CacheBin* otherBin = other->addBin("shared");

    const std::vector<std::string> keys = {"0/0/0", "1/0/0", "1/1/0", "2/3/1"};
    for (const std::string& key : keys)
        ASSERT_TRUE(bin->write(key, makeRecord(key, 0).get(), versionOf(0)));

    std::atomic<bool> stop{false};
    std::atomic<int> faults{0};
    std::atomic<int> reads{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w)
        threads.emplace_back([&, w] {
            for (int version = 1; version <= 40; ++version)
                for (const std::string& key : keys)
                    if (!bin->write(key, makeRecord(key, version * 2 + w).get(), versionOf(version * 2 + w)))
                        ++faults;
        });
    for (CacheBin* reader : {bin, bin, otherBin, otherBin})
        threads.emplace_back([&, reader] {
            while (!stop)
                for (const std::string& key : keys)
                {
                    const ReadResult r = reader->readObject(key, 0);
                    const int version = wholeVersion(r, key);
                    if (version < 0 || reader->getRecordStatus(key, 0) != CacheBin::STATUS_OK)
                        ++faults;
                    else if (reader == bin && r.metadata().value("version") != std::to_string(version))
                        ++faults;
                    ++reads;
                }
        });
    // The bin map and the default bin under concurrent first requests.
    std::vector<CacheBin*> added(4), defaults(4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            added[t] = cache->addBin("fresh");
            defaults[t] = cache->getOrCreateDefaultBin();
            added[t]->writeMetadata(versionOf(t));
            added[t]->readMetadata();
        });

    for (std::size_t i = 0; i < 2; ++i)
        threads[i].join();
    stop = true;
    for (std::size_t i = 2; i < threads.size(); ++i)
        threads[i].join();
    setNotifyHandler(oldHandler.get());

    EXPECT_EQ(faults, 0);
    EXPECT_GT(reads, 0);
    for (int t = 1; t < 4; ++t)
    {
        EXPECT_EQ(added[t], added[0]);
        EXPECT_EQ(defaults[t], defaults[0]);
    }
    EXPECT_FALSE(added[0]->readMetadata().value("version").empty());
}
