/*
 * Tests for applyTerrainState and terrainFilterShader. The first test inspects the state set that
 * applyTerrainState fills: its virtual program, blend and depth attributes, and default layer
 * uniforms, plus what a second call replaces. The second test draws one layer quad through
 * SkyRender for each combination of premultiplied alpha, blending and base colour, then compares
 * the centre pixel with hand-computed colours. The third test checks the text of the generated
 * filter chain, then renders it to show that only the filters of the drawn layer's uid run.
 */
#include "globe_drivers/engine_mp/TerrainState.h"

#include "SkyRender.h"

#include <gtest/gtest.h>

#include <osgEarth/VirtualProgram>

#include <osg/BlendFunc>
#include <osg/Depth>
#include <osg/Texture2D>

#include <cmath>

using namespace osgEarth;
using namespace osgEarth::Drivers::MPTerrainEngine;
using skyvue::test::sky::SkyRender;
using skyvue::test::sky::channel;

namespace {

// The options come from a Config keyed "terrain". A null colour leaves the "color" key out, and
// the first test shows that no oe_terrain_color uniform is made in that case.
MPTerrainEngineOptions optionsOf(bool pma, bool blending, const char* colour)
{
    Config conf("terrain");
    conf.add("premultiplied_alpha", pma ? "true" : "false");
    conf.add("blending", blending ? "true" : "false");
    if (colour)
        conf.add("color", colour);
    return MPTerrainEngineOptions(ConfigOptions(conf));
}

osg::ref_ptr<osg::Texture2D> texelTexture(const osg::Vec4& texel)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    // A 1x1 RGBA byte image. Each float channel is scaled by 255 and rounded, so 0.5 becomes 128
    // and 1.0 becomes 255.
    image->allocateImage(1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    for (int i = 0; i < 4; ++i)
        image->data()[i] = static_cast<unsigned char>(std::lround(texel[i] * 255.0f));
    osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D(image.get());
    // Nearest filtering returns the stored texel unchanged, so the expected colours only need to
    // allow for 8-bit rounding.
    texture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::NEAREST);
    texture->setFilter(osg::Texture::MAG_FILTER, osg::Texture::NEAREST);
    return texture;
}

// A screen-filling quad drawn like one layer of a tile: a terrain group with the engine's state
// above a geode that binds the layer texture at the primary unit and sets the layer uniforms.
struct LayerDraw {
    // The two units are passed straight to applyTerrainState. A uid of -1 draws no layer texture:
    // the quad then shows vertexColour, as the first colouring case expects.
    int primaryUnit = 0, secondaryUnit = 1;
    int uid = -1;
    float opacity = 1.0f;
    int order = 0;
    osg::Vec4 texel;
    // The incoming fragment colour. Its alpha matters under premultiplied alpha, where a
    // half-transparent red comes out as half-bright red.
    osg::Vec4 vertexColour{1, 0, 0, 1};

    osg::ref_ptr<osg::Group> build(const MPTerrainEngineOptions& options,
                                   const std::vector<TerrainLayerFilters>& layers = {}) const
    {
        osg::ref_ptr<osg::Group> terrain = new osg::Group;
        // The engine state sits on the group, so the geode below inherits it. The geode's own
        // uniforms take the place of the group's defaults for this one layer.
        applyTerrainState(terrain->getOrCreateStateSet(), options, primaryUnit, secondaryUnit, layers);

        osg::ref_ptr<osg::Geometry> quad = skyvue::test::sky::square(osg::Vec3d(), osg::Vec3d(1, 0, 0),
                                                                      osg::Vec3d(0, 1, 0), 1.0, vertexColour,
                                                                      osg::Vec3(0, 0, 1));
        osg::ref_ptr<osg::Vec2Array> texc = new osg::Vec2Array;
        for (const auto& c : {osg::Vec2(0, 0), osg::Vec2(1, 0), osg::Vec2(1, 1), osg::Vec2(0, 1)})
            texc->push_back(c);
        // The same coordinate array goes to the primary unit, the secondary unit and the unit
        // after it, so a lookup on any of the three covers the texel.
        quad->setTexCoordArray(primaryUnit, texc.get(), osg::Array::BIND_PER_VERTEX);
        quad->setTexCoordArray(secondaryUnit, texc.get(), osg::Array::BIND_PER_VERTEX);
        quad->setTexCoordArray(secondaryUnit + 1, texc.get(), osg::Array::BIND_PER_VERTEX);

        osg::ref_ptr<osg::Geode> geode = new osg::Geode;
        geode->addDrawable(quad.get());
        osg::StateSet* ss = geode->getOrCreateStateSet();
        ss->setTextureAttribute(primaryUnit, texelTexture(texel).get());
        ss->addUniform(new osg::Uniform("oe_layer_uid", uid));
        ss->addUniform(new osg::Uniform("oe_layer_opacity", opacity));
        ss->addUniform(new osg::Uniform("oe_layer_order", order));
        terrain->addChild(geode.get());
        return terrain;
    }
};

