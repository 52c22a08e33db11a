/*
 * Declares the options the simple model source reads. Each is an osgEarth optional, so a source
 * can tell a key that was set from a default. A node reference given in memory sits beside them.
 * getConfig and mergeConfig convert to and from Config through the private fromConfig.
 */
#pragma once

#include <osgEarth/ModelSource>
#include <osgEarth/ShaderGenerator>
#include <osgEarth/URI>
#include <osgEarth/optional>

#include <osg/Node>
#include <osg/Vec3f>
#include <osg/ref_ptr>

namespace osgEarth { namespace Drivers {

// Options of the "simple" model driver: one model file (or a node given in memory), placed,
// turned, range-limited and prepared as the keys say.
class SimpleModelOptions : public ModelSourceOptions
{
public:
    SimpleModelOptions(const ConfigOptions& options = ConfigOptions());
    ~SimpleModelOptions() override;

    // The mutable accessors let code set an option directly instead of through a Config.
    optional<URI>& url() { return _url; }
    const optional<URI>& url() const { return _url; }
    optional<float>& lodScale() { return _lodScale; }
    const optional<float>& lodScale() const { return _lodScale; }
    optional<osg::Vec3f>& location() { return _location; }
    const optional<osg::Vec3f>& location() const { return _location; }
    optional<osg::Vec3f>& orientation() { return _orientation; }
    const optional<osg::Vec3f>& orientation() const { return _orientation; }
    optional<float>& loadingPriorityScale() { return _loadingPriorityScale; }
    const optional<float>& loadingPriorityScale() const { return _loadingPriorityScale; }
    optional<float>& loadingPriorityOffset() { return _loadingPriorityOffset; }
    const optional<float>& loadingPriorityOffset() const { return _loadingPriorityOffset; }
    optional<ShaderPolicy>& shaderPolicy() { return _shaderPolicy; }
    const optional<ShaderPolicy>& shaderPolicy() const { return _shaderPolicy; }

    // A node given in memory instead of a file; never written out.
    osg::ref_ptr<osg::Node>& node() { return _node; }
    const osg::ref_ptr<osg::Node>& node() const { return _node; }

    Config getConfig() const override;
    void mergeConfig(const Config& conf) override;

private:
    void fromConfig(const Config& conf);

    optional<URI> _url;
    // These defaults leave isSet() false, yet value() returns them, so the source reads a scale of
    // 1 and an offset of 0 when no key set them.
    optional<float> _lodScale{1.0f};
    optional<osg::Vec3f> _location;
    optional<osg::Vec3f> _orientation;
    optional<float> _loadingPriorityScale{1.0f};
    optional<float> _loadingPriorityOffset{0.0f};
    // Generate applies when no key names a policy.
    optional<ShaderPolicy> _shaderPolicy{SHADERPOLICY_GENERATE};
    // Takes precedence over the url in the source, and travels only as a non-serialisable config
    // entry.
    osg::ref_ptr<osg::Node> _node;
};

}}  // namespace osgEarth::Drivers
