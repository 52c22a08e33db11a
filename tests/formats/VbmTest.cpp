// The vbm reader-writer against real files, and what loading the engine library registers.
#include "engine/BimRegistration.h"
#include "engine/ReaderWriterVBM.h"
#include "engine/RoomKeeper.h"
#include "support/ModelFixtures.h"
#include "support/TestEnv.h"

#include <osg/NodeVisitor>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;
using Read = osgDB::ReaderWriter::ReadResult;
using Write = osgDB::ReaderWriter::WriteResult;

namespace {

// Asks makeTempDir for a folder named after the suite and the test, so no two tests share files.
// Callers append file names and subfolders straight onto the result.
std::string freshDir()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return skyvue::test::makeTempDir(std::string(info->test_suite_name()) + "_" + info->name());
}

// Collects the cell files a traversal asks for, as the database pager would receive them.
class RecordingRequestHandler : public osg::NodeVisitor::DatabaseRequestHandler
{
public:
    // Keeps only the file name and ignores the node path, priority, frame stamp and the slot for a
    // loaded node, so nothing is loaded here. The test reads each requested file itself
    // afterwards.
    void requestNodeFile(const std::string& fileName, osg::NodePath&, float, const osg::FrameStamp*,
                         osg::ref_ptr<osg::Referenced>&, const osg::Referenced*) override
    {
        requested.push_back(fileName);
    }
    // The names in the order the traversal asked for them; a name asked for twice appears twice.
    std::vector<std::string> requested;
};

// A cell-paged model of 3 x 1 x 1 cells in `dir`; its root is returned without a database
// path, the way a vbm file stores it.
osg::ref_ptr<osg::PagedLOD> writeGrid(const std::string& dir)
{
    // Writes the three cells into dir and returns the paged root that names them.
    osg::ref_ptr<osg::PagedLOD> root = skyvue::test::writeCellPagedModel(dir, skyvue::test::makeCellGrid(10.f, 3, 1, 1));
    // With the database path cleared, only the vbm reader can give the cells their folder. The
    // round-trip test checks that it sets the folder in which the file was found.
    if (root.valid()) root->setDatabasePath("");
    return root;
}

// A vbm file (binary osgb stream) holding `node` as its root.
void writeVbmRoot(const osg::Node& node, const std::string& fileName)
{
    // "fileType" = "Binary" makes the osgb plug-in write its binary stream. Going through osgb
    // directly rather than through ReaderWriterVBM lets the refusal test store roots that the vbm
    // writer might not write: a plain group, a paged node without ranges, and one with malformed
    // ranges.
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
    options->setPluginStringData("fileType", "Binary");
    osgDB::ReaderWriter* osgb = osgDB::Registry::instance()->getReaderWriterForExtension("osgb");
    // An ASSERT inside a void helper returns from the helper only, and the calling test then goes
    // on with a missing or partial file.
    ASSERT_NE(osgb, nullptr);
    std::ofstream out(fileName, std::ios::binary);
    ASSERT_TRUE(osgb->writeNode(node, out, options.get()).success());
}

// Fails every write, like a full disk.
class FailingBuffer : public std::streambuf
{
protected:
    // Both put paths fail, so the first write sets badbit on the ostream that wraps this buffer;
    // the vbm writer has to notice that and report a writing error.
    int_type overflow(int_type) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

}  // namespace

