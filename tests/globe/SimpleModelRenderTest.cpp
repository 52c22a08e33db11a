// Model layers of an earth file drawn on the globe in a real window: the model stands at its
// place, generated shaders draw what the fixed function draws, and shader policies decide what
// the scene above may do to the model.
#include "globe_drivers/model_simple/SimpleModelSource.h"

#include "support/RenderWindow.h"
#include "support/TestEnv.h"
#include "support/ViewerWindow.h"

#include <gtest/gtest.h>

#include <osgEarth/MapNode>
#include <osgEarth/ModelSource>
#include <osgEarth/ShaderGenerator>
#include <osgEarth/StateSetCache>
#include <osgEarth/VirtualProgram>

#include <osg/CoordinateSystemNode>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Material>
#include <osg/PagedLOD>
#include <osg/TexEnv>
#include <osg/TexMat>
#include <osg/Texture2D>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>

#include <OpenThreads/Thread>

#include <cstdlib>
#include <fstream>
#include <functional>

using namespace osgEarth;
using skyvue::test::FrameCapture;
using skyvue::test::RenderWindow;

namespace {

// The same place as the <location> written by readEarthFile; the camera in SetUp looks down on it.
const double kLon = 116.3, kLat = 39.9;
// The window and captured picture are kSize pixels square.
const int kSize = 64;

// A textured quad east of the model's origin (x 10..50 m, y -20..20 m, z 0), its normals
// leaning away from up so that lighting shows, its colour the vertex colour times a two-tone
// texture.
osg::ref_ptr<osg::Node> makeModel()
{
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec3Array> normals = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec2Array> texCoords = new osg::Vec2Array;
    const osg::Vec2 corners[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // Normals that lean by different amounts at each corner vary the lit shade across the quad.
    // The fixed-function and generated pictures must agree on that variation too.
    const osg::Vec3 leaning[] = {{0.3f, 0, 1}, {0.6f, 0.2f, 1}, {0.2f, 0.5f, 1}, {-0.4f, 0.1f, 1}};
    for (int i = 0; i < 4; ++i) {
        // Unit corners are mapped to metres, for example corner (1,1) to (50,20,0).
        vertices->push_back(osg::Vec3(10 + 40 * corners[i].x(), -20 + 40 * corners[i].y(), 0));
        osg::Vec3 n = leaning[i];
        n.normalize();
        normals->push_back(n);
        texCoords->push_back(corners[i]);
    }
    geometry->setVertexArray(vertices.get());
    geometry->setNormalArray(normals.get(), osg::Array::BIND_PER_VERTEX);
    geometry->setTexCoordArray(0, texCoords.get());
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    colours->push_back(osg::Vec4(0.9f, 0.6f, 0.3f, 1.0f));
    geometry->setColorArray(colours.get(), osg::Array::BIND_OVERALL);
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 4));

    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    unsigned char* data = image->data();
    // Two RGBA texels across. The disabled-shader test reads the left one as white, so the plain
    // vertex colour shows through unchanged.
    const unsigned char texels[8] = {255, 255, 255, 255, 128, 255, 128, 255};
    std::copy(texels, texels + 8, data);
    osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D(image.get());
    texture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::NEAREST);
    texture->setFilter(osg::Texture::MAG_FILTER, osg::Texture::NEAREST);
    // The texture and its mode are set on the geometry's own state set. A change made above it
    // must use OVERRIDE to turn the texture off.
    geometry->getOrCreateStateSet()->setTextureAttributeAndModes(0, texture.get());

    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(geometry.get());
    return geode;
}

