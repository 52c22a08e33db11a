// A cell-paged model in the engine with OSG's own database pager: cells load around the eye,
// are drawn, are read once while loaded, and go when the eye has left them.
#include "engine/RoomKeeper.h"
#include "engine/osgMainApp.h"
#include "support/ModelFixtures.h"
#include "support/RenderWindow.h"
#include "support/TestEnv.h"
#include "support/TestTime.h"

#include <gtest/gtest.h>

#include <osg/StateSet>
#include <osgDB/FileNameUtils>
#include <osgDB/Registry>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using namespace skyvue::test;

namespace {

const osg::Vec4 kClearColour(0.788f, 0.855f, 0.96f, 1.f);
const osg::Vec4 kCellColour(0.9f, 0.1f, 0.1f, 1.f);

// Counts the reads of every file that passes through the registry; reads of the files named
// slow take a while, so their requests are still on their way when other cells arrive.
class CountingReads : public osgDB::ReadFileCallback {
public:
    osgDB::ReaderWriter::ReadResult readNode(const std::string& file, const osgDB::Options* options) override
    {
        const std::string name = osgDB::getSimpleFileName(file);
        {
            std::lock_guard<std::mutex> lock(_mutex);
            ++_reads[name];
        }
        if (slow.count(name))
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        return osgDB::ReadFileCallback::readNode(file, options);
    }
    std::set<std::string> slow;   // set before the first read
    int reads(const std::string& file) const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto it = _reads.find(file);
        return it == _reads.end() ? 0 : it->second;
    }

private:
    mutable std::mutex _mutex;
    std::map<std::string, int> _reads;
};

class EnginePaging : public testing::Test {
protected:
    static constexpr int kWidth = 160, kHeight = 120;

    void SetUp() override
    {
        _reads = new CountingReads;
        osgDB::Registry::instance()->setReadFileCallback(_reads.get());
        ASSERT_TRUE(window.valid());
        ASSERT_TRUE(engine.initViewer(window.xid(), kWidth, kHeight));
        capture = FrameCapture::attach(engine.viewer);
    }
    void TearDown() override { osgDB::Registry::instance()->setReadFileCallback(nullptr); }

    // A row of 9 cells of size 10 along x, each with a red box at its centre.
    std::string writeRow()
    {
        const std::string dir = makeTempDir("engine-paging");
        PagedModel model = makeCellGrid(10.f, 9, 1, 1);
        for (Cell& cell : model.cells)
            cell.elements.front().color = kCellColour;
        // The cells around the origin take file slots 0 to 2, the eye's own in the middle: the
        // pager files merged cells by child index, so the first arrival lands on a slot whose
        // cell may still be on its way.
        std::stable_partition(model.cells.begin(), model.cells.end(),
                              [](const Cell& c) { return c.x >= -1 && c.x <= 1; });
        osg::ref_ptr<osg::PagedLOD> root = writeCellPagedModel(dir, model);
        root->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF | osg::StateAttribute::OVERRIDE);
        const std::string path = dir + "row.osgb";
        return writeNode(*root, path) ? path : std::string();
    }

    void lookFrom(float x)
    {
        engine.setHomePostion(osg::Vec3d(x, -4, 0), osg::Vec3d(x, 0, 0), osg::Vec3d(0, 0, 1));
        engine.home();
    }

    RoomKeeper* keeper() { return dynamic_cast<RoomKeeper*>(engine.model()); }

    std::set<std::string> loadedCells()
    {
        std::set<std::string> names;
        for (const auto& cell : keeper()->loadedCells())
            names.insert(cell->getName());
        return names;
    }

    // Runs frames until done() holds (true) or the time (times the build's test time factor) is
    // up (false); checks after every frame that no cell stands twice among the keeper's children.
    template <typename Done>
    bool framesUntil(Done done, double seconds, int minFrames = 0)
    {
        const auto start = std::chrono::steady_clock::now();
        for (int frame = 0;; ++frame) {
            engine.executor().runPending();
            engine.viewer.frame();
            std::set<std::string> names;
            for (unsigned int i = 0; i < keeper()->getNumChildren(); ++i)
                EXPECT_TRUE(names.insert(keeper()->getChild(i)->getName()).second)
                    << keeper()->getChild(i)->getName() << " twice";
            if (frame >= minFrames && done())
                return true;
            if (std::chrono::steady_clock::now() - start > skyvue::test::scaledLimit(std::chrono::duration<double>(seconds)))
                return false;
        }
    }

    RenderWindow window{kWidth, kHeight};
    osgMainApp engine;
    osg::ref_ptr<FrameCapture> capture;
    osg::ref_ptr<CountingReads> _reads;
};

}  // namespace

