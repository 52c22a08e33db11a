/*
 * Tests a visitor that tints the geodes whose names exactly match its set, by giving each one a
 * stateset with a shader program, and that appends ".nodemark" to paged file names so later loads
 * go through a loader for that extension. That loader reads the file named without the extension
 * and marks the loaded node with the visitor stored in the read options. The helpers write cell
 * files, optionally holding a nested PagedLOD, and build paged children that point at them.
 * RegistryOptionsScope swaps in fresh registry options for each test and afterwards restores the
 * old ones and drops any file cache. The tests go from direct visits, through direct and registry
 * reads, to the file cache, option lifetimes, threads and the database pager.
 */
#include "PickingView.h"

#include "kits/MarkNodeHighLightVistor.h"
#include "support/ModelFixtures.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <osg/PagedLOD>
#include <osg/Program>
#include <osgDB/FileCache>
#include <osgDB/FileUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <cstdio>
#include <thread>

using GeovelaUtil::MarkNodeHighLightVistor;
using picking_test::PickingView;
using skyvue::test::Element;

namespace {


// The name set may be empty; such a visitor tints nothing but still rewrites paged file names,
// which PagedFileNamesGoThroughNodemarkOnce depends on.
osg::ref_ptr<MarkNodeHighLightVistor> visitorFor(const std::set<std::string>& names)
{
    osg::ref_ptr<MarkNodeHighLightVistor> v = new MarkNodeHighLightVistor();
    v->addHighlightNodeNames(names);
    return v;
}

// Whether the node carries the highlight's program.
bool isHighlighted(const osg::Node* node)
{
    // A null node counts as not highlighted. Only a PROGRAM attribute on the node's own stateset
    // counts, so a tint set on a parent does not.
    const osg::StateSet* ss = node ? node->getStateSet() : nullptr;
    return ss && ss->getAttribute(osg::StateAttribute::PROGRAM);
}

// Names of the highlighted geodes below a node.
std::set<std::string> highlightedNames(osg::Node* root)
{
    // Collects the names of highlighted geodes and keeps descending past each one. Results go into
    // a set, so duplicate names collapse into one entry.
    struct Collect : osg::NodeVisitor {
        Collect() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
        void apply(osg::Geode& g) override
        {
            if (isHighlighted(&g))
                names.insert(g.getName());
            traverse(g);
        }
        std::set<std::string> names;
    } collect;
    root->accept(collect);
    return collect.names;
}

// A cell file holding elements, and optionally a paged child of its own.
std::string writeCell(const std::string& dir, const std::string& stem,
                      const std::vector<Element>& elements, const std::string& nestedFile = "",
                      const osg::Vec3& nestedCentre = osg::Vec3())
{
    // The range 0 to 1e30 keeps the nested child always in range, so it is requested as soon as it
    // is visited. A user-defined centre and radius give it a bound before anything has loaded.
    osg::ref_ptr<osg::Group> cell = skyvue::test::makeElementGroup(elements, stem);
    if (!nestedFile.empty()) {
        osg::ref_ptr<osg::PagedLOD> nested = new osg::PagedLOD();
        nested->setFileName(0, nestedFile);
        nested->setRange(0, 0.f, 1e30f);
        nested->setCenterMode(osg::LOD::USER_DEFINED_CENTER);
        nested->setCenter(nestedCentre);
        nested->setRadius(3.f);
        cell->addChild(nested.get());
    }
    // Returns the name without the directory, so callers can pair it with a database path or use
    // it as a nested file name.
    const std::string file = stem + ".osgb";
    EXPECT_TRUE(skyvue::test::writeNode(*cell, dir + file));
    return file;
}

osg::ref_ptr<osg::PagedLOD> pagedChild(const std::string& dir, const std::string& file,
                                       const osg::Vec3& centre)
{
    osg::ref_ptr<osg::PagedLOD> paged = new osg::PagedLOD();
    // The file name is stored as given; a visitor pass later rewrites it to end in ".nodemark".
    paged->setDatabasePath(dir);
    paged->setFileName(0, file);
    paged->setRange(0, 0.f, 1e30f);
    paged->setCenterMode(osg::LOD::USER_DEFINED_CENTER);
    paged->setCenter(centre);
    paged->setRadius(3.f);
    return paged;
}

// The registry's options for the length of a test.
class RegistryOptionsScope
{
public:
    // Saves the registry's options and installs empty ones, so visitors stored by one test don't
    // leak into the next.
    RegistryOptionsScope() : _saved(osgDB::Registry::instance()->getOptions())
    {
        osgDB::Registry::instance()->setOptions(new osgDB::Options());
    }
    ~RegistryOptionsScope()
    {
        // Restores the saved options and clears any file cache a test installed.
        osgDB::Registry::instance()->setOptions(_saved.get());
        osgDB::Registry::instance()->setFileCache(nullptr);
    }
    // While the scope lives, these are the fresh options installed by the constructor.
    osgDB::Options* options() { return osgDB::Registry::instance()->getOptions(); }

private:
    osg::ref_ptr<osgDB::Options> _saved;
};

}  // namespace

