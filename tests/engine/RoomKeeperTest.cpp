// Cell paging without a pager: a recording request handler stands in for it, a probe visitor
// for the cull traversal.
#include "engine/RoomKeeper.h"
#include "support/ModelFixtures.h"

#include <gtest/gtest.h>

#include <osg/ValueObject>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>

using namespace skyvue::test;

namespace {

// Quiet NaN, used both as a cell size and as an eye coordinate that the keeper must refuse.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Stands in for the pager: it records each requested file with the priority it was asked for. A
// repeated request overwrites the stored priority, while calls counts every request, repeats
// included.
struct RecordingHandler : osg::NodeVisitor::DatabaseRequestHandler {
    std::map<std::string, float> requests;   // requested name -> priority
    int calls = 0;
    void requestNodeFile(const std::string& fileName, osg::NodePath& nodePath, float priority,
                         const osg::FrameStamp*, osg::ref_ptr<osg::Referenced>&, const osg::Referenced*) override
    {
        ++calls;
        requests[fileName] = priority;
    }
};

// Stands where the test says, records the geodes it reaches, asks the recording handler.
class Probe : public osg::NodeVisitor {
public:
    // The visitor reports itself as a cull visitor, so the keeper treats it like a cull traversal.
    // Its frame stamp supplies the frame number and reference time that the keeper stores for
    // expiry.
    explicit Probe(const osg::Vec3& eye, unsigned int frame = 1, double time = 0.0,
                   TraversalMode mode = TRAVERSE_ACTIVE_CHILDREN)
        : osg::NodeVisitor(CULL_VISITOR, mode), _eye(eye)
    {
        osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
        stamp->setFrameNumber(frame);
        stamp->setReferenceTime(time);
        setFrameStamp(stamp.get());
        setDatabaseRequestHandler(handler.get());
    }
    osg::Vec3 getEyePoint() const override { return _eye; }
    // The distance is plain Euclidean from the fixed eye; the second argument is ignored.
    float getDistanceToViewPoint(const osg::Vec3& pos, bool) const override { return (pos - _eye).length(); }
    // A geode that is reached counts as drawn; its name is recorded and it is not traversed
    // further.
    void apply(osg::Geode& geode) override { drawn.push_back(geode.getName()); }

    // Each probe has its own handler, so requests from one traversal never mix with those from
    // another.
    osg::ref_ptr<RecordingHandler> handler = new RecordingHandler;
    std::vector<std::string> drawn;

private:
    osg::Vec3 _eye;
};

osg::ref_ptr<osg::PagedLOD> pagedRoot(const std::string& ranges, const std::vector<std::string>& files)
{
    osg::ref_ptr<osg::PagedLOD> root = new osg::PagedLOD;
    root->setDatabasePath("/cells/");
    root->setUserValue("ranges", ranges);
    for (unsigned int i = 0; i < files.size(); ++i) {
        root->setFileName(i, files[i]);
        root->setRange(i, 0.f, 1e30f);
    }
    root->setCenterMode(osg::LOD::USER_DEFINED_CENTER);
    root->setRadius(1000.f);
    return root;
}

// Produces (2·half+1)³ names, with x varying slowest and z fastest. For example, half = 2 gives
// the 125 cells from -2 to 2 on each axis.
std::vector<std::string> gridFiles(int level, int half)
{
    std::vector<std::string> files;
    for (int x = -half; x <= half; ++x)
        for (int y = -half; y <= half; ++y)
            for (int z = -half; z <= half; ++z)
                files.push_back(cellName(level, x, y, z) + ".osgb");
    return files;
}

// A cell root as the pager would merge it: an LOD named after its cell with one range.
osg::ref_ptr<osg::LOD> loadedCell(const std::string& name, const std::string& centres,
                                  std::vector<std::pair<float, float>> ranges = {{0.f, 1e30f}})
{
    // The centre list is stored as raw text, so a test can hand in a malformed list.
    osg::ref_ptr<osg::LOD> lod = new osg::LOD;
    lod->setName(name);
    for (size_t i = 0; i < ranges.size(); ++i)
        lod->addChild(makeElementGeode({name + " box " + std::to_string(i), osg::Vec3()}), ranges[i].first,
                      ranges[i].second);
    lod->setUserValue("CenterList", centres);
    return lod;
}

}  // namespace