// Alpha is not compared. The tolerance is three 8-bit steps, to absorb rounding in both the texel
// and the framebuffer.
void expectRGB(const osg::Vec4ub& pixel, const osg::Vec3& expected)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(channel(pixel[i]), expected[i], 3.0f / 255.0f) << "channel " << i;
}

}  // namespace

TEST(MPTerrainState, DefaultStateHoldsTheColouringProgramBlendDepthAndLayerDefaults)
{
    osg::ref_ptr<osg::StateSet> ss = new osg::StateSet;
    // Default options, primary unit 0, secondary unit 1 and no layer filters.
    applyTerrainState(ss.get(), MPTerrainEngineOptions(), 0, 1, {});

    auto* vp = VirtualProgram::get(ss.get());
    ASSERT_NE(vp, nullptr);
    EXPECT_EQ(vp->getName(), "osgEarth.engine_mp.TerrainNode");
    const VirtualProgram::FunctionMap functions = vp->collect({});
    // Exactly two shader functions are expected: one at the vertex model stage and one at fragment
    // colouring.
    ASSERT_EQ(functions.size(), 2u);
    EXPECT_EQ(functions.at("oe_mp_setup_coloring").location, ShaderComp::LOCATION_VERTEX_MODEL);
    EXPECT_EQ(functions.at("oe_mp_apply_coloring").location, ShaderComp::LOCATION_FRAGMENT_COLORING);

    auto* blend = dynamic_cast<osg::BlendFunc*>(ss->getAttribute(osg::StateAttribute::BLENDFUNC));
    ASSERT_NE(blend, nullptr);
    EXPECT_EQ(blend->getSource(), static_cast<GLenum>(GL_SRC_ALPHA));
    EXPECT_EQ(blend->getDestination(), static_cast<GLenum>(GL_ONE_MINUS_SRC_ALPHA));
    EXPECT_EQ(ss->getMode(GL_BLEND) & osg::StateAttribute::ON, osg::StateAttribute::ON);
    auto* depth = dynamic_cast<osg::Depth*>(ss->getAttribute(osg::StateAttribute::DEPTH));
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(depth->getFunction(), osg::Depth::LEQUAL);
    EXPECT_TRUE(depth->getWriteMask());

    int i = 0;
    ASSERT_NE(ss->getUniform("oe_layer_tex_parent"), nullptr);
    ss->getUniform("oe_layer_tex_parent")->get(i);
    // The parent sampler uniform reads 1, the same number as the secondary unit passed above.
    EXPECT_EQ(i, 1);
    ss->getUniform("oe_layer_uid")->get(i);
    EXPECT_EQ(i, -1);
    osg::Matrixf parent;
    ss->getUniform("oe_layer_parent_matrix")->get(parent);
    EXPECT_EQ(parent(0, 0), 0.0f);
    EXPECT_EQ(parent(1, 1), 1.0f);
    // Without a colour option, no terrain colour uniform is added.
    EXPECT_EQ(ss->getUniform("oe_terrain_color"), nullptr);

    // A second run replaces the program and keeps one set of uniforms.
    const size_t uniforms = ss->getUniformList().size();
    // A second call on the same state set, this time with premultiplied alpha, a colour and other
    // units. The program must be a new object, and its colouring function becomes the _pma
    // variant.
    applyTerrainState(ss.get(), optionsOf(true, false, "#ff000080"), 2, 3, {});
    EXPECT_NE(VirtualProgram::get(ss.get()), vp);
    EXPECT_EQ(VirtualProgram::get(ss.get())->collect({}).count("oe_mp_apply_coloring_pma"), 1u);
    // The only new uniform is the terrain colour. Uniforms that already exist are reset in place,
    // not added a second time.
    EXPECT_EQ(ss->getUniformList().size(), uniforms + 1);
    blend = dynamic_cast<osg::BlendFunc*>(ss->getAttribute(osg::StateAttribute::BLENDFUNC));
    // With premultiplied alpha the source factor becomes GL_ONE, so the fragment's rgb reaches the
    // black background unscaled.
    EXPECT_EQ(blend->getSource(), static_cast<GLenum>(GL_ONE));
}