class ModelLayerPicture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test gets its own folder, named after the test, so the earth and model files of
        // different tests never collide.
        dir = skyvue::test::makeTempDir(std::string("ModelLayerPicture_") +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // IncludeData writes the texture image into the .osgb, so the model file can be read on
        // its own.
        osg::ref_ptr<osgDB::Options> options = new osgDB::Options("WriteImageHint=IncludeData");
        ASSERT_TRUE(osgDB::writeNodeFile(*makeModel(), dir + "house.osgb", options.get()));
        // If no viewer can be attached, ok stays false, and every test stops at its
        // ASSERT_TRUE(ok).
        ok = skyvue::test::attachViewer(viewer, window);
        if (!ok)
            return;
        viewer.getCamera()->setClearColor(osg::Vec4(0, 0, 0, 1));
        // Near and far stay at the fixed 10 and 5000 of the orthographic projection below, rather
        // than being recomputed from the scene each frame.
        viewer.getCamera()->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
        capture = FrameCapture::attach(viewer);

        // Looking straight down on the model's place from 1000 m, north up, 200 m across.
        osg::ref_ptr<osg::EllipsoidModel> ellipsoid = new osg::EllipsoidModel;
        osg::Matrixd enu;
        // The local frame at the place, at height 0: x points east, y north, z up.
        ellipsoid->computeLocalToWorldTransformFromLatLongHeight(osg::DegreesToRadians(kLat),
                                                                 osg::DegreesToRadians(kLon), 0.0, enu);
        const osg::Vec3d origin = osg::Vec3d() * enu;
        // The up and north directions are taken as differences of transformed points, so the
        // matrix's translation drops out.
        const osg::Vec3d up = osg::Vec3d(0, 0, 1) * enu - origin;
        const osg::Vec3d north = osg::Vec3d(0, 1, 0) * enu - origin;
        viewer.getCamera()->setViewMatrixAsLookAt(origin + up * 1000.0, origin, north);
        // 200 m across 64 pixels is about 3.1 m per pixel, with the model's origin at the centre
        // pixel.
        viewer.getCamera()->setProjectionMatrixAsOrtho(-100, 100, -100, 100, 10, 5000);
    }

    // The map node of an earth file with one model layer of the given shader policy.
    osg::ref_ptr<MapNode> readEarthFile(const char* policy)
    {
        const std::string file = dir + policy + ".earth";
        // The temporary stream is flushed and closed at the end of this statement, before the file
        // is read. The model url is relative to the earth file's folder.
        std::ofstream(file) << "<map version=\"2\">\n"
                               "  <model name=\"house\" driver=\"simple\">\n"
                               "    <url>house.osgb</url>\n"
                               "    <location>116.3 39.9 0</location>\n"
                               "    <shader_policy>" << policy << "</shader_policy>\n"
                               "  </model>\n"
                               "</map>\n";
        osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(file);
        // The returned ref_ptr takes its own reference before node's goes away, so the map node
        // outlives this function. A root that is not a MapNode gives null.
        return dynamic_cast<MapNode*>(node.get());
    }

    // One frame is drawn, and the picture the capture holds afterwards is returned.
    osg::ref_ptr<osg::Image> draw(osg::Node* scene)
    {
        viewer.setSceneData(scene);
        viewer.frame();
        return capture->image();
    }

    // The largest difference of any channel between two pictures.
    static int largestDifference(const osg::Image& a, const osg::Image& b)
    {
        int worst = 0;
        for (int y = 0; y < a.t(); ++y)
            for (int x = 0; x < a.s(); ++x)
                for (int c = 0; c < 3; ++c)
                    worst = std::max(worst, std::abs(int(a.data(x, y)[c]) - int(b.data(x, y)[c])));
        return worst;
    }

    // A program above the model that paints everything magenta and turns the fixed-function
    // lighting off, as a globe lit by its own shaders does.
    static void paintMagentaAbove(MapNode* mapNode)
    {
        // The state goes on the map node, above the model layer group, so any model that inherits
        // it is painted magenta.
        osg::StateSet* stateSet = mapNode->getOrCreateStateSet();
        stateSet->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
        VirtualProgram* vp = VirtualProgram::getOrCreate(stateSet);
        vp->setFunction("test_magenta", "void test_magenta(inout vec4 color) { color = vec4(1.0, 0.0, 1.0, 1.0); }\n",
                        ShaderComp::LOCATION_FRAGMENT_COLORING);
    }

    std::string dir;
    RenderWindow window{kSize, kSize};
    osgViewer::Viewer viewer;
    osg::ref_ptr<FrameCapture> capture;
    bool ok = false;
};