// Only entries that end in ';' count: "10;20" gives just 10. Text with no separator at all is
// accepted and gives nothing, while a non-number before a ';' or an empty entry makes parsing
// fail.
TEST(CellPagingText, RangesAndCentreLists)
{
    const struct {
        std::string text;
        bool ok;
        std::vector<float> values;
    } ranges[] = {
        {"10;20;", true, {10.f, 20.f}},
        {"10;20", true, {10.f}},
        {"", true, {}},
        {"no separator", true, {}},
        {"2.5;", true, {2.5f}},
        {"abc;", false, {}},
        {"10;x;", false, {}},
        {"10;;", false, {}},
    };
    for (const auto& c : ranges) {
        SCOPED_TRACE(c.text);
        // The output starts with a stray 99, so the test also shows that parsing replaces the
        // vector, both on success and on failure.
        std::vector<float> values{99.f};
        EXPECT_EQ(parseRanges(c.text, values), c.ok);
        EXPECT_EQ(values, c.values);
    }

    // Centres are "x,y,z;" triples. A triple with fewer than three numbers, or with a non-number
    // in it, fails, and the output is then expected to be empty.
    const struct {
        std::string text;
        bool ok;
        size_t count;
    } centres[] = {
        {"1,2,3;4,5,6;", true, 2},
        {"1,2,3;4,5,6", true, 1},
        {"", true, 0},
        {"1,2;", false, 0},
        {"1,2,3;a,b,c;", false, 0},
    };
    for (const auto& c : centres) {
        SCOPED_TRACE(c.text);
        std::vector<osg::Vec3f> values;
        EXPECT_EQ(parseCenterList(c.text, values), c.ok);
        EXPECT_EQ(values.size(), c.count);
    }
    std::vector<osg::Vec3f> values;
    ASSERT_TRUE(parseCenterList("1,-2,3.5;", values));
    EXPECT_EQ(values[0], osg::Vec3f(1, -2, 3.5f));
}

TEST(CellPagingText, CellNames)
{
    // Levels are two digits with zero padding, and each index carries its sign, so 0 is written
    // "+0".
    EXPECT_EQ(cellName(3, 1, -2, 0), "L03+1X-2Y+0Z");
    EXPECT_EQ(cellName(0, 0, 0, 0), "L00+0X+0Y+0Z");
    EXPECT_EQ(cellName(11, -10, 100, -3), "L11-10X+100Y-3Z");
    EXPECT_EQ(cellLevelOf("L03+1X-2Y+0Z"), 3);
    EXPECT_EQ(cellLevelOf("L12+0X+0Y+0Z"), 12);
}

