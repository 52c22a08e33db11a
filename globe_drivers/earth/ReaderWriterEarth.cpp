#include "globe_drivers/earth/ReaderWriterEarth.h"

#include "util/DataFilePaths.h"

#include <osgEarth/FileUtils>
#include <osgEarth/MapFrame>
#include <osgEarth/MapSettings>
#include <osgEarth/Notify>
#include <osgEarth/Registry>
#include <osgEarth/StringUtils>
#include <osgEarth/URI>
#include <osgEarth/XmlUtils>

#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/Registry>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

using osgEarth::Config;

namespace {

// Starts the reader's own log lines.
const char* const LC = "[ReaderWriterEarth] ";

const char* const kExtension = "earth";
// Names answered without a file: a default globe, and one on the geocentric cube.
const char* const kGlobeName = "__globe.earth";
const char* const kCubeName = "__cube.earth";
// A file name with this prefix is read as the rest of the name.
const std::string kServerPrefix = "server:";

// osgEarth's utility kit, preloaded so its drivers are known before a map asks for them. Here it
// is part of the osgEarth library itself.
const char* const kUtilityKit = "osgEarth";

// Where the document on a stream came from. A file or URL read by this reader carries it as its
// URI context. Through osgDB, a URL reaches this reader as a stream from OSG's curl reader,
// which names the document's folder first in the database path list and its file name as
// "STREAM_FILENAME"; relative paths in the document then start from there all the same.
std::string referenceLocation(const osgDB::Options* options)
{
    const std::string referrer = osgEarth::URIContext(options).referrer();
    if (!referrer.empty() || !options)
        return referrer;
    const std::string streamName = options->getPluginStringData("STREAM_FILENAME");
    if (streamName.empty() || options->getDatabasePathList().empty())
        return referrer;
    return options->getDatabasePathList().front() + "/" + streamName;
}

// Why a file longer than an earth file may hold is refused.
std::string tooLong(std::uint64_t maxBytes)
{
    return "it is longer than " + std::to_string(maxBytes) +
           " bytes, the most an earth file may hold (SKYVUE_EARTH_MAX_BYTES)";
}

// A file (or stream) that gives no map: one warning names it and says why, and the result
// carries the reason for whoever asked through osgDB.
osgDB::ReaderWriter::ReadResult refused(const std::string& name, const std::string& why,
                                        osgDB::ReaderWriter::ReadResult result)
{
    OE_WARN << LC << "Earth file \"" << (name.empty() ? std::string("(stream)") : name) << "\" refused: " << why
            << std::endl;
    result.message() = why;
    return result;
}

// No layer reads through a cache here, and nothing builds the map's cache from its options
// (they keep it, and write it back): a <cache> in an earth file changes nothing, and says so.
void noteIgnoredCache(const Config& element, const std::string& owner)
{
    if (element.hasChild("cache"))
        OE_NOTICE << LC << "The <cache> of " << owner << " is ignored: layers have no caches here" << std::endl;
}

// Layer options from a layer element, named by its "name" value (set even when empty).
template <typename LayerOptions>
LayerOptions namedLayerOptions(const Config& element)
{
    noteIgnoredCache(element, "the " + element.key() + " layer \"" + element.value("name") + "\"");
    LayerOptions options(element);
    options.name() = element.value("name");
    return options;
}

// The layer elements of a map element in the order the map takes them: image, elevation,
// heightfield, model, hglayer (version 2 only), mask.
std::vector<const Config*> layerElements(const Config& mapConf, bool version1)
{
    std::vector<const Config*> out;
    for (const std::string key : {"image", "elevation", "heightfield", "model", "hglayer", "mask"}) {
        if (version1 && key == "hglayer")
            continue;
        for (const Config& element : mapConf.children())
            if (element.key() == key)
                out.push_back(&element);
    }
    return out;
}

// The kind of layer an element gives: a "heightfield" is an elevation layer.
std::string kindOf(const Config& element)
{
    return element.key() == "heightfield" ? "elevation" : element.key();
}

// Of each kind, the layer elements a map takes, in order. The rest are left out with one line
// that names, for each kind, how many and the first of them.
std::vector<const Config*> layersTaken(const std::vector<const Config*>& elements, const std::string& referenceURI)
{
    const osgEarth::MapSettings settings = osgEarth::getMapSettings();
    std::map<std::string, size_t> offered, taken;
    for (const Config* element : elements)
        ++offered[kindOf(*element)];
    std::vector<const Config*> kept;
    std::string leftOut;
    for (const Config* element : elements) {
        const std::string kind = kindOf(*element);
        const size_t most = settings.mostLayersOf(kind);
        if (taken[kind]++ < most) {
            kept.push_back(element);
        } else if (taken[kind] == most + 1) {
            leftOut += (leftOut.empty() ? "" : "; ") + std::to_string(offered[kind]) + " " + kind +
                       " layers, more than a map takes (" + osgEarth::MapSettings::variableFor(kind) + " " +
                       std::to_string(most) + "): " + std::to_string(offered[kind] - most) + " left out, from the " +
                       element->key() + " layer \"" + element->value("name") + "\" on";
        }
    }
    if (!leftOut.empty())
        OE_WARN << LC << (referenceURI.empty() ? std::string("The earth file") : referenceURI) << " has " << leftOut
                << std::endl;
    return kept;
}

// The layers of a map element, as many of each kind as a map takes; none of those left out is
// built. Version 1 gives image and elevation layers tile-source options made from their element
// even when it names no driver.
void addLayers(osgEarth::Map* map, const Config& mapConf, bool version1, const std::string& referenceURI)
{
    using namespace osgEarth;
    const std::vector<const Config*> elements = layersTaken(layerElements(mapConf, version1), referenceURI);
    for (const Config* element : elements) {
        const std::string& key = element->key();
        if (key == "image") {
            ImageLayerOptions options = namedLayerOptions<ImageLayerOptions>(*element);
            if (version1)
                options.driver() = TileSourceOptions(*element);
            map->addImageLayer(new ImageLayer(options));
        } else if (key == "elevation" || key == "heightfield") {
            ElevationLayerOptions options = namedLayerOptions<ElevationLayerOptions>(*element);
            if (version1)
                options.driver() = TileSourceOptions(*element);
            map->addElevationLayer(new ElevationLayer(options));
        } else if (key == "model") {
            ModelLayerOptions options = namedLayerOptions<ModelLayerOptions>(*element);
            options.driver() = ModelSourceOptions(*element);
            map->addModelLayer(new ModelLayer(options));
        } else if (key == "hglayer") {
            HgLayerOptions options = namedLayerOptions<HgLayerOptions>(*element);
            options.driver() = HgLayerSourceOptions(*element);
            map->addHgLayer(new HgLayer(options));
        } else if (key == "mask") {
            MaskLayerOptions options = namedLayerOptions<MaskLayerOptions>(*element);
            options.driver() = MaskSourceOptions(options);
            map->addTerrainMaskLayer(new MaskLayer(options));
        }
    }
}

// A layer's options as written back: its name and its driver's name in place.
template <typename Layer>
Config layerConfig(const std::string& key, const Layer& layer)
{
    Config conf = layer.getOptions().getConfig();
    conf.setKey(key);
    conf.update("name", layer.getName());
    conf.update("driver", layer.getDriverName());
    return conf;
}

}  // namespace