// The programs of the virtual programs in the graph, as composed for their own functions.
void collectPrograms(osg::Node* node, std::vector<const osg::Program*>& out)
{
    if (osg::StateSet* stateSet = node->getStateSet())
        if (VirtualProgram* vp = VirtualProgram::get(stateSet))
            out.push_back(vp->programFor(vp->collect({})));
    if (osg::Group* group = node->asGroup())
        for (unsigned i = 0; i < group->getNumChildren(); ++i)
            collectPrograms(group->getChild(i), out);
}

// The model's own pixels: east of the place (right of the centre), not west of it.
const int kEastX = kSize / 2 + 12, kWestX = kSize / 2 - 12, kMidY = kSize / 2;

}  // namespace

TEST_F(ModelLayerPicture, StandsAtItsPlaceAndGeneratedShadersDrawTheFixedFunctionPicture)
{
    ASSERT_TRUE(ok);
    // The "inherit" policy adds no program of its own, so this picture is the fixed-function
    // reference.
    osg::ref_ptr<MapNode> fixedFunction = readEarthFile("inherit");
    ASSERT_TRUE(fixedFunction.valid());
    ASSERT_EQ(fixedFunction->getModelLayerGroup()->getNumChildren(), 1u);
    osg::ref_ptr<osg::Image> reference = draw(fixedFunction.get());
    const osg::Vec4ub east = capture->pixel(kEastX, kMidY);
    // The lit pixel east of the place must be clearly brighter than black: the three channels
    // together must exceed 60.
    EXPECT_GT(int(east.r()) + east.g() + east.b(), 60);
    EXPECT_TRUE(skyvue::test::isNear(capture->pixel(kWestX, kMidY), osg::Vec4(0, 0, 0, 1), 2));
    // Row 60 is about 87 m north, beyond the quad's 20 m, so it must be background.
    EXPECT_TRUE(skyvue::test::isNear(capture->pixel(kSize / 2, kSize - 4), osg::Vec4(0, 0, 0, 1), 2));
    // Both texels show: the texture is on.
    EXPECT_NE(capture->pixel(kSize / 2 + 8, kMidY), capture->pixel(kSize / 2 + 36, kMidY));

    // The generated program draws the same picture, whatever program and lighting are above.
    osg::ref_ptr<MapNode> generated = readEarthFile("generate");
    ASSERT_TRUE(generated.valid());
    // The generated program must ignore both the magenta function and the lighting switched off
    // above it.
    paintMagentaAbove(generated.get());
    osg::ref_ptr<osg::Image> picture = draw(generated.get());
    EXPECT_LE(largestDifference(*reference, *picture), 3);

    // Drawn by the generated programs, linked in this context (not by the fixed function after
    // a failed link).
    std::vector<const osg::Program*> programs;
    collectPrograms(generated->getModelLayerGroup(), programs);
    ASSERT_FALSE(programs.empty());
    osg::State* state = viewer.getCamera()->getGraphicsContext()->getState();
    for (const osg::Program* program : programs) {
        // getPCP gives null for a program never applied in this context. isLinked shows the
        // generated shaders really compiled and linked.
        const osg::Program::PerContextProgram* pcp = program->getPCP(*state);
        ASSERT_NE(pcp, nullptr);
        EXPECT_TRUE(pcp->isLinked());
    }
    // If SKYVUE_MODEL_PICTURES is set, both pictures are written there as PNG files for
    // inspection.
    if (const char* out = std::getenv("SKYVUE_MODEL_PICTURES")) {
        osgDB::writeImageFile(*reference, std::string(out) + "/fixed.png");
        osgDB::writeImageFile(*picture, std::string(out) + "/generated.png");
    }
}

