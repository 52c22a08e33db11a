// Compiled tiles drawn into a real window: layers blend by their opacity, hidden layers are
// left out, the parent texture is bound with its matrix, and textures drawn after a tile are
// still the right ones (the tile keeps OSG's record of bound textures true).

#include "globe_drivers/engine_mp/MPGeometry.h"
#include "globe_drivers/engine_mp/MPTerrainEngineOptions.h"
#include "globe_drivers/engine_mp/TileModel.h"
#include "globe_drivers/engine_mp/TileModelCompiler.h"
#include "support/RenderWindow.h"
#include "support/ViewerWindow.h"

#include <gtest/gtest.h>

#include <osgEarth/ImageLayer>
#include <osgEarth/Locators>
#include <osgEarth/Map>
#include <osgEarth/MapFrame>
#include <osgEarth/MapInfo>

#include <osg/BlendFunc>
#include <osg/ClusterCullingCallback>
#include <osg/Depth>
#include <osg/Geode>
#include <osg/Program>
#include <osg/Texture2D>
#include <osgViewer/Viewer>

using namespace osgEarth;
using namespace osgEarth::Drivers::MPTerrainEngine;
using skyvue::test::FrameCapture;
using skyvue::test::RenderWindow;

namespace {

const char* const kVertex = R"(#version 120
uniform mat4 oe_layer_parent_matrix;
varying vec2 tc;
varying vec2 ptc;
void main() {
    gl_Position = ftransform();
    tc = gl_MultiTexCoord0.st;
    ptc = (oe_layer_parent_matrix * vec4(gl_MultiTexCoord1.st, 0.0, 1.0)).st;
})";

const char* const kFragment = R"(#version 120
uniform sampler2D tex0;
uniform sampler2D tex1;
uniform float oe_layer_opacity;
uniform float parent_mix;
varying vec2 tc;
varying vec2 ptc;
void main() {
    vec4 c = mix(texture2D(tex0, tc), texture2D(tex1, ptc), parent_mix);
    gl_FragColor = vec4(c.rgb, c.a * oe_layer_opacity);
})";

