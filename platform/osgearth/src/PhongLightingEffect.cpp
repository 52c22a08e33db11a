/*
 * Adds per-pixel lighting for light 0 to state sets through their VirtualProgram. attach installs
 * a vertex function that passes on the view-space position and normal, and a fragment function
 * that lights the colour while the GL_LIGHTING uniform is true. It can also add one shared uniform
 * for that mode, and detach removes both functions and the uniform again. Attached state sets are
 * tracked weakly, and the destructor detaches those still alive.
 */
#include <osgEarth/PhongLightingEffect>
#include <osgEarth/ShaderFactory>
#include <osgEarth/VirtualProgram>

#include <algorithm>

namespace osgEarth {

// The names under which attach and detach find the functions in the VirtualProgram.
const char* const PhongLightingEffect::VertexFunction = "oe_phong_vertex";
const char* const PhongLightingEffect::FragmentFunction = "oe_phong_fragment";

namespace {

const char* const kVertex =
    "varying vec3 oe_phong_vertexView3;\n"
    "varying vec3 oe_phong_normal;\n"
    "void oe_phong_vertex(inout vec4 VertexVIEW)\n"
    "{\n"
    "    oe_phong_vertexView3 = VertexVIEW.xyz / VertexVIEW.w;\n"
    "    oe_phong_normal = normalize(gl_NormalMatrix * gl_Normal);\n"
    "}\n";

// The light's position is in view space, as OpenGL keeps it.
const char* const kFragment =
    "uniform bool oe_mode_GL_LIGHTING;\n"
    "varying vec3 oe_phong_vertexView3;\n"
    "varying vec3 oe_phong_normal;\n"
    "void oe_phong_fragment(inout vec4 color)\n"
    "{\n"
    "    if (!oe_mode_GL_LIGHTING)\n"
    "        return;\n"
    "    vec3 N = normalize(oe_phong_normal);\n"
    "    vec4 lightPos = gl_LightSource[0].position;\n"
    "    vec3 L = normalize(lightPos.w == 0.0 ? lightPos.xyz : lightPos.xyz - oe_phong_vertexView3);\n"
    "    float NdotL = max(dot(N, L), 0.0);\n"
    "    vec3 E = normalize(-oe_phong_vertexView3);\n"
    "    vec3 R = reflect(-L, N);\n"
    "    float shininess = max(gl_FrontMaterial.shininess, 1.0);\n"
    "    float specular = NdotL > 0.0 ? pow(max(dot(R, E), 0.0), shininess) : 0.0;\n"
    "    vec3 ambient = gl_LightSource[0].ambient.rgb;\n"
    "    vec3 diffuse = gl_LightSource[0].diffuse.rgb * NdotL;\n"
    "    color.rgb = color.rgb * (ambient + diffuse) + gl_LightSource[0].specular.rgb * gl_FrontMaterial.specular.rgb * specular;\n"
    "}\n";

}  // namespace

PhongLightingEffect::PhongLightingEffect() = default;

// Undoes every attach whose state set still exists.
PhongLightingEffect::~PhongLightingEffect() { detach(); }

void PhongLightingEffect::attach(osg::StateSet* stateSet)
{
    if (!stateSet)
        return;
    VirtualProgram* vp = VirtualProgram::getOrCreate(stateSet);
    vp->setFunction(VertexFunction, kVertex, ShaderComp::LOCATION_VERTEX_VIEW, 0.5f);
    vp->setFunction(FragmentFunction, kFragment, ShaderComp::LOCATION_FRAGMENT_LIGHTING, 0.5f);
    // The uniform is made once, on first use, and shared by every state set attached afterwards.
    if (_createUniform) {
        if (!_lightingUniform)
            _lightingUniform = ShaderFactory::createUniformForGLMode(GL_LIGHTING, osg::StateAttribute::ON);
        stateSet->addUniform(_lightingUniform.get());
    }
    // Held weakly, so attaching does not keep a state set alive.
    _statesets.push_back(stateSet);
}

void PhongLightingEffect::detach(osg::StateSet* stateSet)
{
    if (!stateSet)
        return;
    // Removal goes by function name, and only when the state set already has a VirtualProgram.
    if (VirtualProgram* vp = VirtualProgram::get(stateSet)) {
        vp->removeShader(VertexFunction);
        vp->removeShader(FragmentFunction);
    }
    if (_lightingUniform)
        stateSet->removeUniform(_lightingUniform.get());
    // Every entry that points at this state set is dropped.
    _statesets.erase(std::remove_if(_statesets.begin(), _statesets.end(),
                                    [&](const osg::observer_ptr<osg::StateSet>& s) { return s == stateSet; }),
                     _statesets.end());
}

void PhongLightingEffect::detach()
{
    // Iterates over a copy because detach(stateSet) erases from _statesets while the loop runs.
    const std::vector<osg::observer_ptr<osg::StateSet>> statesets = _statesets;
    for (const auto& weak : statesets) {
        osg::ref_ptr<osg::StateSet> stateSet;
        // State sets that have already been destroyed are skipped.
        if (weak.lock(stateSet))
            detach(stateSet.get());
    }
    _statesets.clear();
}

}  // namespace osgEarth
