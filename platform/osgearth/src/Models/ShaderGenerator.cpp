/*
 * Replaces fixed-function state in a scene graph with generated shaders. As a node visitor it
 * walks the graph with a stack of accumulated State: lighting, material colour mode, whether a
 * program is set, and for each texture unit its enable, texture kind and environment mode. It
 * reduces each State to a Look. The top node, and every node whose own state set changes the Look,
 * gets a copy of its state set carrying a VirtualProgram built for that Look plus the sampler
 * uniforms. Programs are cached per Look and state sets may be shared through a StateSetCache;
 * subtrees with their own program are skipped, and paged children are handled as they load.
 */
#include <osgEarth/ShaderGenerator>

#include <osg/Image>
#include <osg/Material>
#include <osg/PagedLOD>
#include <osg/Program>
#include <osg/TexEnv>
#include <osg/Texture2D>
#include <osgDB/Options>
#include <osgDB/Registry>

#include <sstream>

namespace osgEarth {

namespace {

// Takes a value set by a state set unless a value above overrides it (and it is not protected).
template <typename Slot, typename T>
void inherit(Slot& slot, const T& value, unsigned flags)
{
    // INHERIT means this state set does not set the value, so the one from above stays.
    if (flags & osg::StateAttribute::INHERIT)
        return;
    // An OVERRIDE from above wins unless this value is PROTECTED. For example, lighting
    // OFF|OVERRIDE on a parent keeps a child's ON from taking effect.
    if (slot.override && !(flags & osg::StateAttribute::PROTECTED))
        return;
    slot.value = value;
    // The override is recorded so that state sets further down are held to this value in turn.
    slot.override = (flags & osg::StateAttribute::OVERRIDE) != 0;
}

bool hasAlpha(const osg::Texture2D& texture)
{
    const osg::Image* image = texture.getImage();
    // Without an image, the texture's internal format decides.
    const GLenum format = image ? image->getPixelFormat() : texture.getInternalFormat();
    // Luminance-alpha, alpha and intensity formats count as carrying alpha even though they have
    // fewer than four components.
    if (format == GL_LUMINANCE_ALPHA || format == GL_ALPHA || format == GL_INTENSITY)
        return true;
    return osg::Image::computeNumComponents(format) == 4;
}

// The material components that follow the vertex colour under a colour mode.
const char* materialTerm(int colorMode, osg::Material::ColorMode tracked, const char* component)
{
    // The returned pointer stays valid only until the next call on the same thread, so each result
    // must be used before calling again.
    static thread_local std::string text;
    // AMBIENT_AND_DIFFUSE makes both the ambient and the diffuse term follow the vertex colour.
    // Any other mode affects only the component it names.
    const bool follows = colorMode == tracked ||
                         (colorMode == osg::Material::AMBIENT_AND_DIFFUSE &&
                          (tracked == osg::Material::AMBIENT || tracked == osg::Material::DIFFUSE));
    text = follows ? std::string("gl_Color") : std::string("gl_FrontMaterial.") + component;
    return text.c_str();
}

}  // namespace

ShaderGenerator::ShaderGenerator() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN)
{
    // There is one uniform per unit, each holding its own unit index. Every generated state set
    // therefore binds sampler n to texture unit n and can reuse the same uniform objects.
    for (unsigned unit = 0; unit < MaxUnits; ++unit)
        _samplers[unit] = new osg::Uniform(("oe_sg_sampler" + std::to_string(unit)).c_str(), int(unit));
}