TEST_F(ModelLayerPicture, DisabledShadersDrawUnlitAndInheritTakesTheProgramAbove)
{
    ASSERT_TRUE(ok);
    osg::ref_ptr<MapNode> lit = readEarthFile("inherit");
    draw(lit.get());
    // Taken with the fixed-function lighting on, for the comparison below.
    const osg::Vec4ub litPixel = capture->pixel(kSize / 2 + 8, kMidY);

    // Fixed function under a globe that turns its lighting off: the plain colour times the
    // white texel, no shading.
    osg::ref_ptr<MapNode> disabled = readEarthFile("disable");
    paintMagentaAbove(disabled.get());
    draw(disabled.get());
    const osg::Vec4 plain(0.9f, 0.6f, 0.3f, 1.0f);
    // With lighting off, the vertex colour times the white texel is the plain vertex colour.
    EXPECT_TRUE(skyvue::test::isNear(capture->pixel(kSize / 2 + 8, kMidY), plain, 2));
    // The lit pixel differs from the plain colour by more than 6, so the match above really means
    // no shading was applied.
    EXPECT_FALSE(skyvue::test::isNear(litPixel, plain, 6));

    osg::ref_ptr<MapNode> inherited = readEarthFile("inherit");
    paintMagentaAbove(inherited.get());
    draw(inherited.get());
    // "inherit" takes the magenta program from above.
    EXPECT_TRUE(skyvue::test::isNear(capture->pixel(kSize / 2 + 8, kMidY), osg::Vec4(1, 0, 1, 1), 2));
}

TEST_F(ModelLayerPicture, HiddenAndRemovedLayersAreNotDrawn)
{
    ASSERT_TRUE(ok);
    osg::ref_ptr<MapNode> mapNode = readEarthFile("generate");
    ModelLayerVector layers;
    mapNode->getMap()->getModelLayers(layers);
    ASSERT_EQ(layers.size(), 1u);
    const osg::Vec4 black(0, 0, 0, 1);

    draw(mapNode.get());
    EXPECT_FALSE(skyvue::test::isNear(capture->pixel(kEastX, kMidY), black, 2));
    // A hidden layer draws nothing at the model's pixel.
    layers[0]->setVisible(false);
    draw(mapNode.get());
    EXPECT_TRUE(skyvue::test::isNear(capture->pixel(kEastX, kMidY), black, 2));
    layers[0]->setVisible(true);
    // Removing the layer takes its node out of the group, even though the layer itself is still
    // marked visible.
    mapNode->onModelLayerRemoved(layers[0].get());
    draw(mapNode.get());
    EXPECT_TRUE(skyvue::test::isNear(capture->pixel(kEastX, kMidY), black, 2));
    mapNode->onModelLayerAdded(layers[0].get(), 0);
    mapNode->onModelLayerAdded(layers[0].get(), 0);  // once only
    // Adding the same layer twice leaves a single child.
    EXPECT_EQ(mapNode->getModelLayerGroup()->getNumChildren(), 1u);
    draw(mapNode.get());
    EXPECT_FALSE(skyvue::test::isNear(capture->pixel(kEastX, kMidY), black, 2));
}

namespace {

// Notes the LOD scale the cull has below it.
struct LodScaleProbe : public osg::NodeCallback {
    void operator()(osg::Node* node, osg::NodeVisitor* nv) override
    {
        // Only cull traversals carry a LOD scale, so other traversals leave the stored value
        // alone.
        if (osg::CullStack* cullStack = nv->asCullStack())
            seen = cullStack->getLODScale();
        traverse(node, nv);
    }
    // A value of -1 means no cull has reached this node yet.
    float seen = -1.0f;
};

}  // namespace

