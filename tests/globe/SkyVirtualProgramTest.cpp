/*
 * Checks shader composition with VirtualProgram, first through the text of the generated vertex
 * and fragment mains and then through rendered pixels. In the text, calls must appear grouped by
 * injection location and, within a location, by ordering and then name. In the pixels, fragment
 * functions set on a parent and a child state set combine, replace each other by name, or give way
 * to a plain program or fixed function, depending on inheritance.
 */
#include <osgEarth/VirtualProgram>

#include "SkyRender.h"

#include <gtest/gtest.h>

using namespace osgEarth;
using skyvue::test::sky::SkyRender;
using skyvue::test::sky::channel;
using skyvue::test::sky::square;

namespace {

std::string setChannel(const std::string& name, const std::string& statement)
{
    // Builds a GLSL function of the given name that edits the colour in place with one statement,
    // the form the coloring and lighting functions take here.
    return "void " + name + "(inout vec4 color) { " + statement + " }\n";
}

}  // namespace

TEST(SkyVirtualProgram, GeneratedMainsCallFunctionsByLocationAndOrdering)
{
    VirtualProgram::FunctionMap functions;
    auto add = [&](const char* name, ShaderComp::FunctionLocation location, float ordering) {
        VirtualProgram::Function f;
        f.name = name;
        f.location = location;
        f.ordering = ordering;
        // FunctionMap is keyed by name, so each call of add creates one entry.
        functions[name] = f;
    };
    // b_view is added before a_view at the same ordering, and z_view_first is added after both at
    // a lower ordering. The expected order therefore shows sorting by ordering first and by name
    // for ties, not by insertion order or by name alone.
    add("b_view", ShaderComp::LOCATION_VERTEX_VIEW, 1.0f);
    add("a_view", ShaderComp::LOCATION_VERTEX_VIEW, 1.0f);
    add("z_view_first", ShaderComp::LOCATION_VERTEX_VIEW, 0.5f);
    add("model", ShaderComp::LOCATION_VERTEX_MODEL, 1.0f);
    add("clip", ShaderComp::LOCATION_VERTEX_CLIP, 1.0f);
    add("light", ShaderComp::LOCATION_FRAGMENT_LIGHTING, 1.0f);
    add("colour", ShaderComp::LOCATION_FRAGMENT_COLORING, 2.0f);
    add("output", ShaderComp::LOCATION_FRAGMENT_OUTPUT, 0.0f);

    const std::string vertex = generateVertexMain(functions);
    // Each piece is searched for from the previous match onward, so it must appear after the one
    // before. Model calls come before the model-view transform, view calls before the projection,
    // and clip calls before gl_Position is written.
    std::vector<std::string> order = {"model(vertex)", "gl_ModelViewMatrix", "z_view_first(vertex)", "a_view(vertex)",
                                      "b_view(vertex)", "gl_ProjectionMatrix", "clip(vertex)", "gl_Position"};
    size_t at = 0;
    for (const std::string& piece : order) {
        const size_t found = vertex.find(piece, at);
        ASSERT_NE(found, std::string::npos) << piece << "\n" << vertex;
        at = found;
    }
    // Fragment functions must not appear in the vertex main.
    EXPECT_EQ(vertex.find("light"), std::string::npos);

    const std::string fragment = generateFragmentMain(functions);
    at = 0;
    // colour has a higher ordering (2.0) than light (1.0) yet comes first, and output at 0.0 comes
    // last, so location decides the order before ordering does.
    for (const char* piece : {"colour(color)", "light(color)", "output(color)", "gl_FragColor"}) {
        const size_t found = fragment.find(piece, at);
        ASSERT_NE(found, std::string::npos) << piece << "\n" << fragment;
        at = found;
    }
}