TEST(HighLightVistor, TintsTheNamedGeodesOfAModel)
{
    PickingView view;
    ASSERT_TRUE(view.valid());
    const osg::Vec3 door(-5, 0, 0), wall(0, 0, 0), slab(5, 0, 0);
    osg::ref_ptr<osg::Group> model = skyvue::test::makeElementGroup({
        {"Door [1]", door, {2, 2, 2}, {0.2f, 0.8f, 0.2f, 1}},
        {"Wall [2]", wall, {2, 2, 2}, {0.2f, 0.2f, 0.9f, 1}},
        {"Slab [3]", slab, {2, 2, 2}, {0.9f, 0.6f, 0.1f, 1}},
    });

    // No name matches: "Door" is not "Door [1]" and "wall [2]" differs from "Wall [2]" only by
    // case, so found stays false.
    osg::ref_ptr<MarkNodeHighLightVistor> none = visitorFor({"Door", "wall [2]", "Missing"});
    model->accept(*none);
    EXPECT_FALSE(none->found) << "names match exactly and with their case";

    // "Missing" matches nothing, but one match is enough to set found.
    osg::ref_ptr<MarkNodeHighLightVistor> visitor = visitorFor({"Door [1]", "Slab [3]", "Missing"});
    model->accept(*visitor);
    EXPECT_TRUE(visitor->found);

    view.setScene(model.get());
    view.frame();
    EXPECT_TRUE(picking_test::isTint(view.pixelAt(door)));
    EXPECT_FALSE(picking_test::isTint(view.pixelAt(wall)));
    EXPECT_TRUE(picking_test::isTint(view.pixelAt(slab)));
}

TEST(HighLightVistor, NameSetOperations)
{
    osg::ref_ptr<MarkNodeHighLightVistor> v = visitorFor({"a", "b"});
    // Adding a set replaces the whole set; adding the set to itself therefore leaves {a, b}.
    v->addHighlightNodeNames(v->getHighlightNodeNames());
    EXPECT_EQ(v->getHighlightNodeNames(), (std::set<std::string>{"a", "b"}));
    v->addHighlightNodeName("c");
    // setHighlightByFile leaves the names as they were.
    v->setHighlightByFile("ignored.json");
    EXPECT_EQ(v->getHighlightNodeNames(), (std::set<std::string>{"a", "b", "c"}));
    v->found = true;

    // The copy takes both the names and the found flag; later changes to v don't reach it, while
    // assigning copies them over.
    MarkNodeHighLightVistor copy(*v);
    EXPECT_TRUE(copy.found);
    v->addHighlightNodeNames({"z"});
    EXPECT_EQ(v->getHighlightNodeNames(), std::set<std::string>{"z"});
    EXPECT_EQ(copy.getHighlightNodeNames(), (std::set<std::string>{"a", "b", "c"}))
        << "a copy keeps the names it was made with";
    copy = *v;
    EXPECT_EQ(copy.getHighlightNodeNames(), std::set<std::string>{"z"});
    // Called only to show that it runs with names present.
    v->printElement();
}

TEST(HighLightVistor, PagedFileNamesGoThroughNodemarkOnce)
{
    // An empty slot stays empty. Names without the extension gain ".nodemark". The extension check
    // ignores case, so ".NodeMark" is kept, and an already suffixed path is not suffixed again.
    const struct {
        const char* before;
        const char* after;
    } slots[] = {
        {"", ""},
        {"L00+0X+0Y+0Z", "L00+0X+0Y+0Z.nodemark"},
        {"cell.osgb", "cell.osgb.nodemark"},
        {"cell.NodeMark", "cell.NodeMark"},
        {"dir/cell.osgb.nodemark", "dir/cell.osgb.nodemark"},
    };
    osg::ref_ptr<osg::PagedLOD> paged = new osg::PagedLOD();
    for (unsigned int i = 0; i < std::size(slots); ++i)
        paged->setFileName(i, slots[i].before);
    osg::ref_ptr<osg::Group> root = new osg::Group();
    root->addChild(paged.get());

    // The second pass must change nothing, so a name never gets a double suffix.
    for (int pass = 0; pass < 2; ++pass) {
        root->accept(*visitorFor({}));
        for (unsigned int i = 0; i < std::size(slots); ++i)
            EXPECT_EQ(paged->getFileName(i), slots[i].after) << "pass " << pass << " slot " << i;
    }
}