ReaderWriterEarth::ReaderWriterEarth()
{
    supportsExtension(kExtension, "osgEarth map");
    const std::string library = osgDB::Registry::instance()->createLibraryNameForNodeKit(kUtilityKit);
    OE_DEBUG << LC << "Forced load: " << library << std::endl;
    osgDB::Registry::instance()->loadLibrary(library);
}

ReaderWriterEarth::~ReaderWriterEarth() = default;

const char* ReaderWriterEarth::className() const
{
    return "OSG Earth ReaderWriter";
}

bool ReaderWriterEarth::acceptsExtension(const std::string& extension) const
{
    return osgDB::equalCaseInsensitive(extension, kExtension);
}

osgDB::ReaderWriter::ReadResult ReaderWriterEarth::readObject(std::istream& in, const Options* options) const
{
    return readNode(in, options);
}

osgDB::ReaderWriter::ReadResult ReaderWriterEarth::readObject(const std::string& fileName,
                                                              const Options* options) const
{
    return readNode(fileName, options);
}

osgDB::ReaderWriter::ReadResult ReaderWriterEarth::readNode(const std::string& fileName,
                                                            const Options* options) const
{
    if (fileName.size() > kServerPrefix.size() && osgEarth::startsWith(fileName, kServerPrefix))
        return readNode(fileName.substr(kServerPrefix.size()), options);

    // A URL's query or fragment follows the file name that says what it is.
    if (!acceptsExtension(osgDB::getFileExtension(osgEarth::withoutQuery(fileName))))
        return ReadResult::FILE_NOT_HANDLED;

    if (fileName == kGlobeName)
        return ReadResult(new osgEarth::MapNode(), ReadResult::FILE_LOADED);

    if (fileName == kCubeName) {
        osgEarth::MapOptions mapOptions;
        mapOptions.coordSysType() = osgEarth::MapOptions::CSTYPE_GEOCENTRIC_CUBE;
        return ReadResult(new osgEarth::MapNode(new osgEarth::Map(mapOptions)), ReadResult::FILE_LOADED);
    }

    const std::uint64_t maxBytes = osgEarth::getMapSettings().maxEarthFileBytes;
    const osgEarth::ReadResult text = osgEarth::URI(fileName).readString(options, nullptr, maxBytes);
    if (text.code() == osgEarth::ReadResult::RESULT_READER_ERROR)
        return refused(fileName, tooLong(maxBytes), ReadResult::ERROR_IN_READING_FILE);
    if (text.failed()) {
        std::string why = "it cannot be read (" + text.getResultCodeString();
        if (!text.errorDetail().empty())
            why += ": " + text.errorDetail();
        return refused(fileName, why + ")", ReadResult::ERROR_IN_READING_FILE);
    }

    // Relative locations inside the file resolve against the file itself.
    osg::ref_ptr<osgDB::Options> local = osgEarth::Registry::instance()->cloneOrCreateOptions(options);
    osgEarth::URIContext(fileName).apply(local.get());
    std::istringstream in(text.getString());
    return readNode(in, local.get());
}