osg::Image* solid(const osg::Vec4& colour, int size = 16)
{
    auto* image = new osg::Image;
    image->allocateImage(size, size, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    for (int t = 0; t < size; ++t)
        for (int s = 0; s < size; ++s) {
            unsigned char* p = image->data(s, t);
            for (int k = 0; k < 4; ++k)
                p[k] = (unsigned char)std::lround(colour[k] * 255.0f);
        }
    return image;
}

// A parent image whose north-west quarter is `nw` and the rest `other`.
osg::Image* quarters(const osg::Vec4& nw, const osg::Vec4& other)
{
    osg::Image* image = solid(other, 32);
    for (int t = 16; t < 32; ++t)
        for (int s = 0; s < 16; ++s) {
            unsigned char* p = image->data(s, t);
            for (int k = 0; k < 4; ++k)
                p[k] = (unsigned char)std::lround(nw[k] * 255.0f);
        }
    return image;
}

struct Scene {
    osg::ref_ptr<Map> map = new Map;
    osg::ref_ptr<ImageLayer> red = new ImageLayer(ImageLayerOptions());
    osg::ref_ptr<ImageLayer> blue = new ImageLayer(ImageLayerOptions());
    const TileKey parentKey{5, 40, 10, Profile::create("global-geodetic")};
    const TileKey key = parentKey.createChildKey(0);
    MPTerrainEngineOptions options;
    osg::ref_ptr<TileNode> tile;
    osg::ref_ptr<osg::Uniform> parentMix = new osg::Uniform("parent_mix", 0.0f);

    Scene()
    {
        map->addImageLayer(red.get());
        map->addImageLayer(blue.get());
        blue->setOpacity(0.5f);
    }

    // The parent tile's model, holding `image` for the red layer.
    osg::ref_ptr<TileModel> parentModel(osg::Image* image)
    {
        const MapInfo info(map.get());
        MapFrame frame(map.get(), Map::TERRAIN_LAYERS);
        osg::ref_ptr<TileModel> parent = new TileModel(frame.getRevision(), info);
        parent->setKey(parentKey);
        parent->setLocator(GeoLocator::createForKey(parentKey, info));
        parent->colorData()[int(red->getUID())] =
            TileModel::ColorData(red.get(), 0, image, GeoLocator::createForKey(parentKey, info), parentKey, false);
        return parent;
    }

    // The tile with its two layers; the parent model holds `parentImage` for the red layer.
    void compile(osg::Image* parentImage = nullptr)
    {
        compileUnder(parentImage ? parentModel(parentImage) : nullptr);
    }
    void compileUnder(TileModel* parent)
    {
        const MapInfo info(map.get());
        MapFrame frame(map.get(), Map::TERRAIN_LAYERS);
        osg::ref_ptr<TileModel> model = new TileModel(frame.getRevision(), info);
        model->setKey(key);
        model->setLocator(GeoLocator::createForKey(key, info));
        model->colorData()[int(red->getUID())] = TileModel::ColorData(
            red.get(), 0, solid(osg::Vec4(1, 0, 0, 1)), GeoLocator::createForKey(key, info), key, false);
        model->colorData()[int(blue->getUID())] = TileModel::ColorData(
            blue.get(), 1, solid(osg::Vec4(0, 0, 1, 1)), GeoLocator::createForKey(key, info), key, false);
        model->parentModel() = parent;
        osg::ref_ptr<TileModelCompiler> compiler = new TileModelCompiler(MaskLayerVector(), 0, true, options);
        tile = compiler->compile(model.get(), frame);
        keepParent = parent;
    }
    osg::ref_ptr<TileModel> keepParent;

    osg::Node* root()
    {
        auto* group = new osg::Group;
        osg::StateSet* ss = group->getOrCreateStateSet();
        auto* program = new osg::Program;
        program->addShader(new osg::Shader(osg::Shader::VERTEX, kVertex));
        program->addShader(new osg::Shader(osg::Shader::FRAGMENT, kFragment));
        ss->setAttributeAndModes(program);
        ss->addUniform(new osg::Uniform("tex0", 0));
        ss->addUniform(new osg::Uniform("tex1", 1));
        ss->addUniform(parentMix.get());
        ss->setAttributeAndModes(new osg::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA));
        ss->setAttributeAndModes(new osg::Depth(osg::Depth::LEQUAL));
        ss->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
        group->addChild(tile.get());
        return group;
    }
};

class TileDraw : public testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<RenderWindow>(64, 64);
        ASSERT_TRUE(window->valid());
        ASSERT_TRUE(skyvue::test::attachViewer(viewer, *window));
        capture = FrameCapture::attach(viewer);
        viewer.getCamera()->setClearColor(osg::Vec4(0, 0, 0, 1));
    }

    // Looks straight down at the tile, which fills the window.
    osg::Vec4ub draw(osg::Node* root, const osg::Vec3d& centre, double radius)
    {
        viewer.setSceneData(root);
        const osg::Vec3d up = centre / centre.length();
        const osg::Vec3d north = osg::Vec3d(0, 0, 1) - up * up.z();
        viewer.getCamera()->setViewMatrixAsLookAt(centre + up * radius * 4.0, centre, north);
        viewer.getCamera()->setProjectionMatrixAsOrtho(-radius * 0.3, radius * 0.3, -radius * 0.3, radius * 0.3,
                                                       radius, radius * 8.0);
        viewer.getCamera()->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
        viewer.frame();
        viewer.frame();
        return capture->pixel(32, 32);
    }

    std::unique_ptr<RenderWindow> window;
    osgViewer::Viewer viewer;
    osg::ref_ptr<FrameCapture> capture;
};