TEST(NodeMarkLoader, ReadsTheRealFileAndMarksIt)
{
    RegistryOptionsScope scope;
    const std::string dir = skyvue::test::makeTempDir("nodemark");
    // Only cell.osgb exists on disk; every ".nodemark" read maps back to it by dropping that
    // extension.
    writeCell(dir, "cell", {{"Marked [1]", {}, {1, 1, 1}}, {"Plain [2]", {2, 0, 0}, {1, 1, 1}}});

    osg::ref_ptr<osgDB::Options> withVisitor = new osgDB::Options();
    GeovelaUtil::setHighLightVistor(withVisitor.get(), visitorFor({"Marked [1]"}).get());
    osg::ref_ptr<osgDB::Options> plain = new osgDB::Options();
    osgDB::ReaderWriter* rw = osgDB::Registry::instance()->getReaderWriterForExtension("nodemark");
    ASSERT_NE(rw, nullptr) << "registered when the kit library loads";

    // The extension is matched without regard to case. Null options, or options without a visitor,
    // still load but tint nothing. A missing file is a read error, and a plain ".osgb" name is not
    // handled.
    const struct {
        const char* file;
        const osgDB::Options* options;
        osgDB::ReaderWriter::ReadResult::ReadStatus status;
        std::set<std::string> tinted;
    } reads[] = {
        {"cell.osgb.nodemark", withVisitor.get(), osgDB::ReaderWriter::ReadResult::FILE_LOADED,
         {"Marked [1]"}},
        {"cell.osgb.NODEMARK", withVisitor.get(), osgDB::ReaderWriter::ReadResult::FILE_LOADED,
         {"Marked [1]"}},
        {"cell.osgb.nodemark", nullptr, osgDB::ReaderWriter::ReadResult::FILE_LOADED, {}},
        {"cell.osgb.nodemark", plain.get(), osgDB::ReaderWriter::ReadResult::FILE_LOADED, {}},
        {"missing.osgb.nodemark", withVisitor.get(),
         osgDB::ReaderWriter::ReadResult::ERROR_IN_READING_FILE, {}},
        {"cell.osgb", withVisitor.get(), osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED, {}},
    };
    for (const auto& r : reads) {
        SCOPED_TRACE(r.file);
        osgDB::ReaderWriter::ReadResult result = rw->readNode(dir + r.file, r.options);
        EXPECT_EQ(result.status(), r.status);
        // Tints are checked only when a node came back.
        if (result.validNode()) {
            EXPECT_EQ(highlightedNames(result.getNode()), r.tinted);
        }
        // readObject must give the same status as readNode for each case.
        EXPECT_EQ(rw->readObject(dir + r.file, r.options).status(), r.status);
    }

    // Through the registry, by extension, as the database pager reads.
    osg::ref_ptr<osg::Node> viaRegistry = osgDB::readRefNodeFile(dir + "cell.osgb.NodeMark",
                                                                 withVisitor.get());
    // A mixed-case extension through the registry reaches the same loader.
    ASSERT_TRUE(viaRegistry.valid());
    EXPECT_EQ(highlightedNames(viaRegistry.get()), std::set<std::string>{"Marked [1]"});
}

TEST(NodeMarkLoader, ReadsThroughTheFileCache)
{
    RegistryOptionsScope scope;
    const std::string dir = skyvue::test::makeTempDir("nodemark-cache");
    const std::string cacheDir = skyvue::test::makeTempDir("nodemark-cache-store");
    osgDB::Registry::instance()->setFileCache(new osgDB::FileCache(cacheDir));
    writeCell(dir, "cell", {{"Marked [1]", {}, {1, 1, 1}}});
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options();
    GeovelaUtil::setHighLightVistor(options.get(), visitorFor({"Marked [1]"}).get());

    osg::ref_ptr<osg::Node> first = osgDB::readRefNodeFile(dir + "cell.osgb.nodemark", options.get());
    ASSERT_TRUE(first.valid());
    // The cache holds the file under its own ".osgb" path, not under the ".nodemark" name.
    EXPECT_TRUE(osgDB::Registry::instance()->getFileCache()->existsInCache(dir + "cell.osgb"));

    // Once cached, the source is not needed any more.
    ASSERT_EQ(std::remove((dir + "cell.osgb").c_str()), 0);
    // With the source deleted, this read can only be served from the cache, and it is still
    // marked.
    osg::ref_ptr<osg::Node> second = osgDB::readRefNodeFile(dir + "cell.osgb.nodemark", options.get());
    ASSERT_TRUE(second.valid());
    EXPECT_EQ(highlightedNames(second.get()), std::set<std::string>{"Marked [1]"});
}