// The camera's LOD scale of 2 times the option's 0.25 gives the 0.5 seen inside the model. The
// sibling outside it keeps the camera's 2.
TEST_F(ModelLayerPicture, LodScaleAppliesBelowTheModelOnly)
{
    ASSERT_TRUE(ok);
    Config conf("model");
    conf.add("driver", "simple");
    conf.add("lod_scale", "0.25");
    osgEarth::Drivers::SimpleModelOptions options{ConfigOptions(conf)};
    osg::ref_ptr<osg::Group> inside = new osg::Group;
    inside->addChild(makeModel());
    osg::ref_ptr<LodScaleProbe> insideProbe = new LodScaleProbe;
    inside->setCullCallback(insideProbe.get());
    // The node is handed over directly, without a url to read.
    options.node() = inside;
    osg::ref_ptr<ModelSource> source = ModelSourceFactory::create(options);
    ASSERT_TRUE(source.valid());
    osg::ref_ptr<osg::Node> model = source->createNode(nullptr, nullptr);

    osg::ref_ptr<osg::Group> outside = new osg::Group;
    osg::ref_ptr<LodScaleProbe> outsideProbe = new LodScaleProbe;
    outside->setCullCallback(outsideProbe.get());
    outside->addChild(makeModel());
    osg::ref_ptr<osg::Group> scene = new osg::Group;
    scene->addChild(model.get());
    scene->addChild(outside.get());
    viewer.getCamera()->setLODScale(2.0f);
    // Looking down from 100 m over x = 30, the middle of the quad's 10 to 50 m span.
    viewer.getCamera()->setViewMatrixAsLookAt(osg::Vec3d(30, 0, 100), osg::Vec3d(30, 0, 0), osg::Vec3d(0, 1, 0));
    draw(scene.get());
    EXPECT_FLOAT_EQ(insideProbe->seen, 0.5f);
    EXPECT_FLOAT_EQ(outsideProbe->seen, 2.0f);
}

namespace {

// A model with the makeModel quad whose state the case changes.
osg::ref_ptr<osg::Node> modelWith(const std::function<void(osg::StateSet*)>& change)
{
    osg::ref_ptr<osg::Node> model = makeModel();
    osg::ref_ptr<osg::Group> group = new osg::Group;
    group->addChild(model.get());
    // The change is made on a group above the quad, so the quad's own texture state stays beneath
    // it.
    change(group->getOrCreateStateSet());
    return group;
}

osg::ref_ptr<osg::Texture2D> textureOf(GLenum format, const std::vector<unsigned char>& texels)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    // The image width is the byte count divided by the format's component count: six RGB bytes
    // make two texels.
    const unsigned components = osg::Image::computeNumComponents(format);
    image->allocateImage(int(texels.size() / components), 1, 1, format, GL_UNSIGNED_BYTE);
    std::copy(texels.begin(), texels.end(), image->data());
    osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D(image.get());
    texture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::NEAREST);
    texture->setFilter(osg::Texture::MAG_FILTER, osg::Texture::NEAREST);
    return texture;
}

}  // namespace