osg::Vec3d centreOf(const TileNode& tile) { return tile.getMatrix().getTrans(); }
double radiusOf(const TileNode& tile) { return tile.getBound().radius(); }

}  // namespace

TEST_F(TileDraw, LayersBlendByOpacityAndHiddenLayersAreLeftOut)
{
    struct Case {
        const char* name;
        bool redVisible, blueVisible;
        float blueOpacity;
        osg::Vec4 expected;
    } cases[] = {
        {"red under half blue", true, true, 0.5f, {0.5f, 0, 0.5f, 1}},
        {"blue hidden", true, false, 0.5f, {1, 0, 0, 1}},
        {"red hidden", false, true, 0.5f, {0, 0, 0.5f, 1}},
        {"blue a quarter", true, true, 0.25f, {0.75f, 0, 0.25f, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        scene.compile();
        scene.red->setVisible(c.redVisible);
        scene.blue->setVisible(c.blueVisible);
        scene.blue->setOpacity(c.blueOpacity);
        const osg::Vec4ub px = draw(scene.root(), centreOf(*scene.tile), radiusOf(*scene.tile));
        EXPECT_TRUE(skyvue::test::isNear(px, c.expected, 12))
            << int(px.r()) << "," << int(px.g()) << "," << int(px.b());
    }
}

// A tile follows the map's layer order and layer removals at its next draw, without a rebuild.
TEST_F(TileDraw, LayerOrderFollowsTheMap)
{
    struct Case {
        const char* name;
        int change;  // 0 none, 1 blue moved under red, 2 blue removed, 3 red removed
        osg::Vec4 expected;
    } cases[] = {
        {"as built", 0, {0.5f, 0, 0.5f, 1}},
        {"blue moved under the opaque red", 1, {1, 0, 0, 1}},
        {"blue removed", 2, {1, 0, 0, 1}},
        {"red removed", 3, {0, 0, 0.5f, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        scene.compile();
        osg::ref_ptr<osg::Node> root = scene.root();
        draw(root.get(), centreOf(*scene.tile), radiusOf(*scene.tile));
        if (c.change == 1)
            scene.map->moveImageLayer(scene.blue.get(), 0);
        else if (c.change == 2)
            scene.map->removeImageLayer(scene.blue.get());
        else if (c.change == 3)
            scene.map->removeImageLayer(scene.red.get());
        const osg::Vec4ub px = draw(root.get(), centreOf(*scene.tile), radiusOf(*scene.tile));
        EXPECT_TRUE(skyvue::test::isNear(px, c.expected, 12))
            << int(px.r()) << "," << int(px.g()) << "," << int(px.b());
    }
}

// The child tile (the parent's north-west quarter) reads the parent texture through the parent
// matrix on the unit after the layer's: it shows only the parent's north-west colour.
TEST_F(TileDraw, ParentTextureBlend)
{
    Scene scene;
    scene.blue->setVisible(false);
    scene.compile(quarters(osg::Vec4(1, 1, 0, 1), osg::Vec4(0.2f, 0.2f, 0.2f, 1)));
    scene.parentMix->set(1.0f);
    const osg::Vec4ub px = draw(scene.root(), centreOf(*scene.tile), radiusOf(*scene.tile));
    EXPECT_TRUE(skyvue::test::isNear(px, osg::Vec4(1, 1, 0, 1), 12))
        << int(px.r()) << "," << int(px.g()) << "," << int(px.b());
    const int yellow = capture->countNear(osg::Vec4(1, 1, 0, 1), 12);
    const int grey = capture->countNear(osg::Vec4(0.2f, 0.2f, 0.2f, 1), 12);
    EXPECT_GT(yellow, 64 * 64 / 2);
    EXPECT_EQ(grey, 0);
}

// Quick release: a tile taken out of the scene gives back the GL objects of its textures, even
// though its own draw layers hold them, but not a texture a child tile still draws as its parent.
TEST_F(TileDraw, ReleasedTilesGiveTheirTexturesBack)
{
    Scene scene;
    scene.blue->setVisible(false);
    scene.compile(quarters(osg::Vec4(1, 1, 0, 1), osg::Vec4(0.2f, 0.2f, 0.2f, 1)));
    scene.parentMix->set(0.5f);
    draw(scene.root(), centreOf(*scene.tile), radiusOf(*scene.tile));
    osg::State* state = viewer.getCamera()->getGraphicsContext()->getState();
    const unsigned id = state->getContextID();

    MPGeometry* surface = dynamic_cast<MPGeometry*>(scene.tile->getChild(0)->asGeode()->getDrawable(0));
    ASSERT_TRUE(surface);
    osg::Texture* own = surface->getLayers()[0]._tex.get();
    osg::Texture* parent = surface->getLayers()[0]._texParent.get();
    ASSERT_TRUE(own && parent);
    ASSERT_TRUE(own->getTextureObject(id));
    ASSERT_TRUE(parent->getTextureObject(id));

    // The parent tile goes first: its texture stays, the child still draws it.
    osg::ref_ptr<TileNode> parentTile = new TileNode(scene.parentKey, scene.keepParent.get());
    parentTile->releaseGLObjects(state);
    EXPECT_TRUE(parent->getTextureObject(id));

    scene.tile->releaseGLObjects(state);
    EXPECT_FALSE(own->getTextureObject(id));
    EXPECT_TRUE(parent->getTextureObject(id));
}

// Each texture of a retired tile is held back only while a child draws it: a layer the children
// do not have is given back at once, and handed to no child afterwards, while the shared one stays.
TEST_F(TileDraw, ReleasedTilesHoldBackOnlyTheTexturesChildrenDraw)
{
    Scene scene;
    scene.blue->setVisible(false);
    osg::ref_ptr<ImageLayer> green = new ImageLayer(ImageLayerOptions());
    scene.map->addImageLayer(green.get());
    osg::ref_ptr<TileModel> parent = scene.parentModel(quarters(osg::Vec4(1, 1, 0, 1), osg::Vec4(0.2f, 0.2f, 0.2f, 1)));
    {
        const MapInfo info(scene.map.get());
        parent->colorData()[int(green->getUID())] =
            TileModel::ColorData(green.get(), 1, solid(osg::Vec4(0, 1, 0, 1)),
                                 GeoLocator::createForKey(scene.parentKey, info), scene.parentKey, false);
    }
    osg::Texture* red = parent->colorData()[int(scene.red->getUID())].getTexture();
    osg::Texture* greenTexture = parent->colorData()[int(green->getUID())].getTexture();

    // The parent tile drawn (its green layer covers the red one), then its child, which has no
    // green layer and draws the parent's red texture.
    {
        MapFrame frame(scene.map.get(), Map::TERRAIN_LAYERS);
        osg::ref_ptr<TileModelCompiler> compiler = new TileModelCompiler(MaskLayerVector(), 0, true, scene.options);
        scene.tile = compiler->compile(parent.get(), frame);
    }
    osg::ref_ptr<TileNode> parentTile = scene.tile;
    draw(scene.root(), centreOf(*parentTile), radiusOf(*parentTile));
    scene.compileUnder(parent.get());
    scene.parentMix->set(0.5f);
    draw(scene.root(), centreOf(*scene.tile), radiusOf(*scene.tile));
    osg::State* state = viewer.getCamera()->getGraphicsContext()->getState();
    const unsigned id = state->getContextID();
    ASSERT_TRUE(red->getTextureObject(id));
    ASSERT_TRUE(greenTexture->getTextureObject(id));

    parentTile->releaseGLObjects(state);
    EXPECT_TRUE(red->getTextureObject(id)) << "the child still draws it";
    EXPECT_FALSE(greenTexture->getTextureObject(id)) << "no child draws it";

    // A later child with a green layer blends its own green, never the given-back one.
    osg::ref_ptr<TileNode> firstChild = scene.tile;
    {
        const MapInfo info(scene.map.get());
        MapFrame frame(scene.map.get(), Map::TERRAIN_LAYERS);
        osg::ref_ptr<TileModel> model = new TileModel(frame.getRevision(), info);
        model->setKey(scene.key);
        model->setLocator(GeoLocator::createForKey(scene.key, info));
        model->colorData()[int(green->getUID())] = TileModel::ColorData(
            green.get(), 0, solid(osg::Vec4(0, 1, 0, 1)), GeoLocator::createForKey(scene.key, info), scene.key, false);
        model->parentModel() = parent.get();
        osg::ref_ptr<TileModelCompiler> compiler = new TileModelCompiler(MaskLayerVector(), 0, true, scene.options);
        osg::ref_ptr<TileNode> later = compiler->compile(model.get(), frame);
        MPGeometry* surface = dynamic_cast<MPGeometry*>(later->getChild(0)->asGeode()->getDrawable(0));
        ASSERT_TRUE(surface);
        ASSERT_EQ(surface->getLayers().size(), 1u);
        EXPECT_NE(surface->getLayers()[0]._texParent.get(), greenTexture);
    }
    EXPECT_FALSE(greenTexture->getTextureObject(id));
}

// Drawables before and after a tile inherit one texture on the tile's unit from above: the one
// drawn after the tile still shows it, so the tile kept OSG's record of bound textures true
// (a texture bound behind the state's back would still be bound for it).
TEST_F(TileDraw, ATileWithoutALiveParentGivesItsTexturesBack)
{
    // Without a parent a tile blends its own textures as its parents': they are still its own.
    Scene scene;
    scene.compile();
    draw(scene.root(), centreOf(*scene.tile), radiusOf(*scene.tile));
    osg::State* state = viewer.getCamera()->getGraphicsContext()->getState();
    const unsigned id = state->getContextID();
    MPGeometry* surface = dynamic_cast<MPGeometry*>(scene.tile->getChild(0)->asGeode()->getDrawable(0));
    ASSERT_TRUE(surface);
    ASSERT_EQ(surface->getLayers().size(), 2u);
    for (const MPGeometry::DrawLayer& layer : surface->getLayers()) {
        ASSERT_EQ(layer._texParent, layer._tex);
        ASSERT_TRUE(layer._tex->getTextureObject(id));
    }
    scene.tile->releaseGLObjects(state);
    for (const MPGeometry::DrawLayer& layer : surface->getLayers())
        EXPECT_FALSE(layer._tex->getTextureObject(id)) << "layer " << layer._layerID;
}

TEST_F(TileDraw, AParentReleasedBeforeItsChildIsBuiltIsNotBlended)
{
    // The parent tile, drawn (its texture made in the window), then retired and released.
    Scene scene;
    scene.blue->setVisible(false);
    osg::ref_ptr<TileModel> parent = scene.parentModel(solid(osg::Vec4(1, 1, 0, 1)));
    // Under a live grandparent without this layer, so the parent draws its texture once.
    osg::ref_ptr<TileModel> grandparent = new TileModel(parent->getRevision(), parent->getMapInfo());
    grandparent->setKey(scene.parentKey.createParentKey());
    parent->parentModel() = grandparent.get();
    {
        MapFrame frame(scene.map.get(), Map::TERRAIN_LAYERS);
        osg::ref_ptr<TileModelCompiler> compiler =
            new TileModelCompiler(MaskLayerVector(), 0, true, scene.options);
        scene.tile = compiler->compile(parent.get(), frame);
    }
    osg::ref_ptr<TileNode> parentTile = scene.tile;
    draw(scene.root(), centreOf(*parentTile), radiusOf(*parentTile));
    osg::State* state = viewer.getCamera()->getGraphicsContext()->getState();
    const unsigned id = state->getContextID();
    osg::Texture* parentTexture = parent->colorData().begin()->second.getTexture();  // the parent model holds it
    ASSERT_TRUE(parentTexture->getTextureObject(id));
    parentTile->releaseGLObjects(state);
    ASSERT_FALSE(parentTexture->getTextureObject(id)) << "nothing else holds the parent's texture";

    // A child whose model was made while the parent was live is compiled only now: it blends its
    // own texture, never the parent's given-back one.
    scene.compileUnder(parent.get());
    scene.parentMix->set(1.0f);
    const osg::Vec4ub px = draw(scene.root(), centreOf(*scene.tile), radiusOf(*scene.tile));
    EXPECT_TRUE(skyvue::test::isNear(px, osg::Vec4(1, 0, 0, 1), 12))
        << int(px.r()) << "," << int(px.g()) << "," << int(px.b());
    MPGeometry* surface = dynamic_cast<MPGeometry*>(scene.tile->getChild(0)->asGeode()->getDrawable(0));
    ASSERT_TRUE(surface);
    EXPECT_NE(surface->getLayers()[0]._texParent.get(), parentTexture);
    EXPECT_FALSE(parentTexture->getTextureObject(id)) << "the retired texture stays given back";
}

TEST_F(TileDraw, TexturesDrawnAfterATileAreStillTheirOwn)
{
    Scene scene;
    scene.compile();
    osg::ref_ptr<osg::Group> root = new osg::Group;
    osg::Node* tileRoot = scene.root();
    tileRoot->getOrCreateStateSet()->setRenderBinDetails(2, "RenderBin");
    root->addChild(tileRoot);

    const osg::Vec3d centre = centreOf(*scene.tile);
    const double radius = radiusOf(*scene.tile);
    const osg::Vec3d up = centre / centre.length();
    osg::Vec3d north = osg::Vec3d(0, 0, 1) - up * up.z();
    north.normalize();
    osg::Vec3d right = north ^ up;
    right.normalize();

    osg::ref_ptr<osg::StateSet> green = new osg::StateSet;
    auto* program = new osg::Program;
    program->addShader(new osg::Shader(osg::Shader::VERTEX, R"(#version 120
varying vec2 tc;
void main() { gl_Position = ftransform(); tc = gl_MultiTexCoord0.st; })"));
    program->addShader(new osg::Shader(osg::Shader::FRAGMENT, R"(#version 120
uniform sampler2D tex0;
varying vec2 tc;
void main() { gl_FragColor = texture2D(tex0, tc); })"));
    green->setAttributeAndModes(program);
    green->addUniform(new osg::Uniform("tex0", 0));
    root->getOrCreateStateSet()->setTextureAttributeAndModes(0, new osg::Texture2D(solid(osg::Vec4(0, 1, 0, 1))));

    auto quad = [&](double side, int bin) {
        const osg::Vec3d at = centre + right * (side * radius * 0.2) + up * 2000.0;
        const double a = radius * 0.05;
        osg::Geometry* g = osg::createTexturedQuadGeometry(osg::Vec3(at - right * a - north * a), osg::Vec3(right * 2 * a),
                                                           osg::Vec3(north * 2 * a));
        g->setStateSet(green.get());
        auto* geode = new osg::Geode;
        geode->addDrawable(g);
        auto* holder = new osg::Group;
        holder->addChild(geode);
        holder->getOrCreateStateSet()->setRenderBinDetails(bin, "RenderBin");
        return holder;
    };
    root->addChild(quad(-1.0, 1));
    root->addChild(quad(1.0, 3));

    draw(root.get(), centre, radius);
    // The ortho window spans 0.6 radius over 64 pixels: the quads sit 0.2 radius either side.
    const int offset = int(std::lround(0.2 / 0.6 * 64));
    const osg::Vec4ub before = capture->pixel(32 - offset, 32), after = capture->pixel(32 + offset, 32);
    EXPECT_TRUE(skyvue::test::isNear(before, osg::Vec4(0, 1, 0, 1), 12))
        << int(before.r()) << "," << int(before.g()) << "," << int(before.b());
    EXPECT_TRUE(skyvue::test::isNear(after, osg::Vec4(0, 1, 0, 1), 12))
        << int(after.r()) << "," << int(after.g()) << "," << int(after.b());
    EXPECT_TRUE(skyvue::test::isNear(capture->pixel(32, 32), osg::Vec4(0.5f, 0, 0.5f, 1), 12));
}

// A shared layer is bound on its own unit with its own coordinates for other layers' shaders to
// read, even while it is hidden itself.
TEST_F(TileDraw, SharedLayerIsBoundOnItsUnit)
{
    Scene scene;
    Config conf("image");
    conf.set("shared", "true");
    scene.map->removeImageLayer(scene.blue.get());
    scene.blue = new ImageLayer(ImageLayerOptions(ConfigOptions(conf)));
    scene.map->addImageLayer(scene.blue.get());
    ASSERT_TRUE(scene.blue->isShared());
    scene.blue->shareImageUnit() = 2;
    scene.blue->setVisible(false);
    scene.compile();

    osg::ref_ptr<osg::Group> root = new osg::Group;
    root->addChild(scene.tile.get());
    auto* program = new osg::Program;
    program->addShader(new osg::Shader(osg::Shader::VERTEX, R"(#version 120
varying vec2 tc2;
void main() { gl_Position = ftransform(); tc2 = gl_MultiTexCoord2.st; })"));
    program->addShader(new osg::Shader(osg::Shader::FRAGMENT, R"(#version 120
uniform sampler2D shared_tex;
varying vec2 tc2;
void main() { gl_FragColor = texture2D(shared_tex, tc2); })"));
    root->getOrCreateStateSet()->setAttributeAndModes(program);
    root->getOrCreateStateSet()->addUniform(new osg::Uniform("shared_tex", 2));
    const osg::Vec4ub px = draw(root.get(), centreOf(*scene.tile), radiusOf(*scene.tile));
    EXPECT_TRUE(skyvue::test::isNear(px, osg::Vec4(0, 0, 1, 1), 12))
        << int(px.r()) << "," << int(px.g()) << "," << int(px.b());
}

// The cull traversal: a tile its cluster-culling callback rejects is not drawn, and a dirty tile
// or one whose map revision moved on is marked out of date.
TEST_F(TileDraw, CullingAndOutOfDateMarks)
{
    Scene scene;
    scene.compile();
    const osg::Vec3d centre = centreOf(*scene.tile);
    const double radius = radiusOf(*scene.tile);
    osg::ref_ptr<osg::Node> root = scene.root();
    EXPECT_FALSE(skyvue::test::isNear(draw(root.get(), centre, radius), osg::Vec4(0, 0, 0, 1), 8));
    EXPECT_FALSE(scene.tile->isOutOfDate());

    // Seen from behind its horizon: the tile faces away from the eye.
    const osg::Vec3d up = centre / centre.length();
    scene.tile->setCullCallback(new osg::ClusterCullingCallback(osg::Vec3(0, 0, 0), osg::Vec3(-up), 0.0f));
    EXPECT_TRUE(skyvue::test::isNear(draw(root.get(), centre, radius), osg::Vec4(0, 0, 0, 1), 8));
    scene.tile->setCullCallback(nullptr);

    scene.tile->setDirty(true);
    draw(root.get(), centre, radius);
    EXPECT_TRUE(scene.tile->isOutOfDate());

    Scene other;
    other.compile();
    other.tile->setMapRevision(other.tile->getTileModel()->getRevision() + 1);
    draw(other.root(), centreOf(*other.tile), radiusOf(*other.tile));
    EXPECT_TRUE(other.tile->isOutOfDate());
}