// A name is accepted only if cellName would write exactly that text back; any other spelling of
// the same numbers is refused.
TEST(CellPagingText, CellNamesReadBackOnlyAsWritten)
{
    const struct {
        const char* name;
        bool cell;
        CellKey key;
    } cases[] = {
        {"L03+1X-2Y+0Z", true, {3, 1, -2, 0}},
        {"L11-10X+100Y-3Z", true, {11, -10, 100, -3}},
        {"L99+2147483647X-2147483648Y+0Z", true, {99, 2147483647, -2147483648, 0}},
        {"L3+1X-2Y+0Z", false, {}},          // one-digit level
        {"L003+1X-2Y+0Z", false, {}},        // three-digit level
        {"L03+01X-2Y+0Z", false, {}},        // leading zero
        {"L03-0X+0Y+0Z", false, {}},         // "%+d" writes +0
        {"L031X-2Y+0Z", false, {}},          // no sign
        {"L03+1X-2Y+0", false, {}},          // no Z
        {"L03+1X-2Y+0Z_old", false, {}},     // more after the name
        {"L03+2147483648X+0Y+0Z", false, {}},  // not an int
        {"", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CellKey key;
        ASSERT_EQ(parseCellName(c.name, key), c.cell);
        if (c.cell) {
            // After the fields are compared, reformatting them must give back the input, which
            // proves the round trip.
            EXPECT_EQ(std::tie(key.level, key.x, key.y, key.z), std::tie(c.key.level, c.key.x, c.key.y, c.key.z));
            EXPECT_EQ(cellName(key.level, key.x, key.y, key.z), c.name);
        }
    }
}

// The index is keyed by a file's name part with directory and extension removed, and it takes both
// '/' and '\\' as separators. Slot 2 wins for +0X because the backup file's name part is not a
// cell name, and the .ive file at slot 3 comes after it.
TEST(CellPagingIndex, NamesAreLookedUpInTheIndexNotSearchedForInFileNames)
{
    osg::ref_ptr<RoomKeeper> keeper = makeRoomKeeper(pagedRoot("10;", {
        "old/L00+0X+0Y+0Z_backup.osgb",  // holds the name, but its name part is another
        "L00+1X+0Y+0Z.osgb",
        "cells\\L00+0X+0Y+0Z.osgb",
        "L00+0X+0Y+0Z.ive",             // a second file of the same cell: the first one counts
        "readme.txt",
    }).get());
    ASSERT_TRUE(keeper);
    // Only L00+0X and L00+1X are cells here; the backup file and readme.txt are not.
    EXPECT_EQ(keeper->numCells(), 2u);
    const struct {
        const char* name;
        int file;
    } cases[] = {
        {"L00+0X+0Y+0Z", 2},
        {"L00+1X+0Y+0Z", 1},
        {"L00+2X+0Y+0Z", -1},
        // Parts of file names, which a search through the names would find.
        {"L00+0X+0Y+0Z_backup", -1},
        {"+0Y+0Z", -1},
        {"readme", -1},
        {"old", -1},
        {"", -1},
    };
    // Lookups are exact matches against the index, so fragments of file names and the empty string
    // give -1.
    for (const auto& c : cases)
        EXPECT_EQ(keeper->findFileIndex(c.name), c.file) << c.name;
}

TEST(CellPagingIndex, ACellThatIsNotLoadedCostsTheIndexAtMost64Bytes)
{
    // 25³ = 15625 cells, which allows the index at most 64 × 15625 = 1,000,000 bytes.
    const int half = 12;  // 25 x 25 x 25 cells
    osg::ref_ptr<RoomKeeper> keeper = makeRoomKeeper(pagedRoot("10;", gridFiles(0, half)).get());
    ASSERT_TRUE(keeper);
    const size_t cells = keeper->numCells();
    ASSERT_EQ(cells, 25u * 25u * 25u);
    // All cells are unloaded here, so this bounds the per-cell cost of the index alone.
    EXPECT_LE(keeper->indexBytes(), 64u * cells);
    // Every cell can still be found.
    for (int x = -half; x <= half; x += 6)
        EXPECT_GE(keeper->findFileIndex(cellName(0, x, -x, half)), 0) << x;
}

TEST(MakeRoomKeeper, TheRootKeepsItsFilesWhenItIsStillNeeded)
{
    const std::vector<std::string> files = {"L00+0X+0Y+0Z.osgb", "L00+1X+0Y+0Z.osgb"};
    // Refused: the caller shows the root as read, files and all.
    osg::ref_ptr<osg::PagedLOD> refused = pagedRoot("10;abc;", files);
    // The refusal prints an error; capturing stdout keeps that message out of the test log.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(makeRoomKeeper(refused.get()));
    testing::internal::GetCapturedStdout();
    // A refused root keeps both of its file slots untouched.
    ASSERT_EQ(refused->getNumFileNames(), 2u);
    EXPECT_EQ(refused->getFileName(1), files[1]);

    // Held elsewhere too (a cache, say): the keeper gets a copy and the root stays whole.
    osg::ref_ptr<osg::PagedLOD> shared = pagedRoot("10;", files);
    // A second reference keeps the root held elsewhere, so makeRoomKeeper must copy instead of
    // taking the file list over.
    osg::ref_ptr<osg::PagedLOD> otherHolder = shared;
    osg::ref_ptr<RoomKeeper> keeper = makeRoomKeeper(shared.get());
    ASSERT_TRUE(keeper);
    EXPECT_EQ(shared->getNumFileNames(), 2u);
    EXPECT_EQ(keeper->getNumFileNames(), 2u);
    EXPECT_EQ(keeper->findFileIndex("L00+1X+0Y+0Z"), 1);

    // Held by the caller alone: the keeper takes the files over.
    osg::ref_ptr<RoomKeeper> sole = makeRoomKeeper(pagedRoot("10;", files).get());
    ASSERT_TRUE(sole);
    EXPECT_EQ(sole->getFileName(0), files[0]);
    EXPECT_EQ(sole->findFileIndex("L00+1X+0Y+0Z"), 1);
}

// Each cell is centred on a multiple of its size. The cases hold with ties going to the even
// index: 5/10 = 0.5 gives 0, while 15/10 = 1.5 gives 2, and 14.9 rounds down to 1.
TEST(CellPagingIndex, AxisIndexAndGuards)
{
    const struct {
        double v;
        float size;
        bool ok;
        int index;
    } cases[] = {
        {0.0, 10.f, true, 0},     {5.0, 10.f, true, 0},    {-5.0, 10.f, true, 0},
        {5.5, 10.f, true, 1},     {-15.5, 10.f, true, -2}, {15.0, 10.f, true, 2},
        {14.9, 10.f, true, 1},
        {15.01, 10.f, true, 2},   {0.0, 0.f, false, 0},    {1.0, -10.f, false, 0},
        {1.0, kNaN, false, 0},    {1.0, INFINITY, false, 0}, {kNaN, 10.f, false, 0},
        {INFINITY, 10.f, false, 0}, {1e30, 10.f, false, 0}, {-1e30, 1e-30f, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "v " << c.v << " size " << c.size);
        // The 12345 is a sentinel; the index is compared only when the call succeeds.
        int index = 12345;
        EXPECT_EQ(axisCellIndex(c.v, c.size, index), c.ok);
        if (c.ok)
            EXPECT_EQ(index, c.index);
    }

    // The ranges text holds one size per level: level 0 has 10 and level 1 has 20.
    osg::ref_ptr<RoomKeeper> keeper = makeRoomKeeper(pagedRoot("10;20;", {"L00+0X+0Y+0Z.osgb"}).get());
    ASSERT_TRUE(keeper);
    int x, y, z;
    ASSERT_TRUE(keeper->cellIndexOf(osg::Vec3(5.5f, -15.5f, 0.f), 0, x, y, z));
    EXPECT_EQ(osg::Vec3i(x, y, z), osg::Vec3i(1, -2, 0));
    // At level 1 with size 20, 5.5/20 = 0.275 rounds to 0 and -15.5/20 = -0.775 rounds to -1.
    ASSERT_TRUE(keeper->cellIndexOf(osg::Vec3(5.5f, -15.5f, 0.f), 1, x, y, z));
    EXPECT_EQ(osg::Vec3i(x, y, z), osg::Vec3i(0, -1, 0));
    EXPECT_FALSE(keeper->cellIndexOf(osg::Vec3(), 2, x, y, z)) << "no size for level 2";
    // Levels at or above the number of ranges, and negative levels, have no size and are refused.
    EXPECT_FALSE(keeper->cellIndexOf(osg::Vec3(), 12, x, y, z));
    EXPECT_FALSE(keeper->cellIndexOf(osg::Vec3(), -1, x, y, z));
    EXPECT_FALSE(keeper->cellIndexOf(osg::Vec3(kNaN, 0, 0), 0, x, y, z));
}

TEST(MakeRoomKeeper, AcceptsOnlyPagedRootsWithValidRanges)
{
    EXPECT_FALSE(makeRoomKeeper(nullptr));
    EXPECT_FALSE(makeRoomKeeper(osg::ref_ptr<osg::Group>(new osg::Group).get()));
    osg::ref_ptr<osg::PagedLOD> noRanges = pagedRoot("", {"L00+0X+0Y+0Z.osgb"});
    // Removing user object 0 strips the only user value, which is "ranges".
    noRanges->getUserDataContainer()->removeUserObject(0);
    EXPECT_FALSE(makeRoomKeeper(noRanges.get()));
    osg::ref_ptr<osg::PagedLOD> wrongType = new osg::PagedLOD;
    // The ranges are stored as a double instead of a string, which is refused too.
    wrongType->setUserValue("ranges", 10.0);
    EXPECT_FALSE(makeRoomKeeper(wrongType.get()));

    testing::internal::CaptureStdout();
    EXPECT_FALSE(makeRoomKeeper(pagedRoot("10;abc;", {"L00+0X+0Y+0Z.osgb"}).get()));
    // A ranges entry that will not parse is reported once on stdout with the whole text.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "read center error: 10;abc;\n");

    osg::ref_ptr<RoomKeeper> keeper =
        makeRoomKeeper(pagedRoot("10;", {"cells/L00+0X+0Y+0Z.osgb", "", "L12+0X+0Y+0Z.osgb", "L03+1X-2Y+0Z.ive"}).get());
    ASSERT_TRUE(keeper);
    EXPECT_EQ(keeper->ranges(), std::vector<float>{10.f});
    EXPECT_EQ(keeper->levels(), (std::set<int>{0, 3, 12}));
    EXPECT_EQ(keeper->numCells(), 3u);
    EXPECT_TRUE(keeper->hasCell("L00+0X+0Y+0Z"));
    // Nothing has been loaded yet, so no cell has a room.
    EXPECT_FALSE(keeper->roomOf("L00+0X+0Y+0Z").valid());
    EXPECT_EQ(keeper->findFileIndex("L12+0X+0Y+0Z"), 2);
    EXPECT_EQ(keeper->findFileIndex("L05+0X+0Y+0Z"), -1);
    // The copy shares the root's data and keeps its class name, so it writes as a plain PagedLOD.
    EXPECT_STREQ(keeper->className(), "PagedLOD");
    EXPECT_EQ(keeper->getDatabasePath(), "/cells/");

    // When every file name is empty, there is nothing to index and nothing to request.
    osg::ref_ptr<RoomKeeper> empty = makeRoomKeeper(pagedRoot("10;", {"", ""}).get());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->numCells(), 0u);
    Probe probe{osg::Vec3()};
    empty->accept(probe);
    EXPECT_EQ(probe.handler->calls, 0);
}