// Functions of virtual programs at two levels, drawn onto a black square.
TEST(SkyVirtualProgram, FunctionsComposeDownTheGraph)
{
    SkyRender render;
    ASSERT_TRUE(render.ok());
    struct Case {
        const char* what;
        bool childInherits;
        const char* childKind;  // "vp", "vp-same-name", "program", "empty-vp"
        osg::Vec3 expected;
    };
    // The square is given mid grey, which shows wherever no shader changes the colour. Coloring
    // functions run before lighting ones. For "both levels", red sets r=1 and b=0, then green sets
    // g=1 and b=0, giving (1, 1, 0).
    const Case cases[] = {
        {"both levels", true, "vp", {1, 1, 0}},
        {"child does not inherit", false, "vp", {0, 1, 0}},
        {"child replaces the function by name", true, "vp-same-name", {0, 0, 1}},
        {"plain program below", true, "program", {1, 0, 1}},
        {"empty child inherits", true, "empty-vp", {1, 0, 0}},
        {"empty child alone is fixed function", false, "empty-vp", {0.5f, 0.5f, 0.5f}},
    };
    for (const Case& c : cases) {
        osg::ref_ptr<osg::Group> root = new osg::Group;
        // Each case builds a fresh graph whose root carries the parent VirtualProgram, with a red
        // coloring function that sets only the red channel.
        VirtualProgram* parent = VirtualProgram::getOrCreate(root->getOrCreateStateSet());
        parent->setFunction("red", setChannel("red", "color.r = 1.0;"), ShaderComp::LOCATION_FRAGMENT_COLORING);
        osg::ref_ptr<osg::Geode> geode = new osg::Geode;
        geode->addDrawable(square(osg::Vec3d(), osg::Vec3d(1, 0, 0), osg::Vec3d(0, 1, 0), 2.0,
                                  osg::Vec4(0.5f, 0.5f, 0.5f, 1), osg::Vec3(0, 0, 1))
                               .get());
        root->addChild(geode.get());
        const std::string kind = c.childKind;
        osg::StateSet* ss = geode->getOrCreateStateSet();
        if (kind == "program") {
            osg::ref_ptr<osg::Program> program = new osg::Program;
            program->addShader(new osg::Shader(osg::Shader::VERTEX,
                                               "void main() { gl_Position = ftransform(); }\n"));
            program->addShader(new osg::Shader(osg::Shader::FRAGMENT,
                                               "void main() { gl_FragColor = vec4(1.0, 0.0, 1.0, 1.0); }\n"));
            // A plain osg::Program on the child draws magenta, and the parent's red does not reach
            // it.
            ss->setAttributeAndModes(program.get());
        } else {
            VirtualProgram* child = VirtualProgram::getOrCreate(ss);
            // With inheritance off, the child's program holds only its own functions, so the
            // parent's red is not applied.
            child->setInheritShaders(c.childInherits);
            if (kind == "vp")
                child->setFunction("green", setChannel("green", "color.g = 1.0; color.b = 0.0;"),
                                   ShaderComp::LOCATION_FRAGMENT_LIGHTING);
            // The child's red, under the same name as the parent's, takes its place, so the pixel
            // comes out blue (0, 0, 1).
            if (kind == "vp-same-name")
                child->setFunction("red", setChannel("red", "color.rgb = vec3(0.0, 0.0, 1.0);"),
                                   ShaderComp::LOCATION_FRAGMENT_COLORING);
            // Green is set a second time under the same name, so without inheritance the child
            // alone gives (0, 1, 0).
            if (kind == "vp" && !c.childInherits)
                child->setFunction("green", setChannel("green", "color.rgb = vec3(0.0, 1.0, 0.0);"),
                                   ShaderComp::LOCATION_FRAGMENT_LIGHTING);
        }
        if (kind == "vp" && c.childInherits)
            parent->setFunction("red", setChannel("red", "color.r = 1.0; color.b = 0.0;"),
                                ShaderComp::LOCATION_FRAGMENT_COLORING);
        // With an empty inheriting child, the parent's red, now setting all three channels, alone
        // decides the pixel: (1, 0, 0).
        if (kind == "empty-vp" && c.childInherits)
            parent->setFunction("red", setChannel("red", "color.rgb = vec3(1.0, 0.0, 0.0);"),
                                ShaderComp::LOCATION_FRAGMENT_COLORING);
        // Lighting is off, so the fixed-function case (empty child, no inheritance) shows the
        // square's grey unshaded: (0.5, 0.5, 0.5).
        ss->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
        render.draw(root.get());
        const osg::Vec4ub pixel = render.centre();
        // The tolerance of two steps out of 255 allows for rounding in the framebuffer's bytes.
        EXPECT_NEAR(channel(pixel.r()), c.expected.x(), 2.0 / 255) << c.what;
        EXPECT_NEAR(channel(pixel.g()), c.expected.y(), 2.0 / 255) << c.what;
        EXPECT_NEAR(channel(pixel.b()), c.expected.z(), 2.0 / 255) << c.what;
    }
}