TEST_F(EnginePaging, CellsLoadAroundTheEyeAndExpireWhenItLeaves)
{
    std::string path = writeRow();
    ASSERT_FALSE(path.empty());
    ASSERT_FALSE(engine.loadfile(path).empty());
    ASSERT_NE(keeper(), nullptr);
    _reads->slow = {"L00-1X+0Y+0Z.osgb", "L00+1X+0Y+0Z.osgb"};
    lookFrom(0.f);

    const std::set<std::string> nearOrigin{"L00-1X+0Y+0Z", "L00+0X+0Y+0Z", "L00+1X+0Y+0Z"};
    ASSERT_TRUE(framesUntil([&] { return loadedCells() == nearOrigin; }, 20.0)) << "cells around the origin load";
    // Loaded cells are drawn: the box of the eye's own cell fills the view's centre.
    ASSERT_TRUE(framesUntil([&] { return isNear(capture->pixel(kWidth / 2, kHeight / 2), kCellColour, 12); }, 5.0));

    // Staying put keeps them, and no loaded cell is read again.
    framesUntil([] { return false; }, 0.5);
    EXPECT_EQ(loadedCells(), nearOrigin);
    for (const char* cell : {"L00-1X+0Y+0Z.osgb", "L00+0X+0Y+0Z.osgb", "L00+1X+0Y+0Z.osgb"})
        EXPECT_EQ(_reads->reads(cell), 1) << cell;
    EXPECT_EQ(_reads->reads("L00+3X+0Y+0Z.osgb"), 0);

    // Off to x = 40 (cell 4 of -4..4): the cells there load; the ones at the origin expire after
    // 3 s and 180 frames without being drawn.
    lookFrom(40.f);
    const std::set<std::string> nearForty{"L00+3X+0Y+0Z", "L00+4X+0Y+0Z"};
    ASSERT_TRUE(framesUntil([&] { return loadedCells() == nearForty; }, 30.0, 181))
        << "still loaded: " << loadedCells().size();
    EXPECT_EQ(keeper()->getNumChildren(), 2u);
    EXPECT_EQ(keeper()->getNumFileNames(), 9u);
    EXPECT_TRUE(isNear(capture->pixel(kWidth / 2, kHeight / 2), kCellColour, 12));

    // Back at the origin, the expired cells are read again.
    lookFrom(0.f);
    ASSERT_TRUE(framesUntil([&] { return loadedCells().count("L00+0X+0Y+0Z") == 1; }, 20.0));
    EXPECT_EQ(_reads->reads("L00+0X+0Y+0Z.osgb"), 2);
}

// The demo's model: from its home view the building shows (the coarse level), and walking up
// to it pages in the fine cells.
TEST_F(EnginePaging, SampleBuildingShowsFromItsHomeViewAndPagesInNearby)
{
    std::string path = writeSampleBuilding(makeTempDir("engine-building"));
    ASSERT_FALSE(path.empty());
    ASSERT_FALSE(engine.loadfile(path).empty());
    ASSERT_NE(keeper(), nullptr);
    const int centre = kWidth / 2, middle = kHeight / 2;
    EXPECT_TRUE(framesUntil([&] { return !isNear(capture->pixel(centre, middle), kClearColour, 3); }, 20.0))
        << "building at the centre of the home view";
    EXPECT_EQ(loadedCells(), std::set<std::string>{"L01+0X+0Y+0Z"});

    engine.setHomePostion(osg::Vec3d(-6, -20, 6), osg::Vec3d(0, 0, 5), osg::Vec3d(0, 0, 1));
    engine.home();
    EXPECT_TRUE(framesUntil([&] { return loadedCells().count("L00+0X+0Y+0Z") == 1; }, 20.0));
}