TEST(RoomKeeperTraversal, RequestsTheNeighbourhoodOwnCellFirstAndNeverLevelTwelve)
{
    std::vector<std::string> files = gridFiles(0, 2);   // 5x5x5 cells at level 0
    files.push_back("L12+0X+0Y+0Z.osgb");
    // Thirteen ranges give levels 0 to 12 a size each, so level 12 is left out for some other
    // reason than a missing range.
    osg::ref_ptr<osg::PagedLOD> root = pagedRoot("10;10;10;10;10;10;10;10;10;10;10;10;10;", files);
    const int own = static_cast<int>(std::find(files.begin(), files.end(), "L00+2X+0Y+0Z.osgb") - files.begin());
    // Only the own cell's slot gets a priority offset and scale; the other slots keep the
    // defaults.
    root->setPriorityOffset(own, 2.f);
    root->setPriorityScale(own, 3.f);
    osg::ref_ptr<RoomKeeper> keeper = makeRoomKeeper(root.get());
    ASSERT_TRUE(keeper);

    // 22/10 = 2.2 rounds to cell 2 on x, the last one in the grid.
    Probe probe(osg::Vec3(22.f, 0.f, 0.f));   // in cell (2, 0, 0), at the grid's edge
    keeper->accept(probe);
    const auto& requests = probe.handler->requests;
    // The 3 × 3 × 3 neighbourhood holds 27 cells, less the 9 cells with x = 3, which gives 18
    // requests.
    EXPECT_EQ(requests.size(), 3u * 3u * 3u - 9u) << "x = 3 is outside the 5x5x5 grid";
    // The own cell asks for offset + 1 × scale = 2 + 3 = 5, while a neighbour with the default
    // offset 0 and scale 1 asks for 0.5.
    EXPECT_FLOAT_EQ(requests.at("/cells/L00+2X+0Y+0Z.osgb"), 2.f + 1.f * 3.f);
    EXPECT_FLOAT_EQ(requests.at("/cells/L00+1X+0Y+0Z.osgb"), 0.5f);
    EXPECT_FLOAT_EQ(requests.at("/cells/L00+1X-1Y+1Z.osgb"), 0.5f);
    // Cell 0 is two cells away from the eye, outside the neighbourhood.
    EXPECT_EQ(requests.count("/cells/L00+0X+0Y+0Z.osgb"), 0u);
    EXPECT_EQ(requests.count("/cells/L12+0X+0Y+0Z.osgb"), 0u);
    // The traversal records the probe's frame number, which is 1 by default.
    EXPECT_EQ(keeper->getFrameNumberOfLastTraversal(), 1u);

    // External paging disabled: nothing is asked for.
    keeper->setDisableExternalChildrenPaging(true);
    // The eye is at the origin, inside the grid, so the silence comes from the disable flag alone.
    Probe quiet{osg::Vec3()};
    keeper->accept(quiet);
    EXPECT_EQ(quiet.handler->calls, 0);
}