osgDB::ReaderWriter::ReadResult ReaderWriterEarth::readNode(std::istream& in, const Options* options) const
{
    const std::string referenceURI = referenceLocation(options);

    // A stream (OSG's network reader hands one over) is held to the same length as a file.
    const std::uint64_t maxBytes = osgEarth::getMapSettings().maxEarthFileBytes;
    std::string text;
    if (!osgEarth::readAtMost(in, maxBytes, text))
        return refused(referenceURI, tooLong(maxBytes), ReadResult::ERROR_IN_READING_FILE);
    std::istringstream markup(std::move(text));

    std::string whyNot;
    osg::ref_ptr<osgEarth::XmlDocument> doc =
        osgEarth::XmlDocument::load(markup, osgEarth::URIContext(referenceURI), whyNot);
    if (!doc)
        return refused(referenceURI, "no XML document: " + whyNot, ReadResult::ERROR_IN_READING_FILE);

    // The map element is read in place: it may hold thousands of layer elements.
    const Config& docConf = doc->getConfig();
    const Config* found = docConf.find("map");
    if (!found || found->empty())
        found = docConf.find("earth");
    if (!found || found->empty())
        return refused(referenceURI, "no \"map\" or \"earth\" element", ReadResult::FILE_LOADED);
    const Config& mapConf = *found;

    osg::ref_ptr<osgEarth::MapNode> mapNode;
    const std::string version = mapConf.value("version");
    if (version == "1") {
        OE_INFO << LC << "Detected a version 1.x earth file" << std::endl;
        mapNode = deserializeV1(mapConf, referenceURI);
    } else {
        if (version != "2")
            OE_INFO << LC << "No valid earth file version; assuming version='2'" << std::endl;
        mapNode = deserializeV2(mapConf, referenceURI);
    }
    return ReadResult(mapNode.get(), ReadResult::FILE_LOADED);
}

osgEarth::MapNode* ReaderWriterEarth::deserializeV1(const Config& mapConf, const std::string& referenceURI) const
{
    static const std::set<std::string> terrainKeys = {
        "vertical_scale", "sample_ratio", "min_tile_range_factor", "normalize_edges",
        "combine_layers", "loading_policy", "max_lod", "lighting"};

    Config optionsConf("options");
    Config mapNodeConf("options");
    Config terrainConf("terrain");
    for (Config* conf : {&optionsConf, &mapNodeConf, &terrainConf})
        conf->setReferrer(mapConf.referrer());

    for (const char* key : {"name", "type"})
        if (mapConf.hasValue(key))
            optionsConf.update(key, mapConf.value(key));

    for (const Config& child : mapConf.children()) {
        const std::string& key = child.key();
        if (key == "profile") {
            optionsConf.add(child);
        } else if (key == "cache") {
            noteIgnoredCache(mapConf, "the map");
            // Version 1 named the cache's kind "type"; the file-system cache unless it says.
            Config cache = child;
            const std::string type = cache.value("type");
            cache.update("driver", type.empty() ? "filesystem" : type);
            optionsConf.add(cache);
        } else if (key == "proxy" || key == "cache_only") {
            mapNodeConf.add(child);
        } else if (terrainKeys.count(key)) {
            terrainConf.add(child);
        } else if (key == "layering_technique" && child.value() == "multipass") {
            terrainConf.update("compositor", "multipass");
        }
    }

    osgEarth::MapNodeOptions mapNodeOptions{osgEarth::ConfigOptions(mapNodeConf)};
    mapNodeOptions.setTerrainOptions(osgEarth::TerrainOptions(osgEarth::ConfigOptions(terrainConf)));
    osg::ref_ptr<osgEarth::Map> map = new osgEarth::Map(osgEarth::MapOptions(osgEarth::ConfigOptions(optionsConf)));
    addLayers(map.get(), mapConf, true, referenceURI);
    return new osgEarth::MapNode(map.get(), mapNodeOptions);
}

