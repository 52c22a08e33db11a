/*
 * Reads and writes the simple model options through a Config. fromConfig accepts only finite
 * numbers, a location within fixed bounds and the exact shader-policy words. getConfig writes back
 * what is set. An in-memory node travels beside the keys under a private entry.
 */
#include "globe_drivers/model_simple/SimpleModelOptions.h"

#include <osgEarth/OptionRange>
#include <osgEarth/StringUtils>

namespace osgEarth { namespace Drivers {

namespace {
// The key of the in-memory node in the Config; this entry is never serialised.
const char* const kNodeKey = "SimpleModelOptions::Node";
}

SimpleModelOptions::SimpleModelOptions(const ConfigOptions& options) : ModelSourceOptions(options)
{
    // The driver name is set before the keys are read.
    setDriver("simple");
    // Reads the keys from the config that the base options kept from construction.
    fromConfig(_conf);
}

SimpleModelOptions::~SimpleModelOptions() = default;

Config SimpleModelOptions::getConfig() const
{
    Config conf = ModelSourceOptions::getConfig();
    conf.updateIfSet("url", _url);
    conf.updateIfSet("lod_scale", _lodScale);
    // Location and orientation are written as text through vec3fToString.
    if (_location.isSet())
        conf.update("location", vec3fToString(_location.value()));
    if (_orientation.isSet())
        conf.update("orientation", vec3fToString(_orientation.value()));
    conf.updateIfSet("loading_priority_scale", _loadingPriorityScale);
    conf.updateIfSet("loading_priority_offset", _loadingPriorityOffset);
    // Each call writes its word only when the policy holds that value.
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
    // The base keys are merged first, then this class's own; keys the config leaves out keep their
    // current values.
    fromConfig(conf);
}

void SimpleModelOptions::fromConfig(const Config& conf)
{
    conf.getIfSet("url", _url);
    getIfSetFinite(conf, "lod_scale", _lodScale);
    // Degrees or metres, as the map's profile counts: nothing lies beyond mercator's square, and
    // heights from the deep sea to far out in space.
    const float edge = 20037508.34f;
    // The bounds run per component from (-edge, -edge, -100000) to (edge, edge, 100000000), and
    // getIfSetInRange checks them.
    getIfSetInRange(conf, "location", _location, osg::Vec3f(-edge, -edge, -100000.0f),
                    osg::Vec3f(edge, edge, 100000000.0f));
    getIfSetFinite(conf, "orientation", _orientation);
    getIfSetFinite(conf, "loading_priority_scale", _loadingPriorityScale);
    getIfSetFinite(conf, "loading_priority_offset", _loadingPriorityOffset);
    // Only the exact words count: anything else leaves the policy as it was.
    conf.getIfSet("shader_policy", "disable", _shaderPolicy, SHADERPOLICY_DISABLE);
    conf.getIfSet("shader_policy", "generate", _shaderPolicy, SHADERPOLICY_GENERATE);
    conf.getIfSet("shader_policy", "inherit", _shaderPolicy, SHADERPOLICY_INHERIT);
    // A node in the config replaces the current one; without one, the current node is kept.
    if (osg::Node* node = conf.getNonSerializable<osg::Node>(kNodeKey))
        _node = node;
}

}}  // namespace osgEarth::Drivers