std::string ShaderGenerator::vertexFunction(const Look& look)
{
    std::ostringstream out;
    out << "varying vec4 oe_sg_color;\n";
    // Only the units in the look get a texture-coordinate varying, so the vertex and fragment
    // functions of one look declare the same set.
    for (const auto& unit : look.units)
        out << "varying vec4 oe_sg_tc" << std::get<0>(unit) << ";\n";
    out << "void oe_sg_vertex(inout vec4 vertexView)\n{\n";
    // Specular uses a half vector with the viewer fixed along +z. The final alpha is the diffuse
    // material's alpha, and every component is clamped to [0, 1].
    if (look.lit) {
        // OpenGL's lighting equation for light 0, evaluated per vertex as the fixed function does.
        out << "    vec4 ambientMat = " << materialTerm(look.colorMode, osg::Material::AMBIENT, "ambient") << ";\n"
            << "    vec4 diffuseMat = " << materialTerm(look.colorMode, osg::Material::DIFFUSE, "diffuse") << ";\n"
            << "    vec4 specularMat = " << materialTerm(look.colorMode, osg::Material::SPECULAR, "specular")
            << ";\n"
            << "    vec4 emissionMat = " << materialTerm(look.colorMode, osg::Material::EMISSION, "emission")
            << ";\n"
            << "    vec3 N = normalize(gl_NormalMatrix * gl_Normal);\n"
               "    vec3 V = vertexView.xyz / vertexView.w;\n"
               "    vec4 lightPos = gl_LightSource[0].position;\n"
               "    vec3 L;\n"
               "    float attenuation = 1.0;\n"
               "    if (lightPos.w == 0.0) {\n"
               "        L = normalize(lightPos.xyz);\n"
               "    } else {\n"
               "        vec3 toLight = lightPos.xyz / lightPos.w - V;\n"
               "        float d = length(toLight);\n"
               "        L = toLight / d;\n"
               "        attenuation = 1.0 / (gl_LightSource[0].constantAttenuation +\n"
               "                             gl_LightSource[0].linearAttenuation * d +\n"
               "                             gl_LightSource[0].quadraticAttenuation * d * d);\n"
               "        if (gl_LightSource[0].spotCutoff <= 90.0) {\n"
               "            float spotDot = dot(-L, normalize(gl_LightSource[0].spotDirection));\n"
               "            attenuation *= spotDot < gl_LightSource[0].spotCosCutoff ? 0.0\n"
               "                         : pow(max(spotDot, 0.0), gl_LightSource[0].spotExponent);\n"
               "        }\n"
               "    }\n"
               "    vec4 color = emissionMat + gl_LightModel.ambient * ambientMat;\n"
               "    color += attenuation * gl_LightSource[0].ambient * ambientMat;\n"
               "    float NdotL = dot(N, L);\n"
               "    if (NdotL > 0.0) {\n"
               "        color += attenuation * NdotL * gl_LightSource[0].diffuse * diffuseMat;\n"
               "        float NdotH = max(dot(N, normalize(L + vec3(0.0, 0.0, 1.0))), 0.0);\n"
               "        float shininess = gl_FrontMaterial.shininess;\n"
               "        float highlight = shininess > 0.0 ? pow(NdotH, shininess) : 1.0;\n"
               "        color += attenuation * highlight * gl_LightSource[0].specular * specularMat;\n"
               "    }\n"
               "    color.a = diffuseMat.a;\n"
               "    oe_sg_color = clamp(color, 0.0, 1.0);\n";
    } else {
        // Unlit, the vertex colour passes through unchanged.
        out << "    oe_sg_color = gl_Color;\n";
    }
    // Indexed by unit number. lookOf only yields units below MaxUnits, so each lookup is in range.
    static const char* const texCoords[MaxUnits] = {"gl_MultiTexCoord0", "gl_MultiTexCoord1", "gl_MultiTexCoord2",
                                                    "gl_MultiTexCoord3", "gl_MultiTexCoord4", "gl_MultiTexCoord5",
                                                    "gl_MultiTexCoord6", "gl_MultiTexCoord7"};
    for (const auto& unit : look.units) {
        const unsigned u = std::get<0>(unit);
        // For example, unit 2 writes oe_sg_tc2 = gl_TextureMatrix[2] * gl_MultiTexCoord2.
        out << "    oe_sg_tc" << u << " = gl_TextureMatrix[" << u << "] * " << texCoords[u] << ";\n";
    }
    out << "}\n";
    return out.str();
}