TEST(NodeMarkLoader, VisitorLivesAsLongAsOptionsCarryIt)
{
    RegistryOptionsScope scope;
    const std::string dir = skyvue::test::makeTempDir("nodemark-life");
    writeCell(dir, "cell", {{"First [1]", {}, {1, 1, 1}}, {"Second [2]", {2, 0, 0}, {1, 1, 1}}});

    osg::ref_ptr<osgDB::Options> options = new osgDB::Options();
    // The observer holds no reference, so it shows when the visitor is freed.
    osg::observer_ptr<MarkNodeHighLightVistor> first;
    {
        osg::ref_ptr<MarkNodeHighLightVistor> v = visitorFor({"First [1]"});
        first = v.get();
        GeovelaUtil::setHighLightVistor(options.get(), v.get());
    }
    // The local reference is gone here; only the options can be keeping the visitor alive.
    ASSERT_TRUE(first.valid()) << "the options keep the visitor alive";
    EXPECT_EQ(options->getPluginData(GeovelaUtil::kHighLightVistorKey), first.get());

    // A copy of the options, as a pager request carries, keeps the visitor it was made with
    // when the engine leaves another one.
    osg::ref_ptr<osgDB::Options> inFlight = options->cloneOptions();
    // Replacing the visitor on the original leaves the clone holding the first one.
    GeovelaUtil::setHighLightVistor(options.get(), visitorFor({"Second [2]"}).get());
    ASSERT_TRUE(first.valid());

    osg::ref_ptr<osg::Node> old = osgDB::readRefNodeFile(dir + "cell.osgb.nodemark", inFlight.get());
    osg::ref_ptr<osg::Node> now = osgDB::readRefNodeFile(dir + "cell.osgb.nodemark", options.get());
    EXPECT_EQ(highlightedNames(old.get()), std::set<std::string>{"First [1]"});
    EXPECT_EQ(highlightedNames(now.get()), std::set<std::string>{"Second [2]"});

    inFlight = nullptr;
    // Dropping the clone removes the last reference to the first visitor.
    EXPECT_FALSE(first.valid()) << "released once nothing can read it any more";

    // Null removes the plugin data entirely instead of storing a null.
    GeovelaUtil::setHighLightVistor(options.get(), nullptr);
    EXPECT_EQ(GeovelaUtil::getHighLightVistor(options.get()), nullptr);
    EXPECT_EQ(options->getPluginData(GeovelaUtil::kHighLightVistorKey), nullptr);
}

TEST(NodeMarkLoader, ConcurrentReadsEachMarkTheirOwnCell)
{
    RegistryOptionsScope scope;
    const std::string dir = skyvue::test::makeTempDir("nodemark-threads");
    // Thread t reads cells t, t+4 and t+8, five rounds over, so each results slot is written by
    // only one thread and needs no lock.
    constexpr int kCells = 12;
    std::set<std::string> marked;
    for (int i = 0; i < kCells; ++i) {
        const std::string m = "Marked [" + std::to_string(i) + "]";
        // Cells 0, 3, 6 and 9 keep their marked name out of the set, so those cells expect no
        // tint.
        if (i % 3 != 0)
            marked.insert(m);  // every third cell has nothing to mark
        writeCell(dir, "cell" + std::to_string(i),
                  {{m, {}, {1, 1, 1}}, {"Plain [" + std::to_string(100 + i) + "]", {2, 0, 0}, {1, 1, 1}}});
    }
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options();
    osg::ref_ptr<MarkNodeHighLightVistor> shared = visitorFor(marked);
    GeovelaUtil::setHighLightVistor(options.get(), shared.get());

    std::vector<std::set<std::string>> results(kCells);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round)
                for (int i = t; i < kCells; i += 4) {
                    osg::ref_ptr<osg::Node> n = osgDB::readRefNodeFile(
                        dir + "cell" + std::to_string(i) + ".osgb.nodemark", options.get());
                    // A failed read is recorded as "(failed)" so it shows up as a mismatch.
                    results[i] = n ? highlightedNames(n.get()) : std::set<std::string>{"(failed)"};
                }
        });
    }
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < kCells; ++i) {
        const std::set<std::string> want =
            i % 3 ? std::set<std::string>{"Marked [" + std::to_string(i) + "]"} : std::set<std::string>{};
        EXPECT_EQ(results[i], want) << "cell " << i;
    }
    // found stays false, so marking through the loader does not set the flag on the visitor kept
    // in the options.
    EXPECT_FALSE(shared->found) << "visits never touch the shared visitor's flag";
}

