/*
 * Reads sky settings from configuration, and gives a scene node the date, ephemeris and sun, moon
 * and star visibility. Each setter stores its value and then calls a matching onSet hook that
 * subclasses can react to. SkyNode::create loads a driver plugin by a pseudo-file extension. It
 * hands the plugin the options and map node as plugin data on a cloned reader-options object, and
 * the driver reads them back through the SkyDriver getters. The keys stay attached only while the
 * read runs.
 */
#include <osgEarthUtil/Sky>

#include <osgEarth/MapNode>
#include <osgEarth/Notify>
#include <osgEarth/OptionRange>
#include <osgEarth/Registry>

#include <osgDB/ReadFile>
#include <osgDB/Registry>

namespace osgEarth { namespace Util {

SkyOptions::SkyOptions(const ConfigOptions& options) : DriverConfigOptions(options) { fromConfig(_conf); }

SkyOptions::~SkyOptions() = default;

Config SkyOptions::getConfig() const
{
    Config conf = DriverConfigOptions::getConfig();
    conf.updateIfSet("hours", _hours);
    conf.updateIfSet("ambient", _ambient);
    return conf;
}

void SkyOptions::mergeConfig(const Config& conf)
{
    DriverConfigOptions::mergeConfig(conf);
    fromConfig(conf);
}

void SkyOptions::fromConfig(const Config& conf)
{
    getIfSetInRange(conf, "hours", _hours, 0.0f, 24.0f);
    getIfSetInRange(conf, "ambient", _ambient, 0.0f, 1.0f);
}

SkyNode::SkyNode() : _ephemeris(new Ephemeris) {}

SkyNode::SkyNode(const SkyOptions& options) : SkyNode()
{
    if (options.hours().isSet()) {
        const DateTime now;
        // Keeps today's date and replaces only the time of day, so hours 6.5 gives today at six
        // and a half hours.
        _dateTime = DateTime(now.year(), now.month(), now.day(), options.hours().get());
    }
}

SkyNode::~SkyNode() = default;

void SkyNode::setDateTime(const DateTime& value)
{
    _dateTime = value;
    onSetDateTime();
}

void SkyNode::setEphemeris(Ephemeris* ephemeris)
{
    // Never without one: null brings back the default.
    _ephemeris = ephemeris ? ephemeris : new Ephemeris;
    onSetEphemeris();
}

void SkyNode::setSunVisible(bool value)
{
    _sunVisible = value;
    onSetSunVisible();
}

void SkyNode::setMoonVisible(bool value)
{
    _moonVisible = value;
    onSetMoonVisible();
}

void SkyNode::setStarsVisible(bool value)
{
    _starsVisible = value;
    onSetStarsVisible();
}

void SkyNode::traverse(osg::NodeVisitor& nv) { osg::Group::traverse(nv); }

SkyNode* SkyNode::create(const SkyOptions& options, MapNode* mapNode)
{
    // With no driver set the extension is osgearth_sky_simple, and a driver named x gives
    // osgearth_sky_x. Reading the file ".osgearth_sky_x" makes osgDB pick the plugin registered
    // for that extension.
    const std::string extension = "osgearth_sky_" + (options.getDriver().empty() ? std::string("simple")
                                                                                  : options.getDriver());
    osg::ref_ptr<osgDB::Options> rwOptions = Registry::instance()->cloneOrCreateOptions();
    // The const_cast is needed because plugin data is stored untyped; getSkyOptions hands it back
    // as const.
    rwOptions->setPluginData(SkyDriver::OPTIONS_KEY, const_cast<SkyOptions*>(&options));
    rwOptions->setPluginData(SkyDriver::MAPNODE_KEY, mapNode);
    osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile("." + extension, rwOptions.get());
    // The options live on the caller's stack: no reference to them may stay behind.
    rwOptions->removePluginData(SkyDriver::OPTIONS_KEY);
    rwOptions->removePluginData(SkyDriver::MAPNODE_KEY);
    // A plugin that returns nothing, or a node of another type, counts as failure, and the ref_ptr
    // then frees whatever came back.
    SkyNode* sky = dynamic_cast<SkyNode*>(node.get());
    if (!sky) {
        OE_WARN << "[SkyNode] Failed to load sky driver \"" << extension << "\"" << std::endl;
        return nullptr;
    }
    // The caller takes the reference.
    node.release();
    return sky;
}

const char* const SkyDriver::OPTIONS_KEY = "osgEarth::Util::SkyOptions";
const char* const SkyDriver::MAPNODE_KEY = "osgEarth::MapNode";

const SkyOptions& SkyDriver::getSkyOptions(const osgDB::Options* options)
{
    // A driver loaded without the key gets this shared, default-constructed options object instead
    // of a null reference.
    static const SkyOptions none;
    const void* data = options ? options->getPluginData(OPTIONS_KEY) : nullptr;
    return data ? *static_cast<const SkyOptions*>(data) : none;
}

MapNode* SkyDriver::getMapNode(const osgDB::Options* options)
{
    const void* data = options ? options->getPluginData(MAPNODE_KEY) : nullptr;
    // Returns null when either the reader options or the key is missing.
    return data ? static_cast<MapNode*>(const_cast<void*>(data)) : nullptr;
}

}}  // namespace osgEarth::Util