TEST(MPTerrainState, ColouringDrawsEachLayerAsTheOptionsSay)
{
    struct Case {
        const char* what;
        bool pma, blending;
        const char* colour;
        LayerDraw draw;
        osg::Vec3 expected;  // on black, after the terrain's blend function
    };
    auto layer = [](int uid, osg::Vec4 texel, float opacity = 1.0f, int order = 0) {
        LayerDraw d;
        d.uid = uid;
        d.texel = texel;
        d.opacity = opacity;
        d.order = order;
        return d;
    };
    // The layer texture is bound at unit 2 while the engine reserves units 2 and 3, and the
    // expected green shows that the texel was still sampled.
    LayerDraw units = layer(3, osg::Vec4(0, 1, 0, 1));
    units.primaryUnit = 2;
    units.secondaryUnit = 3;
    // No layer, with a vertex colour at half alpha. Under GL_ONE the expected 0.5 red means the
    // colouring scaled rgb by that alpha.
    LayerDraw halfRed = layer(-1, osg::Vec4());
    halfRed.vertexColour = osg::Vec4(1, 0, 0, 0.5f);
    const Case cases[] = {
        {"no layer texture draws the incoming colour", false, false, nullptr, layer(-1, osg::Vec4()), {1, 0, 0}},
        {"layer texture with opacity", false, false, nullptr, layer(3, osg::Vec4(0, 0, 1, 1), 0.5f), {0, 0, 0.5f}},
        {"straight alpha texel", false, false, nullptr, layer(3, osg::Vec4(0, 0, 0.5f, 0.5f)), {0, 0, 0.25f}},
        {"premultiplied texel", true, false, nullptr, layer(3, osg::Vec4(0, 0, 0.5f, 0.5f)), {0, 0, 0.5f}},
        {"premultiplied without layer", true, false, nullptr, halfRed, {0.5f, 0, 0}},
        {"base colour without layer", false, false, "#00ff00", layer(-1, osg::Vec4()), {0, 1, 0}},
        {"first layer blends over the base colour", false, true, "#00ff00",
         layer(3, osg::Vec4(0, 0, 1, 1), 0.5f, 0), {0, 0.375f, 0.375f}},
        {"later layers do not", false, true, "#00ff00", layer(3, osg::Vec4(0, 0, 1, 1), 0.5f, 1), {0, 0, 0.5f}},
        {"premultiplied first layer over the base colour", true, true, "#00ff00",
         layer(3, osg::Vec4(0, 0, 0.5f, 0.5f), 1.0f, 0), {0, 0.5f, 0.5f}},
        {"premultiplied later layer", true, true, "#00ff00", layer(3, osg::Vec4(0, 0, 0.5f, 0.5f), 1.0f, 1),
         {0, 0, 0.5f}},
        {"reserved units 2 and 3", false, false, nullptr, units, {0, 1, 0}},
    };
    // One render target serves every case. Each case builds a new graph from its own options and
    // reads only the centre pixel.
    SkyRender render;
    ASSERT_TRUE(render.ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        render.draw(c.draw.build(optionsOf(c.pma, c.blending, c.colour)).get());
        expectRGB(render.centre(), c.expected);
    }
}

