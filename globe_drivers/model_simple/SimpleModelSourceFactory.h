#pragma once

#include <osgEarth/ModelSource>

namespace osgEarth { namespace Drivers { namespace SimpleModel {

// Answers the pseudo file ".osgearth_model_simple" with a SimpleModelSource built from the
// model-source options that travel in the osgDB options.
class SimpleModelSourceFactory : public ModelSourceDriver
{
public:
    SimpleModelSourceFactory();
    const char* className() const override { return "osgEarth Simple Model Plugin"; }
    ReadResult readObject(const std::string& fileName, const osgDB::Options* options) const override;
};

}}}  // namespace osgEarth::Drivers::SimpleModel
