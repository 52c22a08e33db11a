/*
 * Composes GLSL programs from named shader functions gathered along the scene graph. Each
 * VirtualProgram holds functions by name; at apply time it merges those of the enclosing virtual
 * programs (when inheriting) with its own, its own winning on a name clash. The merged set selects
 * a cached osg::Program keyed by shader pointers, built from every function's shader plus
 * generated vertex and fragment main() functions that call the located functions in order. One
 * mutex per instance guards both its functions and its program cache. An empty merged set turns
 * programs off.
 */
#include <osgEarth/VirtualProgram>

#include <osg/GLExtensions>
#include <osg/State>

#include <OpenThreads/ScopedLock>

#include <algorithm>
#include <sstream>

namespace osgEarth {

namespace {

// Gathers the functions injected at one location, leaving out library shaders, which are linked
// but never called. Names a, b, c with orderings 2, 1, 1 come out b, c, a.
std::vector<const VirtualProgram::Function*> at(const VirtualProgram::FunctionMap& functions,
                                                ShaderComp::FunctionLocation location)
{
    std::vector<const VirtualProgram::Function*> list;
    for (const auto& entry : functions)
        if (entry.second.location == location && !entry.second.library)
            list.push_back(&entry.second);
    // The map is ordered by name, so a stable sort keeps names in order within one ordering.
    std::stable_sort(list.begin(), list.end(), [](const VirtualProgram::Function* a,
                                                  const VirtualProgram::Function* b) {
        return a->ordering < b->ordering;
    });
    return list;
}

void declare(std::ostringstream& out, const std::vector<const VirtualProgram::Function*>& list)
{
    // Each function is declared with one inout vec4 parameter, the signature the generated main
    // calls it with.
    for (const auto* f : list)
        out << "void " << f->name << "(inout vec4);\n";
}

void call(std::ostringstream& out, const std::vector<const VirtualProgram::Function*>& list, const char* arg)
{
    for (const auto* f : list)
        out << "    " << f->name << "(" << arg << ");\n";
}

}  // namespace

// Model functions act on the object-space vertex, view functions after the model-view transform
// and clip functions after projection; colour and the first texture coordinate pass through
// unchanged.
std::string generateVertexMain(const VirtualProgram::FunctionMap& functions)
{
    const auto model = at(functions, ShaderComp::LOCATION_VERTEX_MODEL);
    const auto view = at(functions, ShaderComp::LOCATION_VERTEX_VIEW);
    const auto clip = at(functions, ShaderComp::LOCATION_VERTEX_CLIP);
    std::ostringstream out;
    declare(out, model);
    declare(out, view);
    declare(out, clip);
    out << "void main(void)\n{\n"
           "    vec4 vertex = gl_Vertex;\n";
    call(out, model, "vertex");
    out << "    vertex = gl_ModelViewMatrix * vertex;\n";
    call(out, view, "vertex");
    out << "    vertex = gl_ProjectionMatrix * vertex;\n";
    call(out, clip, "vertex");
    out << "    gl_Position = vertex;\n"
           "    gl_FrontColor = gl_Color;\n"
           "    gl_TexCoord[0] = gl_MultiTexCoord0;\n"
           "}\n";
    return out.str();
}

std::string generateFragmentMain(const VirtualProgram::FunctionMap& functions)
{
    // Fragment functions act on one colour in turn: coloring, then lighting, then output, each
    // list in its ordering.
    const auto coloring = at(functions, ShaderComp::LOCATION_FRAGMENT_COLORING);
    const auto lighting = at(functions, ShaderComp::LOCATION_FRAGMENT_LIGHTING);
    const auto output = at(functions, ShaderComp::LOCATION_FRAGMENT_OUTPUT);
    std::ostringstream out;
    declare(out, coloring);
    declare(out, lighting);
    declare(out, output);
    out << "void main(void)\n{\n"
           "    vec4 color = gl_Color;\n";
    call(out, coloring, "color");
    call(out, lighting, "color");
    call(out, output, "color");
    out << "    gl_FragColor = color;\n"
           "}\n";
    return out.str();
}

VirtualProgram::VirtualProgram() = default;

// The program cache is left out of the copy, so a copy builds its own programs on its first apply.
VirtualProgram::VirtualProgram(const VirtualProgram& rhs, const osg::CopyOp& copyop)
    : osg::StateAttribute(rhs, copyop), _functions(rhs._functions), _inherit(rhs._inherit),
      _attribBindings(rhs._attribBindings)
{
}

VirtualProgram::~VirtualProgram() = default;

VirtualProgram* VirtualProgram::get(osg::StateSet* stateSet)
{
    // Only a program attribute that is a VirtualProgram is returned; a plain osg::Program gives
    // null.
    return stateSet ? dynamic_cast<VirtualProgram*>(stateSet->getAttribute(osg::StateAttribute::PROGRAM)) : nullptr;
}

VirtualProgram* VirtualProgram::getOrCreate(osg::StateSet* stateSet)
{
    if (!stateSet)
        return nullptr;
    VirtualProgram* vp = get(stateSet);
    if (!vp) {
        vp = new VirtualProgram;
        // A plain osg::Program already in the slot is replaced by the new one.
        stateSet->setAttributeAndModes(vp, osg::StateAttribute::ON);
    }
    return vp;
}

void VirtualProgram::setFunction(const std::string& name, const std::string& source,
                                 ShaderComp::FunctionLocation location, float ordering)
{
    // Relies on the vertex locations coming first in the enum: every location up to
    // LOCATION_VERTEX_CLIP compiles as a vertex shader.
    const bool vertex = location <= ShaderComp::LOCATION_VERTEX_CLIP;
    Function f;
    f.name = name;
    f.location = location;
    f.ordering = ordering;
    // A new shader object is made on every call, so a changed ordering or location gives a new
    // cache key in programFor.
    f.shader = new osg::Shader(vertex ? osg::Shader::VERTEX : osg::Shader::FRAGMENT, source);
    f.shader->setName(name);
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_programsMutex);
    // Setting a name again replaces its function; setFunction and setShader share this one name
    // space.
    _functions[name] = f;
}

