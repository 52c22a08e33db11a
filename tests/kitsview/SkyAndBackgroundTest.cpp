#include "kits/ScreenInfo.h"
#include "util/BackGroundImage.h"
#include "util/SkyBox.h"

#include "kitsview/WindowViewer.h"
#include "support/ModelFixtures.h"
#include "support/TestEnv.h"

#include <osgDB/WriteFile>

#include <gtest/gtest.h>

#include <filesystem>

using kitsview::test::WindowViewer;

namespace {

constexpr int W = 320, H = 240;

osg::ref_ptr<osg::Image> solidImage(const osg::Vec4& colour)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(8, 8, 1, GL_RGB, GL_UNSIGNED_BYTE);
    for (unsigned char* p = image->data(); p < image->data() + image->getTotalSizeInBytes(); p += 3)
        for (int c = 0; c < 3; ++c)
            p[c] = static_cast<unsigned char>(colour[c] * 255.0f);
    return image;
}

// One colour per face, in the order of the face files.
const osg::Vec4 faceColours[6] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1},
                                  {1, 1, 0, 1}, {1, 0, 1, 1}, {0, 1, 1, 1}};
enum Face { posX, negX, posY, negY, posZ, negZ };

std::string writeSkyFolder(const std::string& name, int skipFace = -1)
{
    const std::string dir = skyvue::test::makeTempDir(name);
    for (int face = 0; face < 6; ++face)
        if (face != skipFace)
            EXPECT_TRUE(osgDB::writeImageFile(*solidImage(faceColours[face]), dir + GeovelaUtil::skyBoxFaceFiles[face]));
    return dir;
}

const osg::Vec4 modelColour(0.9f, 0.5f, 0.1f, 1.0f);

osg::ref_ptr<osg::Group> modelAt(const osg::Vec3& centre)
{
    return skyvue::test::makeModel({{"Wall [1]", centre, osg::Vec3(1, 1, 1), modelColour}});
}

// The world is z-up; the cube map's faces stand in its own y-up frame: up is +y's face, and
// looking along +y sees -z's face.
TEST(SkyBox, FacesAreSeenInTheirDirectionsAroundTheEyeWithNearbyModelsVisible)
{
    WindowViewer view(W, H);
    osg::ref_ptr<osg::Group> root = new osg::Group;
    osg::ref_ptr<osg::Node> sky = GeovelaUtil::createSkyBox(writeSkyFolder("sky"));
    ASSERT_TRUE(sky);
    root->addChild(sky.get());
    root->addChild(modelAt(osg::Vec3(0, 5, 0)));  // 5 units in front of the eye at the origin
    view.viewer->setSceneData(root.get());
    view.viewer->getCamera()->setComputeNearFarMode(osg::CullSettings::COMPUTE_NEAR_FAR_USING_BOUNDING_VOLUMES);

    struct Direction
    {
        osg::Vec3d look, up;
        Face face;
    };
    const Direction directions[] = {
        {{1, 0, 0}, {0, 0, 1}, posX},  {{-1, 0, 0}, {0, 0, 1}, negX}, {{0, 0, 1}, {0, 1, 0}, posY},
        {{0, 0, -1}, {0, 1, 0}, negY}, {{0, -1, 0}, {0, 0, 1}, posZ}, {{0, 1, 0}, {0, 0, 1}, negZ},
    };
    // Far from the origin the sphere still surrounds the eye.
    for (const osg::Vec3d& eye : {osg::Vec3d(0, 0, 0), osg::Vec3d(100000, -50000, 20000)}) {
        for (const Direction& d : directions) {
            view.look(eye, d.look, d.up);
            view.frames();
            const osg::Vec4& expected = faceColours[d.face];
            EXPECT_TRUE(skyvue::test::isNear(view.pixel(4, 4), expected, 12))
                << "eye " << eye.x() << " look " << d.look.x() << "," << d.look.y() << "," << d.look.z();
            EXPECT_TRUE(skyvue::test::isNear(view.pixel(W - 4, H - 4), expected, 12));
        }
    }

    // The model 5 units ahead covers the middle of the view in front of the sky.
    view.look(osg::Vec3d(0, 0, 0), osg::Vec3d(0, 1, 0));
    view.frames();
    EXPECT_TRUE(skyvue::test::isNear(view.pixel(W / 2, H / 2), modelColour, 12));
    EXPECT_TRUE(skyvue::test::isNear(view.pixel(4, 4), faceColours[negZ], 12));
}

TEST(SkyBox, BadFolderGivesNoSkyBox)
{
    const std::string complete = writeSkyFolder("sky-complete");
    struct Case
    {
        const char* name;
        std::string folder;
    };
    const Case cases[] = {
        {"missing negZ", writeSkyFolder("sky-no-negz", negZ)},
        {"missing posX", writeSkyFolder("sky-no-posx", posX)},
        {"no trailing separator", complete.substr(0, complete.size() - 1)},
        {"empty folder name", ""},
        {"no such folder", complete + "nowhere/"},
    };
    for (const Case& c : cases) {
        osg::ref_ptr<osg::Node> sky = GeovelaUtil::createSkyBox(c.folder);
        EXPECT_FALSE(sky) << c.name;
    }
    EXPECT_TRUE(osg::ref_ptr<osg::Node>(GeovelaUtil::createSkyBox(complete)));
}

// The background fills what the model leaves clear, and the HUD draws over both, whichever
// of HUD and background was added to the scene first.
TEST(Background, DrawnBehindTheModelAndUnderTheHud)
{
    const osg::Vec4 backgroundColour(0.2f, 0.8f, 0.3f, 1.0f);
    const int W = 640, H = 360;  // HUD characters about 7 pixels high
    for (bool hudFirst : {true, false}) {
        WindowViewer view(W, H);
        osg::ref_ptr<osg::Group> root = new osg::Group;
        osg::ref_ptr<ScreenInfoLT> hud = new ScreenInfoLT;
        hud->setInfo("施工进度 2024-05-01");
        osg::ref_ptr<osg::Camera> background = GeovelaUtil::createBackGroundImage(solidImage(backgroundColour).get());
        if (hudFirst)
            root->addChild(hud.get());
        root->addChild(background.get());
        if (!hudFirst)
            root->addChild(hud.get());
        root->addChild(modelAt(osg::Vec3(0, 0, 0)));
        view.viewer->setSceneData(root.get());
        view.look(osg::Vec3d(0, -5, 0), osg::Vec3d(0, 1, 0));
        view.frames(3);

        EXPECT_TRUE(skyvue::test::isNear(view.pixel(W / 2, H / 2), modelColour, 12)) << "hud first " << hudFirst;
        EXPECT_TRUE(skyvue::test::isNear(view.pixel(W - 1, 0), backgroundColour, 12)) << "hud first " << hudFirst;
        // The HUD's text shows at the top left, over the background.
        EXPECT_GT(view.capture->countOther(backgroundColour, 24, 0, H - 12, W / 2, H), 20) << "hud first " << hudFirst;
    }
}

TEST(Background, WithoutAnImageTheModelStillShows)
{
    WindowViewer view(W, H);
    osg::ref_ptr<osg::Group> root = new osg::Group;
    root->addChild(GeovelaUtil::createBackGroundImage(nullptr));
    root->addChild(modelAt(osg::Vec3(0, 0, 0)));
    view.viewer->setSceneData(root.get());
    view.look(osg::Vec3d(0, -5, 0), osg::Vec3d(0, 1, 0));
    view.frames(2);
    EXPECT_TRUE(skyvue::test::isNear(view.pixel(W / 2, H / 2), modelColour, 12));
}

}  // namespace
