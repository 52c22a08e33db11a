#include "globe_drivers/model_simple/SimpleModelOptions.h"

#include <osgEarth/StringUtils>

namespace osgEarth { namespace Drivers {

namespace {
const char* const kNodeKey = "SimpleModelOptions::Node";
}

SimpleModelOptions::SimpleModelOptions(const ConfigOptions& options) : ModelSourceOptions(options)
{
    setDriver("simple");
    fromConfig(_conf);
}

SimpleModelOptions::~SimpleModelOptions() = default;

Config SimpleModelOptions::getConfig() const
{
    Config conf = ModelSourceOptions::getConfig();
    conf.updateIfSet("url", _url);
    conf.updateIfSet("lod_scale", _lodScale);
    if (_location.isSet())
        conf.update("location", vec3fToString(_location.value()));
    if (_orientation.isSet())
        conf.update("orientation", vec3fToString(_orientation.value()));
    conf.updateIfSet("loading_priority_scale", _loadingPriorityScale);
    conf.updateIfSet("loading_priority_offset", _loadingPriorityOffset);
    conf.updateIfSet("shader_policy", "disable", _shaderPolicy, SHADERPOLICY_DISABLE);
    conf.updateIfSet("shader_policy", "generate", _shaderPolicy, SHADERPOLICY_GENERATE);
    conf.updateIfSet("shader_policy", "inherit", _shaderPolicy, SHADERPOLICY_INHERIT);
    if (_node.valid())
        conf.updateNonSerializable(kNodeKey, _node.get());
    return conf;
}

void SimpleModelOptions::mergeConfig(const Config& conf)
{
    ModelSourceOptions::mergeConfig(conf);
    fromConfig(conf);
}

void SimpleModelOptions::fromConfig(const Config& conf)
{
    conf.getIfSet("url", _url);
    conf.getIfSet("lod_scale", _lodScale);
    if (conf.hasValue("location"))
        _location = stringToVec3f(conf.value("location"), osg::Vec3f());
    if (conf.hasValue("orientation"))
        _orientation = stringToVec3f(conf.value("orientation"), osg::Vec3f());
    conf.getIfSet("loading_priority_scale", _loadingPriorityScale);
    conf.getIfSet("loading_priority_offset", _loadingPriorityOffset);
    // Only the exact words count: anything else leaves the policy as it was.
    conf.getIfSet("shader_policy", "disable", _shaderPolicy, SHADERPOLICY_DISABLE);
    conf.getIfSet("shader_policy", "generate", _shaderPolicy, SHADERPOLICY_GENERATE);
    conf.getIfSet("shader_policy", "inherit", _shaderPolicy, SHADERPOLICY_INHERIT);
    if (osg::Node* node = conf.getNonSerializable<osg::Node>(kNodeKey))
        _node = node;
}

}}  // namespace osgEarth::Drivers