std::string ShaderGenerator::fragmentFunction(const Look& look)
{
    std::ostringstream out;
    // These names match those vertexFunction writes for the same look, so both functions must be
    // built from one Look.
    out << "varying vec4 oe_sg_color;\n";
    for (const auto& unit : look.units) {
        const unsigned u = std::get<0>(unit);
        out << "varying vec4 oe_sg_tc" << u << ";\n"
            << "uniform sampler2D oe_sg_sampler" << u << ";\n";
    }
    // Texturing starts from the colour the vertex stage computed.
    out << "void oe_sg_fragment(inout vec4 color)\n{\n"
           "    color = oe_sg_color;\n";
    // Units are applied in ascending order, each working on the previous unit's result.
    for (const auto& unit : look.units) {
        const unsigned u = std::get<0>(unit);
        const int mode = std::get<1>(unit);
        const bool alpha = std::get<2>(unit);
        // texture2DProj divides the coordinate by its q component.
        out << "    {\n"
            << "        vec4 texel = texture2DProj(oe_sg_sampler" << u << ", oe_sg_tc" << u << ");\n";
        switch (mode) {
        // With an alpha texture, REPLACE takes the texel whole. With an RGB texture the incoming
        // alpha is kept.
        case GL_REPLACE:
            out << (alpha ? "        color = texel;\n" : "        color.rgb = texel.rgb;\n");
            break;
        case GL_DECAL:
            // For example, a texel alpha of 0.25 keeps 75% of the incoming colour.
            out << "        color.rgb = mix(color.rgb, texel.rgb, texel.a);\n";
            break;
        case GL_BLEND:
            // The texel's rgb chooses, per channel, between the incoming colour and the unit's
            // environment colour.
            out << "        color.rgb = mix(color.rgb, gl_TextureEnvColor[" << u << "].rgb, texel.rgb);\n"
                << "        color.a *= texel.a;\n";
            break;
        case GL_ADD:
            out << "        color.rgb = min(color.rgb + texel.rgb, vec3(1.0));\n"
                << "        color.a *= texel.a;\n";
            break;
        // GL_MODULATE, the default that run sets, and any mode not listed above multiply the
        // colour by the texel.
        default:
            out << "        color *= texel;\n";
            break;
        }
        out << "    }\n";
    }
    out << "}\n";
    return out.str();
}

void ShaderGenerator::accumulate(State& state, const osg::StateSet& stateSet)
{
    const osg::StateSet::ModeList& modes = stateSet.getModeList();
    // Only a mode this state set actually lists changes the state; absent entries leave the
    // inherited value.
    auto lighting = modes.find(GL_LIGHTING);
    if (lighting != modes.end())
        inherit(state.lighting, (lighting->second & osg::StateAttribute::ON) != 0, lighting->second);

    if (const osg::StateSet::RefAttributePair* pair = stateSet.getAttributePair(osg::StateAttribute::MATERIAL)) {
        // A material counts only through its colour mode. Its colours are read in the shader from
        // gl_FrontMaterial.
        if (auto* material = dynamic_cast<const osg::Material*>(pair->first.get()))
            inherit(state.colorMode, int(material->getColorMode()), pair->second);
    }
    if (const osg::StateSet::RefAttributePair* pair = stateSet.getAttributePair(osg::StateAttribute::PROGRAM)) {
        // Any program set here marks the subtree as having its own, and apply then leaves that
        // subtree alone.
        if (pair->first.valid())
            inherit(state.ownProgram, true, pair->second);
    }

    const osg::StateSet::TextureModeList& textureModes = stateSet.getTextureModeList();
    for (unsigned unit = 0; unit < MaxUnits; ++unit) {
        Unit& u = state.units[unit];
        // The texture mode list only reaches the highest unit that has modes, so units past its
        // end have none to read.
        if (unit < textureModes.size()) {
            auto mode = textureModes[unit].find(GL_TEXTURE_2D);
            if (mode != textureModes[unit].end())
                inherit(u.enabled, (mode->second & osg::StateAttribute::ON) != 0, mode->second);
        }
        if (const osg::StateSet::RefAttributePair* pair =
                stateSet.getTextureAttributePair(unit, osg::StateAttribute::TEXTURE)) {
            auto* texture = dynamic_cast<const osg::Texture2D*>(pair->first.get());
            // Any texture that is not a Texture2D counts as no 2D texture, which drops the unit in
            // lookOf even when it is enabled.
            const int kind = !texture ? NO_TEXTURE_2D : hasAlpha(*texture) ? TEXTURE_2D_ALPHA : TEXTURE_2D_RGB;
            inherit(u.texture, kind, pair->second);
        }
        if (const osg::StateSet::RefAttributePair* pair =
                stateSet.getTextureAttributePair(unit, osg::StateAttribute::TEXENV)) {
            if (auto* env = dynamic_cast<const osg::TexEnv*>(pair->first.get()))
                inherit(u.envMode, int(env->getMode()), pair->second);
        }
    }
}