TEST(MPTerrainState, FiltersRunForTheirEnabledLayerOnly)
{
    std::vector<std::string> installed;
    // Each filter's install records its name and sets a fragment shader on the virtual program of
    // the state set it is given. That program must already exist there, as applyTerrainState
    // creates it.
    auto filter = [&installed](const std::string& name, const std::string& body) {
        TerrainLayerFilters::Filter f;
        f.entryPoint = name;
        // name and body are captured by value because install runs after this lambda has returned.
        f.install = [&installed, name, body](osg::StateSet* ss) {
            installed.push_back(name);
            VirtualProgram::get(ss)->setShader(
                name, new osg::Shader(osg::Shader::FRAGMENT,
                                      "#version 110\nvoid " + name + "(inout vec4 color) { " + body + " }\n"));
        };
        return f;
    };
    // Three layers: uid 3 with one filter, uid 7 disabled, and uid 5 with two filters that must
    // run in the order given.
    std::vector<TerrainLayerFilters> layers(3);
    layers[0].uid = 3;
    layers[0].filters = {filter("test_red", "color.r = 1.0;")};
    layers[1].uid = 7;
    layers[1].enabled = false;
    layers[1].filters = {filter("test_never", "color = vec4(1.0);")};
    layers[2].uid = 5;
    layers[2].filters = {filter("test_no_blue", "color.b = 0.0;"), filter("test_green", "color.g = 1.0;")};

    // Each enabled layer becomes one branch of an if / else-if chain on oe_layer_uid, and its
    // filters are called in order. Disabled layers leave no trace in the text.
    const std::string text = terrainFilterShader(false, layers, nullptr);
    EXPECT_NE(text.find("    if (oe_layer_uid == 3) {\n        test_red(color);\n    }\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    else if (oe_layer_uid == 5) {\n        test_no_blue(color);\n        test_green(color);\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("test_never"), std::string::npos);
    EXPECT_EQ(text.find("== 7"), std::string::npos);
    const std::string pma = terrainFilterShader(true, layers, nullptr);
    // With premultiplied alpha, the colour is un-premultiplied before the chain and multiplied
    // back after it. The a > 0 guard keeps a fully transparent fragment from dividing by zero.
    EXPECT_NE(pma.find("{ \n    if (color.a > 0.0) color.rgb /= color.a; \n    if (oe_layer_uid == 3)"), std::string::npos);
    EXPECT_NE(pma.find("    }\n    color.rgb *= color.a; \n} \n"), std::string::npos);
    // If no layer is enabled, no shader text is generated at all.
    EXPECT_EQ(terrainFilterShader(false, {layers[1]}, nullptr), "");
    // Generating the text runs no install callback. Only building the terrain state does.
    EXPECT_TRUE(installed.empty());

    struct Case {
        int uid;
        osg::Vec3 expected;
    };
    // Every case starts from an opaque blue texel. uid 3 sets red, giving (1,0,1). uid 5 clears
    // blue and then sets green, giving (0,1,0). The disabled uid 7 leaves blue. uid -1 has no
    // layer texture and shows the red vertex colour.
    const Case cases[] = {{3, {1, 0, 1}}, {5, {0, 1, 0}}, {7, {0, 0, 1}}, {-1, {1, 0, 0}}};
    SkyRender render;
    ASSERT_TRUE(render.ok());
    for (const Case& c : cases) {
        SCOPED_TRACE("layer " + std::to_string(c.uid));
        LayerDraw draw;
        draw.uid = c.uid;
        draw.texel = osg::Vec4(0, 0, 1, 1);
        // The record is cleared so that each build's installs are counted alone.
        installed.clear();
        osg::ref_ptr<osg::Group> terrain = draw.build(optionsOf(false, false, nullptr), layers);
        // Each build installs the enabled layers' filters once each, in layer order then filter
        // order. The disabled layer's filter is never installed.
        EXPECT_EQ(installed, (std::vector<std::string>{"test_red", "test_no_blue", "test_green"}));
        render.draw(terrain.get());
        expectRGB(render.centre(), c.expected);
    }
}