TEST(NodeMarkLoader, CellsPagedInLaterAreTintedToo)
{
    RegistryOptionsScope scope;
    const std::string dir = skyvue::test::makeTempDir("nodemark-pager");
    PickingView view(320, 240, 12.0);
    ASSERT_TRUE(view.valid());

    // Six cells side by side, each paged on its own so the pager's threads read them at once;
    // the middle ones carry a nested paged cell of their own.
    osg::ref_ptr<osg::Group> model = new osg::Group();
    std::vector<std::pair<osg::Vec3, bool>> expected;  // element place, tinted?
    for (int i = 0; i < 6; ++i) {
        // Cells sit at x = -7.5, -4.5 up to 7.5 at z = 2; each plain element is 4 lower at z = -2,
        // and a nested element a further 2.5 lower at z = -4.5.
        const osg::Vec3 c(-7.5f + 3.f * i, 0, 2);
        const osg::Vec3 below = c - osg::Vec3(0, 0, 4);
        const std::string id = std::to_string(i);
        std::string nested;
        // Only cells 2 and 3 get a nested cell; "Marked [52]" and "Marked [53]" are added to the
        // names below, so both expect a tint.
        if (i == 2 || i == 3) {
            nested = writeCell(dir, "nested" + id, {{"Marked [" + std::to_string(50 + i) + "]", below - osg::Vec3(0, 0, 2.5f), {1.5f, 1.5f, 1.5f}}});
            expected.push_back({below - osg::Vec3(0, 0, 2.5f), true});
        }
        const std::string file = writeCell(dir, "cell" + id,
                                           {{"Marked [" + id + "]", c, {1.5f, 1.5f, 1.5f}},
                                            {"Plain [" + id + "]", below, {1.5f, 1.5f, 1.5f}}},
                                           nested, below - osg::Vec3(0, 0, 2.5f));
        expected.push_back({c, true});
        expected.push_back({below, false});
        model->addChild(pagedChild(dir, file, c).get());
    }

    std::set<std::string> names;
    for (int i = 0; i < 6; ++i)
        names.insert("Marked [" + std::to_string(i) + "]");
    names.insert("Marked [52]");
    names.insert("Marked [53]");
    osg::ref_ptr<MarkNodeHighLightVistor> visitor = visitorFor(names);
    // The registry options keep the visitor after the local reference is dropped, and pager reads
    // are expected to find it there.
    GeovelaUtil::setHighLightVistor(scope.options(), visitor.get());
    // Rewrites the six top-level paged names before the pager sees them. Nested names inside the
    // cell files are only rewritten when their cell is loaded, and the nested tint checks depend
    // on that.
    model->accept(*visitor);
    visitor = nullptr;  // the registry options keep it

    // Four pager threads, one of them for HTTP, so several cells load at the same time.
    view.viewer().getDatabasePager()->setUpThreads(4, 1);
    view.setScene(model.get());
    const auto allDrawn = [&] {
        for (const auto& [where, tint] : expected) {
            const osg::Vec4ub p = view.pixelAt(where);
            // A pixel close to opaque black is background, which means the element there has not
            // been paged in yet.
            if (picking_test::looksLike(p, osg::Vec4(0, 0, 0, 1), 2))
                return false;  // not paged in yet
        }
        return true;
    };
    ASSERT_TRUE(view.framesUntil(allDrawn, 30.0)) << "all cells paged in";
    view.frame();
    // Marked elements, including the nested ones, must be tinted, and the plain ones must not.
    for (const auto& [where, tint] : expected) {
        EXPECT_EQ(picking_test::isTint(view.pixelAt(where)), tint)
            << "element at " << where.x() << "," << where.z();
    }
}