// Fixed-function looks against the programs generated for them, one picture each.
TEST_F(ModelLayerPicture, GeneratedLooksMatchTheFixedFunction)
{
    ASSERT_TRUE(ok);
    // The quad at the origin, seen from above.
    viewer.getCamera()->setViewMatrixAsLookAt(osg::Vec3d(30, 0, 100), osg::Vec3d(30, 0, 0), osg::Vec3d(0, 1, 0));
    using Change = std::function<void(osg::StateSet*)>;
    const std::vector<std::pair<const char*, Change>> cases = {
        {"material without colour tracking",
         [](osg::StateSet* ss) {
             osg::ref_ptr<osg::Material> m = new osg::Material;
             // With colour tracking off, lighting uses the material's colours and ignores the
             // vertex colour.
             m->setColorMode(osg::Material::OFF);
             m->setDiffuse(osg::Material::FRONT_AND_BACK, osg::Vec4(0.2f, 0.9f, 0.4f, 1));
             m->setAmbient(osg::Material::FRONT_AND_BACK, osg::Vec4(0.3f, 0.1f, 0.1f, 1));
             m->setEmission(osg::Material::FRONT_AND_BACK, osg::Vec4(0.1f, 0.0f, 0.2f, 1));
             m->setSpecular(osg::Material::FRONT_AND_BACK, osg::Vec4(0.5f, 0.5f, 0.5f, 1));
             m->setShininess(osg::Material::FRONT_AND_BACK, 8.0f);
             ss->setAttributeAndModes(m.get());
         }},
        {"diffuse tracking only",
         [](osg::StateSet* ss) {
             osg::ref_ptr<osg::Material> m = new osg::Material;
             // Only diffuse follows the vertex colour. Ambient comes from the material.
             m->setColorMode(osg::Material::DIFFUSE);
             m->setAmbient(osg::Material::FRONT_AND_BACK, osg::Vec4(0.0f, 0.4f, 0.4f, 1));
             ss->setAttributeAndModes(m.get());
         }},
        {"lighting off", [](osg::StateSet* ss) { ss->setMode(GL_LIGHTING, osg::StateAttribute::OFF); }},
        {"replace with an RGB texture",
         [](osg::StateSet* ss) {
             ss->setTextureAttributeAndModes(0, textureOf(GL_RGB, {40, 200, 90, 250, 30, 30}).get());
             ss->setTextureAttributeAndModes(0, new osg::TexEnv(osg::TexEnv::REPLACE));
         }},
        {"decal with half-transparent texels",
         [](osg::StateSet* ss) {
             ss->setTextureAttributeAndModes(0, textureOf(GL_RGBA, {0, 0, 255, 128, 255, 255, 0, 64}).get());
             ss->setTextureAttributeAndModes(0, new osg::TexEnv(osg::TexEnv::DECAL));
         }},
        {"add",
         [](osg::StateSet* ss) {
             ss->setTextureAttributeAndModes(0, textureOf(GL_RGBA, {60, 0, 120, 200, 0, 90, 30, 255}).get());
             ss->setTextureAttributeAndModes(0, new osg::TexEnv(osg::TexEnv::ADD));
         }},
        {"blend with the environment colour",
         [](osg::StateSet* ss) {
             ss->setTextureAttributeAndModes(0, textureOf(GL_RGBA, {60, 200, 120, 200, 255, 90, 30, 255}).get());
             osg::ref_ptr<osg::TexEnv> env = new osg::TexEnv(osg::TexEnv::BLEND);
             env->setColor(osg::Vec4(0.1f, 0.3f, 0.9f, 1.0f));
             ss->setTextureAttributeAndModes(0, env.get());
         }},
        {"texture matrix",
         [](osg::StateSet* ss) {
             ss->setTextureAttributeAndModes(0, new osg::TexMat(osg::Matrix::translate(0.5, 0, 0)));
         }},
        {"texture turned off",
         [](osg::StateSet* ss) {
             // OVERRIDE is needed to beat the texture mode turned on in the geometry's own state
             // set below.
             ss->setTextureMode(0, GL_TEXTURE_2D, osg::StateAttribute::OFF | osg::StateAttribute::OVERRIDE);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        osg::ref_ptr<osg::Image> reference = draw(modelWith(c.second).get());
        // A second graph from the same change, so the shader generator never touches the graph
        // drawn as the reference.
        osg::ref_ptr<osg::Node> generated = modelWith(c.second);
        osg::ref_ptr<StateSetCache> cache = new StateSetCache;
        ShaderGenerator generator;
        // A fresh state set cache for each case keeps state from one case out of the next.
        generator.run(generated.get(), cache.get());
        osg::ref_ptr<osg::Image> picture = draw(generated.get());
        EXPECT_LE(largestDifference(*reference, *picture), 3);
        std::vector<const osg::Program*> programs;
        collectPrograms(generated.get(), programs);
        ASSERT_FALSE(programs.empty());
        osg::State* state = viewer.getCamera()->getGraphicsContext()->getState();
        for (const osg::Program* program : programs)
            EXPECT_TRUE(program->getPCP(*state) && program->getPCP(*state)->isLinked());
        // The picture must hold more than 20 pixels other than black, so a case that draws nothing
        // cannot pass by matching an equally empty reference.
        EXPECT_GT(capture->countOther(osg::Vec4(0, 0, 0, 1), 2, 0, 0, kSize, kSize), 20);
    }
}

namespace {

// A model whose only content pages in from a file, under a group that turns lighting off.
osg::ref_ptr<osg::Group> pagedModel(const std::string& folder, osg::ref_ptr<osg::PagedLOD>& paged)
{
    paged = new osg::PagedLOD;
    // The database path makes "tile.osgb" resolve inside the test folder.
    paged->setDatabasePath(folder);
    paged->setFileName(0, "tile.osgb");
    // The range reaches 10,000 km, so the child is always in range and is requested on the first
    // frame.
    paged->setRange(0, 0.0f, 1.0e7f);
    paged->setCenterMode(osg::LOD::USER_DEFINED_CENTER);
    paged->setCenter(osg::Vec3(30, 0, 0));
    paged->setRadius(60.0f);
    osg::ref_ptr<osg::Group> model = new osg::Group;
    // Lighting is turned off above the paged node. The generated programs must read this state
    // when the child is read.
    model->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    model->addChild(paged.get());
    return model;
}

}  // namespace

// Paged children get the programs for the state at their paged node as they are read.
TEST_F(ModelLayerPicture, PagedChildrenGetTheirProgramsWhenRead)
{
    ASSERT_TRUE(ok);
    osg::ref_ptr<osgDB::Options> writeOptions = new osgDB::Options("WriteImageHint=IncludeData");
    // The paged child: the same quad as the fixed-function model.
    ASSERT_TRUE(osgDB::writeNodeFile(*makeModel(), dir + "tile.osgb", writeOptions.get()));
    viewer.getCamera()->setViewMatrixAsLookAt(osg::Vec3d(30, 0, 100), osg::Vec3d(30, 0, 0), osg::Vec3d(0, 1, 0));

    std::vector<osg::ref_ptr<osg::Image>> pictures;
    // The same paged model under both policies. The two pictures must match.
    for (const char* policy : {"inherit", "generate"}) {
        SCOPED_TRACE(policy);
        osg::ref_ptr<osg::PagedLOD> paged;
        Config conf("model");
        conf.add("driver", "simple");
        conf.add("shader_policy", policy);
        osgEarth::Drivers::SimpleModelOptions options{ConfigOptions(conf)};
        options.node() = pagedModel(dir, paged);
        osg::ref_ptr<ModelSource> source = ModelSourceFactory::create(options);
        ASSERT_TRUE(source.valid());
        osg::ref_ptr<osg::Node> model = source->createNode(nullptr, nullptr);
        viewer.setSceneData(model.get());
        // Generous: the pager's threads may be slow on a loaded machine.
        for (int i = 0; i < 3000 && paged->getNumChildren() == 0; ++i) {
            viewer.frame();
            OpenThreads::Thread::microSleep(10000);
        }
        ASSERT_EQ(paged->getNumChildren(), 1u);
        // One more frame, so the child that was just merged is drawn before the capture.
        viewer.frame();
        pictures.push_back(capture->image());
        EXPECT_GT(capture->countOther(osg::Vec4(0, 0, 0, 1), 2, 0, 0, kSize, kSize), 20);
    }
    EXPECT_LE(largestDifference(*pictures[0], *pictures[1]), 3);
}