void VirtualProgram::removeShader(const std::string& name)
{
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_programsMutex);
    _functions.erase(name);
}

void VirtualProgram::setShader(const std::string& name, osg::Shader* shader)
{
    if (!shader)
        return;
    Function f;
    f.name = name;
    // The location only fills the field; with library set, at() never calls this shader.
    f.location = shader->getType() == osg::Shader::VERTEX ? ShaderComp::LOCATION_VERTEX_MODEL
                                                          : ShaderComp::LOCATION_FRAGMENT_COLORING;
    f.shader = shader;
    f.library = true;
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_programsMutex);
    _functions[name] = f;
}

void VirtualProgram::addBindAttribLocation(const std::string& name, GLuint index)
{
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_programsMutex);
    // The binding is kept for programs built later and added to every program already cached.
    _attribBindings[name] = index;
    for (auto& entry : _programs)
        entry.second->addBindAttribLocation(name, index);
}

void VirtualProgram::setInheritShaders(bool value) { _inherit = value; }

int VirtualProgram::compare(const osg::StateAttribute& sa) const
{
    COMPARE_StateAttribute_Types(VirtualProgram, sa)
    // Each virtual program stands for its own place in the graph.
    if (this < &rhs)
        return -1;
    if (&rhs < this)
        return 1;
    return 0;
}

VirtualProgram::FunctionMap VirtualProgram::collect(const std::vector<const VirtualProgram*>& above) const
{
    FunctionMap functions;
    // The list runs outermost first, so inner programs overwrite outer ones by name and this one's
    // functions overwrite all.
    if (_inherit) {
        for (const VirtualProgram* vp : above) {
            // Each program's own mutex is held only while its map is copied.
            OpenThreads::ScopedLock<OpenThreads::Mutex> lock(vp->_programsMutex);
            for (const auto& entry : vp->_functions)
                functions[entry.first] = entry.second;
        }
    }
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_programsMutex);
    for (const auto& entry : _functions)
        functions[entry.first] = entry.second;
    return functions;
}

osg::Program* VirtualProgram::programFor(const FunctionMap& functions) const
{
    // The key is the shader pointers in name order, so nodes whose merged sets hold the same
    // shaders share one program.
    std::vector<const osg::Shader*> key;
    for (const auto& entry : functions)
        key.push_back(entry.second.shader.get());
    // Ordering and location are part of the key through the shader: setFunction makes a new one.
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_programsMutex);
    osg::ref_ptr<osg::Program>& program = _programs[key];
    if (!program) {
        program = new osg::Program;
        program->setName(getName());
        for (const auto& entry : functions)
            program->addShader(entry.second.shader.get());
        for (const auto& binding : _attribBindings)
            program->addBindAttribLocation(binding.first, binding.second);
        // The generated mains follow from the functions alone, so they need no place in the cache
        // key.
        program->addShader(new osg::Shader(osg::Shader::VERTEX, generateVertexMain(functions)));
        program->addShader(new osg::Shader(osg::Shader::FRAGMENT, generateFragmentMain(functions)));
    }
    return program.get();
}

void VirtualProgram::apply(osg::State& state) const
{
    // The program attributes in effect above this one, innermost last; this one may be on top.
    const osg::State::AttributeVec& stack = state.getAttributeVec(this);
    // Trailing entries for this very attribute are skipped, since the state may already hold this
    // program on top.
    size_t end = stack.size();
    while (end > 0 && stack[end - 1].first == this)
        --end;
    std::vector<const VirtualProgram*> above;
    if (_inherit) {
        // Walks from the innermost outward, stopping at the first attribute that is no virtual
        // program, or after one that does not inherit; adjacent repeats of one program are taken
        // once.
        for (size_t i = end; i > 0; --i) {
            const VirtualProgram* vp = dynamic_cast<const VirtualProgram*>(stack[i - 1].first);
            if (!vp)
                break;
            if (vp == this || (!above.empty() && above.back() == vp))
                continue;
            above.push_back(vp);
            if (!vp->_inherit)
                break;
        }
        // Reversed so that collect applies the outermost first.
        std::reverse(above.begin(), above.end());
    }
    const FunctionMap functions = collect(above);
    if (functions.empty()) {
        // Nothing to compose (also the state's default for the program slot): fixed function.
        state.get<osg::GLExtensions>()->glUseProgram(0);
        // The last applied program is reset so that the next real program is bound again instead
        // of being skipped as current.
        state.setLastAppliedProgramObject(nullptr);
        return;
    }
    programFor(functions)->apply(state);
}

void VirtualProgram::resizeGLObjectBuffers(unsigned int maxSize)
{
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_programsMutex);
    // Every cached program is resized, since any of them may be in use on some context.
    for (auto& entry : _programs)
        entry.second->resizeGLObjectBuffers(maxSize);
}

void VirtualProgram::releaseGLObjects(osg::State* state) const
{
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_programsMutex);
    for (const auto& entry : _programs)
        entry.second->releaseGLObjects(state);
}

}  // namespace osgEarth