osgEarth::MapNode* ReaderWriterEarth::deserializeV2(const Config& mapConf, const std::string& referenceURI) const
{
    const Config optionsConf = mapConf.child("options");
    noteIgnoredCache(optionsConf, "the map");

    osgEarth::MapOptions mapOptions{osgEarth::ConfigOptions(optionsConf)};
    Config nameAndType;
    for (const char* key : {"name", "type"})
        if (mapConf.hasValue(key))
            nameAndType.add(key, mapConf.value(key));
    if (!nameAndType.children().empty())
        mapOptions.mergeConfig(nameAndType);

    osg::ref_ptr<osgEarth::Map> map = new osgEarth::Map(mapOptions);
    const osgEarth::MapNodeOptions mapNodeOptions{osgEarth::ConfigOptions(optionsConf)};
    addLayers(map.get(), mapConf, false, referenceURI);

    for (const Config& url : optionsConf.child("osg_file_paths").children("url")) {
        const std::string path = osgEarth::getFullPath(referenceURI, url.value());
        OE_DEBUG << "Adding OSG file path " << path << std::endl;
        // Any thread may read an earth file: the list is written through its one guarded place.
        GeovelaUtil::appendDataFilePath(path);
    }

    osg::ref_ptr<osgEarth::MapNode> mapNode = new osgEarth::MapNode(map.get(), mapNodeOptions);
    const Config external = mapConf.child("external");
    if (!external.empty())
        mapNode->externalConfig() = external;
    return mapNode.release();
}

Config ReaderWriterEarth::serializeV2(const osgEarth::MapNode* mapNode) const
{
    Config mapConf("map");
    mapConf.set("version", "2");

    const osgEarth::Map* map = mapNode->getMap();
    if (!map)
        return mapConf;

    osgEarth::MapFrame frame(map, osgEarth::Map::ENTIRE_MODEL);
    Config optionsConf = map->getMapOptions().getConfig();
    optionsConf.merge(mapNode->getMapNodeOptions().getConfig());
    mapConf.add("options", optionsConf);

    for (const auto& layer : frame.imageLayers())
        mapConf.add(layerConfig("image", *layer));
    for (const auto& layer : frame.elevationLayers())
        mapConf.add(layerConfig("elevation", *layer));
    for (const auto& layer : frame.modelLayers())
        mapConf.add(layerConfig("model", *layer));

    if (!mapNode->externalConfig().empty())
        mapConf.add("external", mapNode->externalConfig());
    return mapConf;
}

osgDB::ReaderWriter::WriteResult ReaderWriterEarth::writeNode(const osg::Node& node, std::ostream& out,
                                                              const Options*) const
{
    // The search only reads the graph.
    osgEarth::MapNode* mapNode = osgEarth::MapNode::findMapNode(const_cast<osg::Node*>(&node), ~0u);
    if (!mapNode)
        return WriteResult::ERROR_IN_WRITING_FILE;

    osg::ref_ptr<osgEarth::XmlDocument> doc = new osgEarth::XmlDocument(serializeV2(mapNode));
    doc->store(out);
    return WriteResult::FILE_SAVED;
}

osgDB::ReaderWriter::WriteResult ReaderWriterEarth::writeNode(const osg::Node& node, const std::string& fileName,
                                                              const Options* options) const
{
    if (!acceptsExtension(osgDB::getFileExtension(fileName)))
        return WriteResult::FILE_NOT_HANDLED;
    std::ofstream out(fileName.c_str());
    if (!out.is_open())
        return WriteResult::ERROR_IN_WRITING_FILE;
    return writeNode(node, out, options);
}