TEST(VbmRoundTrip, PagedModelReadsBackAsRoomKeeperWhoseCellsLoadFromBesideTheFile)
{
    const std::string dir = freshDir();
    osg::ref_ptr<osg::PagedLOD> root = writeGrid(dir + "written/");
    ASSERT_TRUE(root.valid());
    // The .vbm extension sends the write through the registry to the vbm writer.
    ASSERT_TRUE(osgDB::writeNodeFile(*root, dir + "written/model.vbm"));
    // The model travels as a folder: its cells must be found wherever the folder lies now.
    fs::rename(dir + "written", dir + "moved");
    const std::string folder = dir + "moved/";

    // For the second case the file is named without a folder and can only be found through this
    // list, so the keeper's database path must come from where the search found it.
    osg::ref_ptr<osgDB::Options> throughDataPath = new osgDB::Options;
    throughDataPath->getDatabasePathList().push_back(folder);
    struct Case { const char* how; std::string fileName; const osgDB::Options* options; };
    const Case cases[] = {
        {"full path", folder + "model.vbm", nullptr},
        {"data file path list", "model.vbm", throughDataPath.get()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // The node is read through the registry, as an application would read it.
        osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(c.fileName, c.options);
        RoomKeeper* keeper = dynamic_cast<RoomKeeper*>(node.get());
        ASSERT_NE(keeper, nullptr);
        // One file name per cell of the 3 x 1 x 1 grid.
        EXPECT_EQ(keeper->getNumFileNames(), 3u);
        std::string ranges;
        // The "ranges" text survives the read as a user value of the keeper.
        EXPECT_TRUE(keeper->getUserValue("ranges", ranges));
        // Both sides go through getRealPath so that a trailing separator or a symlinked temp
        // folder makes no difference.
        EXPECT_EQ(osgDB::getRealPath(keeper->getDatabasePath()), osgDB::getRealPath(folder));

        osg::ref_ptr<RecordingRequestHandler> pager = new RecordingRequestHandler;
        // The visitor has a request handler but no pager, so each cell the keeper wants shows up
        // as a request.
        osg::NodeVisitor visitor(osg::NodeVisitor::TRAVERSE_ACTIVE_CHILDREN);
        visitor.setDatabaseRequestHandler(pager.get());
        keeper->accept(visitor);
        ASSERT_EQ(pager->requested.size(), 3u);  // the eye's cell and its two neighbours
        for (const std::string& requested : pager->requested) {
            SCOPED_TRACE(requested);
            // Read without options or data paths: each requested name has to be a path that finds
            // the cell on its own.
            osg::ref_ptr<osg::Node> cell = osgDB::readRefNodeFile(requested);
            ASSERT_TRUE(cell.valid());
            EXPECT_EQ(osgDB::getRealPath(osgDB::getFilePath(requested)), osgDB::getRealPath(folder));
            // A cell's node name is part of its file name, which ties each request to the cell
            // that was read.
            EXPECT_NE(requested.find(cell->getName()), std::string::npos);
        }
    }
}

TEST(VbmRefusals, EachFailureHasItsStatus)
{
    const std::string dir = freshDir();
    osg::ref_ptr<ReaderWriterVBM> vbm = new ReaderWriterVBM;
    osg::ref_ptr<osg::PagedLOD> paged = writeGrid(dir);
    ASSERT_TRUE(paged.valid());

    osg::ref_ptr<osg::Group> group = new osg::Group;
    writeVbmRoot(*group, dir + "group.vbm");
    // Copies the paged root and drops its user values on the copy only, so paged keeps its
    // "ranges" for the write cases below.
    osg::ref_ptr<osg::PagedLOD> unranged = new osg::PagedLOD(*paged);
    unranged->setUserDataContainer(nullptr);
    writeVbmRoot(*unranged, dir + "unranged.vbm");
    osg::ref_ptr<osg::PagedLOD> malformed = new osg::PagedLOD(*paged);
    malformed->setUserDataContainer(nullptr);
    // The second item is no number, which makes the whole text malformed.
    malformed->setUserValue("ranges", std::string("10;ten;"));
    writeVbmRoot(*malformed, dir + "malformed.vbm");
    writeVbmRoot(*paged, dir + "upper.VBM");
    // Writes through this link reach the Linux full device: opening succeeds and every write
    // fails, as on a full disk.
    fs::create_symlink("/dev/full", dir + "full.vbm");

    // Each case runs inside the loop through its std::function; the read and write statuses are
    // compared as plain ints.
    struct Case { const char* what; std::function<int()> run; int status; };
    // "model.vbm2" does not exist, yet it is expected as FILE_NOT_HANDLED rather than
    // FILE_NOT_FOUND, so the extension is checked before any file lookup. "absent.vbm" has the
    // right extension and so reaches the lookup.
    const Case cases[] = {
        {"reads model.VBM, case ignored", [&] { return vbm->readNode(dir + "upper.VBM", nullptr).status(); },
         Read::FILE_LOADED},
        {"read of another extension", [&] { return vbm->readNode(dir + "model.vbm2", nullptr).status(); },
         Read::FILE_NOT_HANDLED},
        {"root not a paged node", [&] { return vbm->readNode(dir + "group.vbm", nullptr).status(); },
         Read::FILE_NOT_HANDLED},
        {"no ranges", [&] { return vbm->readNode(dir + "unranged.vbm", nullptr).status(); },
         Read::FILE_NOT_HANDLED},
        {"malformed ranges", [&] { return vbm->readNode(dir + "malformed.vbm", nullptr).status(); },
         Read::FILE_NOT_HANDLED},
        {"missing file", [&] { return vbm->readNode(dir + "absent.vbm", nullptr).status(); },
         Read::FILE_NOT_FOUND},
        {"write of another extension", [&] { return vbm->writeNode(*paged, dir + "m.osgb", nullptr).status(); },
         Write::FILE_NOT_HANDLED},
        {"write of an object that is no node",
         [&] {
             // A StateSet is an osg::Object but no node, so writeObject cannot hand it on as a
             // node.
             osg::ref_ptr<osg::StateSet> stateSet = new osg::StateSet;
             return vbm->writeObject(*stateSet, dir + "s.vbm", nullptr).status();
         },
         Write::FILE_NOT_HANDLED},
        {"write into a missing folder",
         [&] { return vbm->writeNode(*paged, dir + "absent/m.vbm", nullptr).status(); },
         Write::ERROR_IN_WRITING_FILE},
        {"write onto a full device", [&] { return vbm->writeNode(*paged, dir + "full.vbm", nullptr).status(); },
         Write::ERROR_IN_WRITING_FILE},
        {"write into a failing stream",
         [&] {
             // The buffer lives only for this call; the writer sees a stream that fails on its
             // first byte.
             FailingBuffer buffer;
             std::ostream out(&buffer);
             return vbm->writeNode(*paged, out, nullptr).status();
         },
         Write::ERROR_IN_WRITING_FILE},
        {"write to a writable file", [&] { return vbm->writeNode(*paged, dir + "ok.vbm", nullptr).status(); },
         Write::FILE_SAVED},
    };
    // The case's label goes into the failure message, so a failing case names itself.
    for (const Case& c : cases) EXPECT_EQ(c.run(), c.status) << c.what;
    // Refusing the osgb name must also leave no file behind.
    EXPECT_FALSE(osgDB::fileExists(dir + "m.osgb"));
}

// The vbm reader and the OSG plug-ins that exist here are registered before anything is read.
TEST(BimRegistration, LoadingTheEngineRegistersItsReaders)
{
    osgDB::Registry* registry = osgDB::Registry::instance();
    const auto& readers = registry->getReaderWriterList();
    // Returns the reader's index in the registry's list by its className, or -1 when it is absent;
    // the order of two readers is compared through these indices.
    auto position = [&](const std::string& className) {
        for (std::size_t i = 0; i < readers.size(); ++i)
            if (className == readers[i]->className()) return static_cast<int>(i);
        return -1;
    };
    // The class name exactly as the vbm reader reports it.
    const int vbm = position("VBM Reader/Wirter");
    ASSERT_GE(vbm, 0);
    // The vbm reader must come later in the registry's list than the native osgb reader-writer.
    EXPECT_GT(vbm, position("OpenSceneGraph Native Format Reader/Writer"));

    // Debian's OSG has no zip reader, and osgEarth's tilecache driver does not exist here. The
    // system's own reader-writers (the xyz tile driver among them) are in the registry, each
    // serving the extension it is registered under.
    const std::set<std::string> missing{"zip", "tilecache"};
    // True when any reader in the registry accepts the extension.
    auto served = [&](const std::string& extension) {
        return std::any_of(readers.begin(), readers.end(),
                           [&](const auto& reader) { return reader->acceptsExtension(extension); });
    };
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(bimRegistrations().empty());
    for (const BimRegistration& entry : bimRegistrations()) {
        SCOPED_TRACE(entry.name);
        // An entry is available exactly when its name is not one of the two known to be missing
        // here.
        EXPECT_EQ(entry.available, missing.count(entry.name) == 0);
        // Only system reader-writers are checked against the registry; the other kinds are not
        // looked up by extension.
        if (entry.kind == BimRegistrationKind::SystemReaderWriter) {
            EXPECT_TRUE(served(entry.name));
        }
    }
    // The vbm entry is registered last.
    EXPECT_EQ(bimRegistrations().back().name, "vbm");

    // Their readers are in the registry's list already: no read has loaded them.
    for (const char* extension : {"bmp", "curl", "rgb", "jpeg", "dds", "ttf", "osgb", "osgt", "osgx", "png", "tga"})
        EXPECT_TRUE(served(extension)) << extension;
}
