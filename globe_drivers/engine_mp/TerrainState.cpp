/*
 * Builds the GLSL sources of the MP engine's vertex setup, colouring and per-layer filter
 * functions, and installs them, with blend, depth and default uniforms, into the state set the
 * terrain's tiles share. applyTerrainState is the entry point: it calls the three shader builders,
 * and the filter builder also runs each filter's install on that same state set. The colouring
 * shader reads the uniforms whose defaults are set here; with the default oe_layer_uid of -1 it
 * takes the incoming colour instead of sampling a layer texture.
 */
#include "globe_drivers/engine_mp/TerrainState.h"

#include <osgEarth/VirtualProgram>

#include <osg/BlendFunc>
#include <osg/Depth>
#include <osg/Uniform>

#include <sstream>

namespace osgEarth {
namespace Drivers {
namespace MPTerrainEngine {

namespace {

// terrainFilterShader fills both placeholders: the head with one prototype per filter entry point,
// the body with an if/else chain on oe_layer_uid.
const char* const kFilterTemplate =
    "#version 110\n\nuniform int oe_layer_uid; \n__COLOR_FILTER_HEAD__void oe_mp_apply_filters(inout vec4 color) "
    "\n{ \n__COLOR_FILTER_BODY__} \n";

void replaceAll(std::string& text, const std::string& what, const std::string& with)
{
    // The search resumes after the inserted text, so a replacement is never scanned again; for
    // example, replacing "ab" with "x" in "abab" finds positions 0 and then 1 and gives "xx".
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + with.size()))
        text.replace(pos, what.size(), with);
}

}  // namespace

std::string terrainSetupColoringShader(int primaryUnit, int secondaryUnit)
{
    std::ostringstream out;
    // The unit numbers are printed into the attribute names: primary 0 and secondary 1 read
    // gl_MultiTexCoord0, gl_MultiTexCoord1 and, for the bump coordinates, gl_MultiTexCoord2, so
    // the unit after the secondary one is used as well.
    out << "#version 110\n\n"
           "varying vec4 oe_layer_texc;\n"
           "varying vec4 oe_layer_tilec;\n"
           "varying vec4 oe_layer_tilecbump;\n"
           "void oe_mp_setup_coloring(inout vec4 VertexModel) \n"
           "{ \n"
           "    oe_layer_texc  = gl_MultiTexCoord"
        << primaryUnit
        << ";\n"
           "    oe_layer_tilec = gl_MultiTexCoord"
        << secondaryUnit
        << ";\n"
           "    oe_layer_tilecbump = gl_MultiTexCoord"
        << secondaryUnit + 1 << ";\n}\n";
    return out.str();
}

std::string terrainApplyColoringShader(bool premultipliedAlpha, bool blending, bool baseColor)
{
    std::ostringstream out;
    out << "#version 110\n\n"
           "varying vec4 oe_layer_texc;\n"
           "uniform sampler2D oe_layer_tex;\n"
           "uniform int oe_layer_uid;\n"
           "uniform int oe_layer_order;\n"
           "uniform float oe_layer_opacity;\n";
    // The base colour uniform is declared only when it is used, matching applyTerrainState, which
    // sets it only when the colour option is set.
    if (baseColor)
        out << "uniform vec4 oe_terrain_color;\n";
    out << "void " << (premultipliedAlpha ? "oe_mp_apply_coloring_pma" : "oe_mp_apply_coloring")
        << "(inout vec4 color) \n{ \n";
    if (baseColor)
        out << "    color = oe_terrain_color; \n";
    // Straight alpha: a negative UID means no layer is bound, so the incoming colour stands in for
    // the texel; opacity scales only a sampled texel's alpha.
    if (!premultipliedAlpha) {
        out << "    vec4 texel; \n"
               "    if ( oe_layer_uid >= 0 ) { \n"
               "        texel = texture2D(oe_layer_tex, oe_layer_texc.st); \n"
               "        texel.a *= oe_layer_opacity; \n"
               "    } \n"
               "    else { \n"
               "        texel = color; \n"
               "    } \n";
        // Only the first layer (order 0) is mixed over the base in the shader, for example texel
        // alpha 0.5 at opacity 0.5 keeps 75% of the colour; later layers output the texel and are
        // left to the GL blending set in applyTerrainState.
        if (blending)
            out << "    if ( oe_layer_order == 0 ) \n"
                   "        color = texel*texel.a + color*(1.0-texel.a); \n"
                   "    else \n"
                   "        color = texel; \n";
        else
            out << "    color = texel; \n";
    } else {
        // Premultiplied alpha: the texture is taken as already premultiplied, so opacity scales
        // all four channels; without a layer the incoming colour is premultiplied here by its
        // alpha and the opacity.
        out << "    vec4 texelpma; \n"
               "    if ( oe_layer_uid >= 0 ) \n"
               "        texelpma = texture2D(oe_layer_tex, oe_layer_texc.st) * oe_layer_opacity; \n"
               "    else \n"
               "        texelpma = color * color.a * oe_layer_opacity; \n";
        // The base is premultiplied before the premultiplied "over" mix, so a texel alpha of 0.25
        // keeps 75% of it.
        if (blending)
            out << "    if ( oe_layer_order == 0 ) { \n"
                   "        color.rgb *= color.a; \n"
                   "        color = texelpma + color*(1.0-texelpma.a); \n"
                   "    } \n"
                   "    else { \n"
                   "        color = texelpma; \n"
                   "    } \n";
        else
            out << "    color = texelpma; \n";
    }
    out << "} \n";
    return out.str();
}

std::string terrainFilterShader(bool premultipliedAlpha, const std::vector<TerrainLayerFilters>& layers,
                                osg::StateSet* installInto)
{
    std::string head, body;
    // Filters work on straight colour, so alpha is divided out first (skipped at zero alpha) and
    // multiplied back in after the chain.
    if (premultipliedAlpha)
        body += "    if (color.a > 0.0) color.rgb /= color.a; \n";
    bool first = true;
    for (const TerrainLayerFilters& layer : layers) {
        if (!layer.enabled || layer.filters.empty())
            continue;
        body += "    ";
        // Only the first branch starts with "if", so each layer's filters run only when that
        // layer's UID is drawn.
        body += first ? "if " : "else if ";
        body += "(oe_layer_uid == " + std::to_string(layer.uid) + ") {\n";
        first = false;
        for (const TerrainLayerFilters::Filter& filter : layer.filters) {
            // Each filter adds a prototype to the head and a call to its layer's branch, in the
            // order the filters are listed.
            head += "void " + filter.entryPoint + "(inout vec4 color);\n";
            body += "        " + filter.entryPoint + "(color);\n";
            // Installation happens as filters are found, once per filter per call, only when a
            // state set is given.
            if (installInto && filter.install)
                filter.install(installInto);
        }
        body += "    }\n";
    }
    // No enabled layer had a filter, so no branch was written; the empty result tells
    // applyTerrainState to skip the filter function.
    if (first)
        return std::string();
    if (premultipliedAlpha)
        body += "    color.rgb *= color.a; \n";
    std::string text = kFilterTemplate;
    replaceAll(text, "__COLOR_FILTER_HEAD__", head);
    replaceAll(text, "__COLOR_FILTER_BODY__", body);
    return text;
}

void applyTerrainState(osg::StateSet* stateSet, const MPTerrainEngineOptions& options, int primaryUnit,
                       int secondaryUnit, const std::vector<TerrainLayerFilters>& layers)
{
    // A null state set leaves nothing to configure.
    if (!stateSet)
        return;
    const bool pma = options.premultipliedAlpha().get();

    // A new program on each call, set as the state set's VirtualProgram attribute in place of any
    // program of that type already there.
    osg::ref_ptr<VirtualProgram> vp = new VirtualProgram;
    vp->setName("osgEarth.engine_mp.TerrainNode");
    stateSet->setAttributeAndModes(vp.get(), osg::StateAttribute::ON);

    vp->addBindAttribLocation("oe_terrain_attr", 6);
    vp->addBindAttribLocation("oe_terrain_attr2", 7);

    vp->setFunction("oe_mp_setup_coloring", terrainSetupColoringShader(primaryUnit, secondaryUnit),
                    ShaderComp::LOCATION_VERTEX_MODEL, 0.0f);
    // The function name chosen here must match the name terrainApplyColoringShader defines; both
    // follow the same premultiplied-alpha flag.
    vp->setFunction(pma ? "oe_mp_apply_coloring_pma" : "oe_mp_apply_coloring",
                    terrainApplyColoringShader(pma, options.enableBlending().get(), options.color().isSet()),
                    ShaderComp::LOCATION_FRAGMENT_COLORING, 0.0f);

    const std::string filters = terrainFilterShader(pma, layers, stateSet);
    if (!filters.empty())
        vp->setFunction("oe_mp_apply_filters", filters, ShaderComp::LOCATION_FRAGMENT_COLORING, 0.0f);

    // Premultiplied colour already carries its alpha, so the source factor is one rather than
    // source alpha.
    stateSet->setAttributeAndModes(pma ? new osg::BlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA)
                                       : new osg::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA),
                                   osg::StateAttribute::ON);
    // Less-or-equal with depth writes on lets a later draw at the same depth still pass.
    stateSet->setAttributeAndModes(new osg::Depth(osg::Depth::LEQUAL, 0.0, 1.0, true), osg::StateAttribute::ON);

    // Sampler uniforms hold texture unit numbers, so the layer texture is read from the primary
    // unit and the parent texture from the secondary one.
    stateSet->getOrCreateUniform("oe_layer_tex", osg::Uniform::SAMPLER_2D)->set(primaryUnit);
    stateSet->getOrCreateUniform("oe_layer_tex_parent", osg::Uniform::SAMPLER_2D)->set(secondaryUnit);
    osg::Matrixf parent;
    parent(0, 0) = 0.0f;
    stateSet->getOrCreateUniform("oe_layer_parent_matrix", osg::Uniform::FLOAT_MAT4)->set(parent);
    stateSet->getOrCreateUniform("oe_layer_opacity", osg::Uniform::FLOAT)->set(1.0f);
    // The -1 default makes the colouring shader pass the incoming colour through until a layer
    // sets its own UID.
    stateSet->getOrCreateUniform("oe_layer_uid", osg::Uniform::INT)->set(-1);
    stateSet->getOrCreateUniform("oe_layer_order", osg::Uniform::INT)->set(0);
    // Set only with the colour option, just as the shader declares oe_terrain_color only then.
    if (options.color().isSet()) {
        const auto& c = options.color().get();
        stateSet->getOrCreateUniform("oe_terrain_color", osg::Uniform::FLOAT_VEC4)
            ->set(osg::Vec4f(c.r(), c.g(), c.b(), c.a()));
    }
}

}  // namespace MPTerrainEngine
}  // namespace Drivers
}  // namespace osgEarth
