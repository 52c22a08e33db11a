#include <osgEarth/Registry>
#include <osgEarth/ThreadingUtils>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace osgEarth;
using namespace std::chrono_literals;

namespace {

// Waits until the flag is set (bounded, so a broken lock fails instead of hanging).
bool waitFor(const std::atomic<bool>& flag)
{
    for (int i = 0; i < 500 && !flag; ++i)
        std::this_thread::sleep_for(10ms);
    return flag;
}

}  // namespace

TEST(ReadWriteMutex, ReadersShareButAWaitingWriterGoesBeforeLaterReaders)
{
    Threading::ReadWriteMutex lock;
    std::mutex orderMutex;
    std::vector<std::string> order;
    auto record = [&](const std::string& who) {
        std::lock_guard<std::mutex> g(orderMutex);
        order.push_back(who);
    };

    lock.readLock();  // the first reader, held by this thread

    std::atomic<bool> secondReaderIn{false};
    std::thread sharing([&] {
        Threading::ScopedReadLock r(lock);  // no writer waits yet: readers share
        secondReaderIn = true;
    });
    ASSERT_TRUE(waitFor(secondReaderIn));
    sharing.join();

    std::atomic<bool> writerCalling{false}, writerIn{false};
    std::thread writer([&] {
        writerCalling = true;
        Threading::ScopedWriteLock w(lock);
        writerIn = true;
        record("writer");
        std::this_thread::sleep_for(50ms);
    });
    ASSERT_TRUE(waitFor(writerCalling));
    std::this_thread::sleep_for(200ms);  // let it block on the reader inside
    EXPECT_FALSE(writerIn);

    std::atomic<bool> lateReaderIn{false};
    std::thread lateReader([&] {
        Threading::ScopedReadLock r(lock);
        lateReaderIn = true;
        record("late reader");
    });
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(lateReaderIn);  // held back by the waiting writer

    lock.readUnlock();
    writer.join();
    lateReader.join();
    EXPECT_EQ(order, (std::vector<std::string>{"writer", "late reader"}));
}

TEST(ReadWriteMutex, WritersExcludeEachOtherAndReaders)
{
    Threading::ReadWriteMutex lock;
    int shared = 0;
    std::atomic<bool> torn{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i)
            {
                {
                    Threading::ScopedWriteLock w(lock);
                    ++shared;
                    ++shared;
                }
                Threading::ScopedReadLock r(lock);
                if (shared % 2 != 0)
                    torn = true;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(shared, 4 * 2000 * 2);
    EXPECT_FALSE(torn);
}

// Two writers take turns, each waiting for the lock while the other holds it, so a writer is
// waiting at every release. A reader that queued behind the first writer still gets in within a
// few turns, and reads both halves of what the writers wrote as one.
TEST(ReadWriteMutex, AReaderQueuedBehindAlternatingWritersGetsInWithinAFewTurns)
{
    Threading::ReadWriteMutex lock;
    int first = 0, second = 0;       // written together under the write lock
    int turns = 0;                   // write turns so far, under the write lock
    std::atomic<bool> stop{false};
    std::atomic<bool> wants[2] = {{false}, {false}};
    std::atomic<bool> readerWaiting{false};
    std::atomic<int> writersStarted{0};
    const int maxTurns = 200;

    // Holds the lock for a turn once the other writer (and, at the first turn, the reader) has
    // come to the lock, so that someone is always queued when it lets go.
    auto writer = [&](int self) {
        ++writersStarted;
        while (!stop) {
            wants[self] = true;
            Threading::ScopedWriteLock w(lock);
            wants[self] = false;
            if (turns >= maxTurns) {
                stop = true;
                break;
            }
            ++turns;
            first = turns;
            for (int i = 0; i < 500 && !stop && !wants[1 - self]; ++i)
                std::this_thread::sleep_for(1ms);
            std::this_thread::sleep_for(2ms);
            second = turns;
        }
    };

    int readerTurn = -1;
    bool torn = false;
    lock.writeLock();  // writer A's first turn is this thread's
    ++turns;
    first = turns;
    std::thread a([&] { writer(0); });
    std::thread b([&] { writer(1); });
    std::thread reader([&] {
        readerWaiting = true;
        Threading::ScopedReadLock r(lock);
        readerTurn = turns;
        torn = first != second;
        stop = true;
    });
    ASSERT_TRUE(waitFor(readerWaiting));
    for (int i = 0; i < 500 && !(wants[0] && wants[1]); ++i)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(2ms);
    second = turns;
    lock.writeUnlock();

    reader.join();
    stop = true;
    a.join();
    b.join();
    EXPECT_GE(readerTurn, 1);
    EXPECT_LE(readerTurn, 3) << "the reader waited " << readerTurn << " write turns";
    EXPECT_FALSE(torn);
}

TEST(Registry, UidsAreUniqueAcrossThreads)
{
    const int threadCount = 8, perThread = 2000;
    std::vector<std::vector<UID>> got(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
                got[t].push_back(Registry::instance()->createUID());
        });
    for (std::thread& t : threads)
        t.join();
    std::set<UID> all;
    for (const auto& v : got)
        all.insert(v.begin(), v.end());
    EXPECT_EQ(all.size(), static_cast<size_t>(threadCount * perThread));
}

TEST(Registry, ClonedOptionsAreIndependentCopies)
{
    osg::ref_ptr<osgDB::Options> base = new osgDB::Options("Compressor=zlib");
    base->setPluginStringData("k", "v");
    osg::ref_ptr<osgDB::Options> copy = Registry::instance()->cloneOrCreateOptions(base.get());
    ASSERT_NE(copy.get(), base.get());
    EXPECT_EQ(copy->getOptionString(), "Compressor=zlib");
    EXPECT_EQ(copy->getPluginStringData("k"), "v");
    copy->setPluginStringData("k", "changed");
    EXPECT_EQ(base->getPluginStringData("k"), "v");

    osg::ref_ptr<osgDB::Options> fresh = Registry::instance()->cloneOrCreateOptions(nullptr);
    ASSERT_TRUE(fresh.valid());
    EXPECT_NE(fresh.get(), Registry::instance()->getDefaultOptions());
}