// Every root here is accepted by makeRoomKeeper, but its size or the eye gives no cell, so nothing
// is requested. In the first case level 0 still works; the requests come out sorted because they
// are kept in a std::map.
TEST(RoomKeeperTraversal, UnusableSizesAndEyesRequestNothing)
{
    const struct {
        const char* label;
        std::string ranges;
        osg::Vec3 eye;
        std::vector<std::string> files;
        std::vector<std::string> expected;
    } cases[] = {
        {"level without a ranges entry", "10;", osg::Vec3(),
         {"L00+0X+0Y+0Z.osgb", "L01+0X+0Y+0Z.osgb"}, {"/cells/L00+0X+0Y+0Z.osgb"}},
        {"zero size", "0;", osg::Vec3(), {"L00+0X+0Y+0Z.osgb"}, {}},
        {"negative size", "-10;", osg::Vec3(), {"L00+0X+0Y+0Z.osgb"}, {}},
        {"size not a number", "nan;", osg::Vec3(), {"L00+0X+0Y+0Z.osgb"}, {}},
        {"eye not finite", "10;", osg::Vec3(kNaN, 0, 0), {"L00+0X+0Y+0Z.osgb"}, {}},
        {"eye far beyond int cells", "10;", osg::Vec3(1e30f, 0, 0), {"L00+0X+0Y+0Z.osgb"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        osg::ref_ptr<RoomKeeper> keeper = makeRoomKeeper(pagedRoot(c.ranges, c.files).get());
        ASSERT_TRUE(keeper);
        Probe probe(c.eye);
        keeper->accept(probe);
        std::vector<std::string> names;
        for (const auto& r : probe.handler->requests)
            names.push_back(r.first);
        EXPECT_EQ(names, c.expected);
    }
}

// The 27 cells are 3 × 3 × 3 around the origin. Three of them are added as if merged by the pager,
// in an order unrelated to their file slots.
TEST(RoomKeeperTraversal, LoadedCellsBecomeRoomsAndAreDrawnWhereverTheyStand)
{
    osg::ref_ptr<RoomKeeper> keeper = makeRoomKeeper(pagedRoot("10;", gridFiles(0, 1)).get());
    ASSERT_TRUE(keeper);
    // Merged in another order than their files, and one with a malformed centre list.
    keeper->addChild(loadedCell("L00+1X+0Y+0Z", "10,0,0;"));
    keeper->addChild(loadedCell("L00+0X+0Y+0Z", "0,0,0;"));
    keeper->addChild(loadedCell("L00-1X+0Y+0Z", "oops;"));

    Probe probe{osg::Vec3()};
    keeper->accept(probe);
    // Children with a parsable centre list become Rooms at the same child index; the one with the
    // malformed list stays a plain LOD.
    EXPECT_NE(dynamic_cast<Room*>(keeper->getChild(0)), nullptr);
    EXPECT_NE(dynamic_cast<Room*>(keeper->getChild(1)), nullptr);
    EXPECT_EQ(dynamic_cast<Room*>(keeper->getChild(2)), nullptr);
    EXPECT_EQ(keeper->roomOf("L00+1X+0Y+0Z").get(), keeper->getChild(0));
    EXPECT_EQ(keeper->roomOf("L00+0X+0Y+0Z").get(), keeper->getChild(1));
    EXPECT_FALSE(keeper->roomOf("L00-1X+0Y+0Z").valid());
    // The malformed cell is still known to the index; it just has no room.
    EXPECT_TRUE(keeper->hasCell("L00-1X+0Y+0Z"));

    std::sort(probe.drawn.begin(), probe.drawn.end());
    // Only rooms are drawn. The sort is needed because the recorded order follows the child order.
    EXPECT_EQ(probe.drawn, (std::vector<std::string>{"L00+0X+0Y+0Z box 0", "L00+1X+0Y+0Z box 0"}));
    const auto& requests = probe.handler->requests;
    // The 25 requests are the 27 cells less the two that have rooms.
    EXPECT_EQ(requests.size(), 25u);
    EXPECT_EQ(requests.count("/cells/L00+0X+0Y+0Z.osgb"), 0u);
    EXPECT_EQ(requests.count("/cells/L00-1X+0Y+0Z.osgb"), 1u) << "a malformed cell is never taken as loaded";

    // All-children traversals reach every child, rooms or not; other modes reach none.
    Probe all(osg::Vec3(), 2, 0.0, osg::NodeVisitor::TRAVERSE_ALL_CHILDREN);
    keeper->accept(all);
    EXPECT_EQ(all.drawn.size(), 3u);
    // An all-children traversal reaches the plain LOD as well, but it requests nothing.
    EXPECT_EQ(all.handler->calls, 0);
    Probe none(osg::Vec3(), 2, 0.0, osg::NodeVisitor::TRAVERSE_NONE);
    keeper->accept(none);
    EXPECT_TRUE(none.drawn.empty());
}

TEST(RoomKeeperTraversal, RoomWithFewerCentresThanRangesMeasuresOnlyThoseItHas)
{
    osg::ref_ptr<RoomKeeper> keeper = makeRoomKeeper(pagedRoot("10;", {"L00+0X+0Y+0Z.osgb"}).get());
    // The cell has two ranges but only one centre, so the second range has nothing to be measured
    // from.
    keeper->addChild(loadedCell("L00+0X+0Y+0Z", "0,0,0;", {{0.f, 100.f}, {0.f, 100.f}}));
    Probe probe(osg::Vec3(1, 0, 0));
    keeper->accept(probe);
    // Only box 0, whose range has a centre, is drawn.
    EXPECT_EQ(probe.drawn, std::vector<std::string>{"L00+0X+0Y+0Z box 0"});
}

TEST(RoomKeeperExpiry, CellsGoWhenNotDrawnForLongEnoughAndFileSlotsStay)
{
    osg::ref_ptr<RoomKeeper> keeper = makeRoomKeeper(pagedRoot("10;", gridFiles(0, 2)).get());
    const unsigned int files = keeper->getNumFileNames();
    keeper->addChild(loadedCell("L00+0X+0Y+0Z", "0,0,0;"));
    keeper->addChild(loadedCell("L00+2X+0Y+0Z", "20,0,0;"));
    // Both rooms are drawn at the same frame and time, so both carry the same stamps and expire
    // together.
    Probe drawAt(osg::Vec3(), 10, 1.0);   // draws cell 0 at frame 10, t = 1 s
    keeper->accept(drawAt);
    ASSERT_EQ(keeper->getNumChildren(), 2u);
    const int slot = keeper->findFileIndex("L00+0X+0Y+0Z");
    EXPECT_DOUBLE_EQ(keeper->getTimeStamp(slot), 1.0);
    EXPECT_EQ(keeper->getFrameNumber(slot), 10u);

    const struct {
        const char* label;
        double time;
        unsigned int frame;
        unsigned int children;
    } steps[] = {
        {"not long enough in time", 3.9, 1000, 2},
        {"not enough frames", 100.0, 190, 2},
        {"both exceeded", 4.1, 191, 0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.label);
        osg::NodeList removed;
        const bool any = keeper->removeExpiredChildren(s.time, s.frame, removed);
        EXPECT_EQ(any, s.children == 0);
        EXPECT_EQ(keeper->getNumChildren(), s.children);
        EXPECT_EQ(removed.size(), 2u - s.children);
        // Expiry removes children but never file slots, so the cell can be asked for again.
        EXPECT_EQ(keeper->getNumFileNames(), files);
    }
    EXPECT_FALSE(keeper->roomOf("L00+0X+0Y+0Z").valid());

    // Gone means asked for again.
    Probe again(osg::Vec3(), 300, 10.0);
    keeper->accept(again);
    EXPECT_EQ(again.handler->requests.count("/cells/L00+0X+0Y+0Z.osgb"), 1u);
}

TEST(RoomKeeperExpiry, SecondCopyOfALoadedCellGoesAtOnce)
{
    osg::ref_ptr<RoomKeeper> keeper = makeRoomKeeper(pagedRoot("10;", {"L00+0X+0Y+0Z.osgb"}).get());
    keeper->addChild(loadedCell("L00+0X+0Y+0Z", "0,0,0;"));
    // The second child has the same name as the first, so it duplicates a cell that is already
    // registered.
    keeper->addChild(loadedCell("L00+0X+0Y+0Z", "0,0,0;"));
    Probe probe(osg::Vec3(), 10, 1.0);
    keeper->accept(probe);
    EXPECT_EQ(probe.drawn.size(), 1u) << "only the registered copy is drawn";
    osg::NodeList removed;
    // Removal at the same time and frame as the draw still returns true, because the unregistered
    // copy is removed at once.
    EXPECT_TRUE(keeper->removeExpiredChildren(1.0, 10, removed));
    ASSERT_EQ(keeper->getNumChildren(), 1u);
    EXPECT_EQ(keeper->roomOf("L00+0X+0Y+0Z").get(), keeper->getChild(0));
}

TEST(RoomTraversal, RangesMeasuredFromTheirOwnCentres)
{
    // The empty centre list is overridden just below by setting the room's centres directly.
    osg::ref_ptr<osg::LOD> lod = loadedCell("L00+0X+0Y+0Z", "", {{0.f, 10.f}, {10.f, 30.f}});
    osg::ref_ptr<Room> room = new Room(*lod);
    // Range 0 to 10 is measured from the origin and range 10 to 30 from x = 50.
    room->centres() = {osg::Vec3f(0, 0, 0), osg::Vec3f(50, 0, 0)};
    const struct {
        osg::Vec3 eye;
        std::vector<std::string> drawn;
    } cases[] = {
        {osg::Vec3(1, 0, 0), {"L00+0X+0Y+0Z box 0"}},    // 1 and 49 away
        {osg::Vec3(30, 0, 0), {"L00+0X+0Y+0Z box 1"}},   // 30 and 20 away
        {osg::Vec3(10, 0, 0), {}},                       // 10 and 40 away: both ranges end before
        {osg::Vec3(500, 0, 0), {}},
    };
    for (const auto& c : cases) {
        Probe probe(c.eye);
        room->accept(probe);
        EXPECT_EQ(probe.drawn, c.drawn) << c.eye.x();
    }

    // Pixel-size ranges without a cull stack: the largest range minimum chooses.
    room->setRangeMode(osg::LOD::PIXEL_SIZE_ON_SCREEN);
    Probe probe{osg::Vec3()};
    room->accept(probe);
    EXPECT_EQ(probe.drawn, std::vector<std::string>{"L00+0X+0Y+0Z box 1"});
    // The room keeps the class name of LOD.
    EXPECT_STREQ(room->className(), "LOD");
}
