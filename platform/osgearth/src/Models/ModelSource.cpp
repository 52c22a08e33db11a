/*
 * Reads a model source's min_range and max_range options, clamping each to zero or more, and turns
 * options into a driver object. ModelSourceFactory::create checks the driver name and then hands
 * the options, with OPTIONS_KEY, to the plug-in named after it. A driver can read those options
 * back from the osgDB options it receives through ModelSourceDriver::getModelSourceOptions.
 * createNode only forwards to the subclass's createNodeImplementation.
 */
#include <osgEarth/Map>
#include <osgEarth/ModelSource>
#include <osgEarth/Notify>
#include <osgEarth/OptionRange>

#include "../DriverRead.h"

#include <cctype>
#include <cfloat>

namespace osgEarth {

Config ModelSourceOptions::getConfig() const
{
    Config conf = DriverConfigOptions::getConfig();
    conf.updateIfSet("min_range", _minRange);
    conf.updateIfSet("max_range", _maxRange);
    return conf;
}

void ModelSourceOptions::mergeConfig(const Config& conf)
{
    DriverConfigOptions::mergeConfig(conf);
    fromConfig(conf);
}

void ModelSourceOptions::fromConfig(const Config& conf)
{
    // A negative value such as -5 is taken as 0 with a warning. Text that is no number leaves
    // _minRange as it was.
    getIfSetInRange(conf, "min_range", _minRange, 0.0f, FLT_MAX);
    getIfSetInRange(conf, "max_range", _maxRange, 0.0f, FLT_MAX);
}

ModelSource::ModelSource(const ModelSourceOptions& options) : _options(options) {}

ModelSource::~ModelSource() = default;

Status ModelSource::initialize(const osgDB::Options*)
{
    return Status::OK();
}

osg::Node* ModelSource::createNode(const Map* map, const osgDB::Options* dbOptions, ProgressCallback* progress)
{
    return createNodeImplementation(map, dbOptions, progress);
}

const char* const ModelSourceDriver::OPTIONS_KEY = "osgEarth::ModelSourceOptions";

const ModelSourceOptions& ModelSourceDriver::getModelSourceOptions(const osgDB::ReaderWriter::Options* options)
{
    // Returned when there are no options or no data under OPTIONS_KEY, so callers always get a
    // reference to usable options.
    static const ModelSourceOptions none;
    const void* data = options ? options->getPluginData(OPTIONS_KEY) : nullptr;
    return data ? *static_cast<const ModelSourceOptions*>(data) : none;
}

ModelSource* ModelSourceFactory::create(const ModelSourceOptions& options)
{
    if (options.getDriver().empty())
    {
        OE_WARN << "[ModelSourceFactory] No driver set for the model source" << std::endl;
        return nullptr;
    }
    // The name comes from earth files: it may only name a driver, never a path or another
    // plug-in's extension.
    for (char c : options.getDriver())
    {
        // The cast to unsigned char keeps std::isalnum defined for bytes above 127. A name such as
        // "../x" is rejected at its first '.'.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
        {
            OE_WARN << "[ModelSourceFactory] Not a driver name: \"" << options.getDriver() << "\"" << std::endl;
            return nullptr;
        }
    }
    // For the driver "feature_geom" the plug-in name becomes "osgearth_model_feature_geom".
    // OPTIONS_KEY and these options are handed to readDriverObject along with it.
    return detail::readDriverObject<ModelSource>("osgearth_model_" + options.getDriver(),
                                                 ModelSourceDriver::OPTIONS_KEY, &options, "[ModelSourceFactory] ",
                                                 "model source driver");
}

}  // namespace osgEarth