// A unit takes part only when enabled and holding a 2D texture. For example, unit 0 enabled with
// an RGBA texture under MODULATE gives the entry (0, GL_MODULATE, true).
ShaderGenerator::Look ShaderGenerator::lookOf(const State& state)
{
    Look look;
    look.lit = state.lighting.value;
    look.colorMode = state.colorMode.value;
    for (unsigned unit = 0; unit < MaxUnits; ++unit) {
        const Unit& u = state.units[unit];
        if (u.enabled.value && u.texture.value != NO_TEXTURE_2D)
            look.units.emplace_back(unit, u.envMode.value, u.texture.value == TEXTURE_2D_ALPHA);
    }
    return look;
}

VirtualProgram* ShaderGenerator::programFor(const Look& look)
{
    // Looks that the map treats as equal share one program, built on first use.
    osg::ref_ptr<VirtualProgram>& vp = _programs[look];
    if (!vp) {
        vp = new VirtualProgram;
        vp->setName(_programName);
        // The program stands for the graph's own look: nothing from above may change it.
        vp->setInheritShaders(false);
        vp->setFunction("oe_sg_vertex", vertexFunction(look), ShaderComp::LOCATION_VERTEX_VIEW);
        vp->setFunction("oe_sg_fragment", fragmentFunction(look), ShaderComp::LOCATION_FRAGMENT_COLORING);
    }
    return vp.get();
}

osg::ref_ptr<osg::StateSet> ShaderGenerator::generatedStateSet(const osg::StateSet* original, const Look& look)
{
    // A shallow copy keeps the original's attributes and uniforms. The original itself is not
    // modified, so other nodes holding it keep their state.
    osg::ref_ptr<osg::StateSet> stateSet =
        original ? new osg::StateSet(*original, osg::CopyOp::SHALLOW_COPY) : new osg::StateSet;
    stateSet->setAttributeAndModes(programFor(look), osg::StateAttribute::ON);
    for (const auto& unit : look.units)
        stateSet->addUniform(_samplers[std::get<0>(unit)].get());
    osg::ref_ptr<osg::StateSet> shared = stateSet;
    // When a cache is given, an equal state set it already holds may come back in place of the new
    // one.
    if (_cache.valid())
        _cache->share(stateSet, shared);
    // Recorded so that apply recognises this state set on a later visit or run, and neither
    // regenerates it nor reads its program as the graph's own.
    _generated.insert(shared.get());
    return shared;
}

// Reads a paged node's children as the reads before it would, then gives them the programs for
// the state at the paged node. Pager threads call it, each read with a generator of its own.
class GenerateOnPagedRead : public osgDB::ReadFileCallback
{
public:
    GenerateOnPagedRead(const std::string& programName, const ShaderGenerator::State& state,
                        osgDB::ReadFileCallback* previous)
        : _programName(programName), _state(state), _previous(previous)
    {
    }

