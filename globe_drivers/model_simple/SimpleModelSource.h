#pragma once

#include "globe_drivers/model_simple/SimpleModelOptions.h"

#include <osgEarth/ModelSource>

#include <osg/Group>
#include <osg/NodeVisitor>
#include <osg/PagedLOD>

#include <string>

namespace osgEarth { namespace Drivers { namespace SimpleModel {

// Multiplies the cull's LOD scale below it by its factor.
class LODScaleOverrideNode : public osg::Group
{
public:
    LODScaleOverrideNode() = default;

    void setLODScale(float scale) { _lodScale = scale; }
    float getLODScale() const { return _lodScale; }

    void traverse(osg::NodeVisitor& nv) override;

protected:
    ~LODScaleOverrideNode() override = default;

private:
    float _lodScale = 1.0f;
};

// Scales and offsets the loading priorities of every paged child it meets.
class SetLoadPriorityVisitor : public osg::NodeVisitor
{
public:
    SetLoadPriorityVisitor(float scale = 1.0f, float offset = 0.0f);

    void apply(osg::PagedLOD& node) override;

private:
    float _scale;
    float _offset;
};

// The model source of the "simple" driver: one model, read from its url (through the engine's
// file cache when osgEarth's own read fails) or given in memory, then placed and prepared.
class SimpleModelSource : public ModelSource
{
public:
    explicit SimpleModelSource(const ModelSourceOptions& options);

    const SimpleModelOptions& getSimpleOptions() const { return _options; }

protected:
    ~SimpleModelSource() override;

    osg::Node* createNodeImplementation(const Map* map, const osgDB::Options* dbOptions,
                                        ProgressCallback* progress) override;

private:
    const SimpleModelOptions _options;
};

// The fallback read of a model file: through the registry's file cache when there is one
// (atomic writes, keys that would leave the cache folder read but not cached), else directly.
// Null when nothing could be read; the caller takes the reference.
osg::Node* readModelThroughFileCache(const std::string& name);

}}}  // namespace osgEarth::Drivers::SimpleModel
