// The shared fixtures are what every model test stands on: check they write what they claim.
#include "support/ModelFixtures.h"
#include "support/RenderWindow.h"
#include "support/TestEnv.h"
#include "support/ViewerWindow.h"

#include <gtest/gtest.h>

#include <osg/LOD>
#include <osg/ValueObject>
#include <osgDB/FileNameUtils>
#include <osgDB/ReadFile>

using namespace skyvue::test;

TEST(ModelFixtures, CellPagedModelReadsBackWithRangesCellsAndCentres)
{
    // Each run writes into its own temporary directory, named after the fixture.
    const std::string dir = makeTempDir("fixture-paged");
    // A grid of size 10 and 2 × 1 × 1 cells gives the cells x = -1 and x = 0 at level 0, as the
    // file names checked below show; the sizes are then replaced so the root carries ranges for
    // two levels.
    PagedModel model = makeCellGrid(10.f, 2, 1, 1);
    model.cellSizes = {10.f, 40.f};
    ASSERT_TRUE(writeCellPagedModel(dir, model));

    // The returned root is written as a text .osgt file and read back through the registry, so the
    // checks see only what survives writing and reading.
    osg::ref_ptr<osg::PagedLOD> root = writeCellPagedModel(dir, model);
    ASSERT_TRUE(writeNode(*root, dir + "root.osgt"));
    osg::ref_ptr<osg::Node> read = osgDB::readRefNodeFile(dir + "root.osgt");
    auto* paged = dynamic_cast<osg::PagedLOD*>(read.get());
    ASSERT_NE(paged, nullptr);
    std::string ranges;
    EXPECT_TRUE(paged->getUserValue("ranges", ranges));
    // Each cell size is written with six decimals and a trailing semicolon: 10 and 40 become
    // "10.000000;40.000000;".
    EXPECT_EQ(ranges, "10.000000;40.000000;");
    ASSERT_EQ(paged->getNumFileNames(), 2u);
    EXPECT_EQ(paged->getFileName(0), "L00-1X+0Y+0Z.osgb");
    EXPECT_EQ(paged->getFileName(1), "L00+0X+0Y+0Z.osgb");
    // Both sides go through getRealPath, so two spellings of the same temporary directory still
    // compare equal.
    EXPECT_EQ(osgDB::getRealPath(paged->getDatabasePath()), osgDB::getRealPath(dir));

    // Cell files are resolved against the root's database path, which is how the pager resolves
    // them too.
    osg::ref_ptr<osg::Node> cell = osgDB::readRefNodeFile(paged->getDatabasePath() + paged->getFileName(0));
    auto* lod = dynamic_cast<osg::LOD*>(cell.get());
    ASSERT_NE(lod, nullptr);
    EXPECT_EQ(lod->getName(), "L00-1X+0Y+0Z");
    std::string centres;
    EXPECT_TRUE(lod->getUserValue("CenterList", centres));
    // Cell -1 with size 10 has its centre at -1 × 10 = -10 on x.
    EXPECT_EQ(centres, "-10.000000,0.000000,0.000000;");
    ASSERT_EQ(lod->getNumChildren(), 1u);
    auto* group = lod->getChild(0)->asGroup();
    ASSERT_NE(group, nullptr);
    // The cell's first child is a group of elements; its first element is the cell's box.
    EXPECT_EQ(group->getChild(0)->getName(), "Cell Box [1]");
}

TEST(ModelFixtures, SampleBuildingHasNamedElementsAndHomeValues)
{
    const std::string dir = makeTempDir("fixture-building");
    const std::string path = writeSampleBuilding(dir);
    // An empty path means the building could not be written.
    ASSERT_FALSE(path.empty());
    osg::ref_ptr<osg::Node> root = osgDB::readRefNodeFile(path);
    auto* paged = dynamic_cast<osg::PagedLOD*>(root.get());
    ASSERT_NE(paged, nullptr);
    osg::Vec3d eye;
    double radius = 0;
    // These checks only require the values to be present; they are not compared with anything.
    EXPECT_TRUE(paged->getUserValue("home_eye", eye));
    EXPECT_TRUE(paged->getUserValue("radius", radius));
    bool sawDoor = false;
    for (unsigned int i = 0; i < paged->getNumFileNames(); ++i) {
        osg::ref_ptr<osg::Node> cell = osgDB::readRefNodeFile(paged->getDatabasePath() + paged->getFileName(i));
        ASSERT_NE(cell, nullptr) << paged->getFileName(i);
        auto* lod = dynamic_cast<osg::LOD*>(cell.get());
        ASSERT_NE(lod, nullptr);
        const osg::Group* elements = lod->getChild(0)->asGroup();
        // Each cell's first child is taken as its group of elements; rfind at position 0 is a
        // prefix test for "Door [".
        for (unsigned int e = 0; e < elements->getNumChildren(); ++e)
            sawDoor |= elements->getChild(e)->getName().rfind("Door [", 0) == 0;
    }
    EXPECT_TRUE(sawDoor);
}

// A plain viewer into a RenderWindow: the element's colour shows at the centre, the clear
// colour at the corner.
TEST(RenderWindow, PlainViewerDrawsElementIntoInheritedWindow)
{
    RenderWindow window(160, 120);
    ASSERT_TRUE(window.valid());
    osgViewer::Viewer viewer;
    // The viewer has to draw into the window this test created instead of opening its own.
    ASSERT_TRUE(attachViewer(viewer, window));
    viewer.getCamera()->setClearColor(osg::Vec4(0, 0, 1, 1));
    viewer.getCamera()->setProjectionMatrixAsPerspective(30, 160.0 / 120.0, 1, 1000);
    viewer.getCamera()->setViewMatrixAsLookAt(osg::Vec3d(0, -20, 0), osg::Vec3d(), osg::Vec3d(0, 0, 1));
    // Near and far stay fixed at 1 and 1000 instead of being fitted to the scene on each frame.
    viewer.getCamera()->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
    // With lighting off, the box shows its own unlit colour, which is what the pixel check
    // compares against.
    viewer.getCamera()->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    viewer.setSceneData(makeModel({{"Door [1]", osg::Vec3(), osg::Vec3(4, 4, 4), osg::Vec4(1, 0, 0, 1)}}));
    osg::ref_ptr<FrameCapture> capture = FrameCapture::attach(viewer);
    for (int i = 0; i < 3; ++i)
        viewer.frame();
    ASSERT_GE(capture->frames(), 3u);
    // Pixel 80,60 is the centre of the 160 × 120 window, where the box at the origin sits straight
    // ahead of the eye; the colour may differ by up to 10.
    EXPECT_TRUE(isNear(capture->pixel(80, 60), osg::Vec4(1, 0, 0, 1), 10)) ;
    // The pixel at 2,2 lies off the box, so it keeps the blue clear colour.
    EXPECT_TRUE(isNear(capture->pixel(2, 2), osg::Vec4(0, 0, 1, 1)));
}