    osgDB::ReaderWriter::ReadResult readNode(const std::string& fileName, const osgDB::Options* options) override
    {
        osgDB::Registry* registry = osgDB::Registry::instance();
        // Without a saved callback, the registry's callback is used, and failing that the
        // registry's own reader.
        osgDB::ReaderWriter::ReadResult result =
            _previous.valid()                  ? _previous->readNode(fileName, options)
            : registry->getReadFileCallback() ? registry->getReadFileCallback()->readNode(fileName, options)
                                               : registry->readNodeImplementation(fileName, options);
        if (result.validNode()) {
            // Each read uses a fresh generator without a cache, so pager threads share no visitor
            // state. The saved State stands in for the ancestors above the paged node.
            ShaderGenerator generator;
            generator.setProgramName(_programName);
            generator.run(result.getNode(), _state, nullptr);
        }
        return result;
    }

private:
    const std::string _programName;
    // The state accumulated down to the paged node when the callback was made.
    const ShaderGenerator::State _state;
    // The callback the database options had before; it is called first so its reading still
    // happens.
    const osg::ref_ptr<osgDB::ReadFileCallback> _previous;
};

void ShaderGenerator::run(osg::Node* graph, StateSetCache* cache)
{
    State top;
    // A viewer's default state: lit, vertex colours as ambient and diffuse material, and the
    // texture environment OpenGL starts with.
    top.lighting.value = true;
    top.colorMode.value = osg::Material::AMBIENT_AND_DIFFUSE;
    for (Unit& u : top.units)
        u.envMode.value = GL_MODULATE;
    run(graph, top, cache);
}

void ShaderGenerator::run(osg::Node* graph, const State& inherited, StateSetCache* cache)
{
    if (!graph)
        return;
    _cache = cache;
    // The stack starts with only the inherited state; a stack size of one marks the visit of the
    // top node.
    _stack.assign(1, inherited);
    _looks.assign(1, lookOf(inherited));
    graph->accept(*this);
    // Emptied afterwards so that apply does nothing when this visitor is used outside run.
    _stack.clear();
    _looks.clear();
    _cache = nullptr;
}

void ShaderGenerator::apply(osg::Node& node)
{
    if (_stack.empty())
        return;
    // A copy, so changes made here reach only this node's subtree through the push below.
    State state = _stack.back();
    const osg::StateSet* stateSet = node.getStateSet();
    const bool generated = stateSet && _generated.count(stateSet) != 0;
    if (stateSet) {
        const bool hadProgram = state.ownProgram.value;
        accumulate(state, *stateSet);
        // A state set made here carries our own program: it stands for the look, not for a
        // program of the graph's.
        if (generated)
            state.ownProgram.value = hadProgram;
    }
    // A subtree with its own program is neither given shaders nor traversed.
    if (state.ownProgram.value)
        return;

    const Look look = lookOf(state);
    const bool top = _stack.size() == 1;
    // The top node always gets a generated state set so the program covers the whole graph. Lower
    // nodes get one only when their own state set changes the look, for example by enabling a
    // texture on unit 1; a node without a state set uses its parent's program.
    if (!generated && (top || (stateSet && !(look == _looks.back()))))
        node.setStateSet(generatedStateSet(stateSet, look).get());

    if (auto* paged = dynamic_cast<osg::PagedLOD*>(&node)) {
        // Children that page in later get their programs when they are read.
        const osgDB::Options* previous = dynamic_cast<const osgDB::Options*>(paged->getDatabaseOptions());
        // A callback of this kind already installed, such as one from an earlier run, is not
        // wrapped again.
        if (!previous || !dynamic_cast<GenerateOnPagedRead*>(previous->getReadFileCallback())) {
            // The options are cloned so that the originals, which other nodes may share, are left
            // unchanged.
            osg::ref_ptr<osgDB::Options> options =
                previous ? static_cast<osgDB::Options*>(previous->clone(osg::CopyOp::SHALLOW_COPY))
                         : new osgDB::Options;
            options->setReadFileCallback(new GenerateOnPagedRead(
                _programName, state, previous ? previous->getReadFileCallback() : nullptr));
            paged->setDatabaseOptions(options.get());
        }
    }

    // Pushed together and popped together, so _stack and _looks always have the same depth.
    _stack.push_back(state);
    _looks.push_back(look);
    traverse(node);
    _stack.pop_back();
    _looks.pop_back();
}

}  // namespace osgEarth
