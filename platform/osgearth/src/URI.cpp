/*
 * Resolves locations against the document that refers to them and reads them. Text comes either
 * over the network through curl with a byte cap, or from a local file found directly or on the
 * data path. Nodes, images and objects go through osgDB's registry. A URIContext carries the
 * referrer inside osgDB options under a plugin-data key, so a file read through the registry can
 * resolve its own relative locations. Config conversion stores the unresolved location together
 * with its referrer, so the location resolves the same way when read back.
 */
#include <osgEarth/FileUtils>
#include <osgEarth/Registry>
#include <osgEarth/URI>

#include "util/EasyCurl.h"
#include "util/NetworkReadOptions.h"

#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/Registry>

#include <fstream>
#include <sstream>

namespace osgEarth {

namespace {

const char* const kReferrerKey = "osgEarth::URIContext::referrer";

// Maps osgDB read statuses onto this library's codes; both loaded statuses count as success, and
// any unlisted status becomes an unknown error.
ReadResult::Code codeOf(const osgDB::ReaderWriter::ReadResult& r)
{
    switch (r.status())
    {
    case osgDB::ReaderWriter::ReadResult::FILE_LOADED:
    case osgDB::ReaderWriter::ReadResult::FILE_LOADED_FROM_CACHE: return ReadResult::RESULT_OK;
    case osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED: return ReadResult::RESULT_NO_READER;
    case osgDB::ReaderWriter::ReadResult::FILE_NOT_FOUND: return ReadResult::RESULT_NOT_FOUND;
    case osgDB::ReaderWriter::ReadResult::ERROR_IN_READING_FILE: return ReadResult::RESULT_READER_ERROR;
    default: return ReadResult::RESULT_UNKNOWN_ERROR;
    }
}

enum class Kind { Node, Image, Object };

// One read through osgDB's registry, so that its read-file callback sees it too.
ReadResult readThroughRegistry(const URI& uri, Kind kind, const osgDB::Options* options)
{
    if (uri.empty())
        return ReadResult(ReadResult::RESULT_NOT_FOUND);
    osg::ref_ptr<osgDB::Options> local = Registry::instance()->cloneOrCreateOptions(options);
    // The referrer is set to the full location being read, so relative paths inside the loaded
    // file resolve against it.
    URIContext(uri.full()).apply(local.get());
    // OSG's curl reader waits for ever unless told otherwise.
    if (uri.isRemote())
        local->setOptionString(GeovelaUtil::withNetworkTimeouts(local->getOptionString()));

    osgDB::Registry* reg = osgDB::Registry::instance();
    osgDB::ReaderWriter::ReadResult r;
    switch (kind)
    {
    case Kind::Node: r = reg->readNode(uri.full(), local.get()); break;
    case Kind::Image: r = reg->readImage(uri.full(), local.get()); break;
    case Kind::Object: r = reg->readObject(uri.full(), local.get()); break;
    }
    const ReadResult::Code code = codeOf(r);
    // A reported success that carries no object counts as not found, so callers see OK only
    // together with an object.
    if (code != ReadResult::RESULT_OK || !r.getObject())
        return ReadResult(code == ReadResult::RESULT_OK ? ReadResult::RESULT_NOT_FOUND : code, r.message());
    osg::Object* object = r.getObject();
    // Node and Image requests that get an object of another type are reader errors; Object
    // requests accept any object.
    if ((kind == Kind::Node && !dynamic_cast<osg::Node*>(object)) ||
        (kind == Kind::Image && !dynamic_cast<osg::Image*>(object)))
        return ReadResult(ReadResult::RESULT_READER_ERROR);
    return ReadResult(object);
}

}  // namespace

URIContext::URIContext(const osgDB::Options* options)
{
    if (options)
        _referrer = options->getPluginStringData(kReferrerKey);
}

void URIContext::apply(osgDB::Options* options) const
{
    if (options)
        options->setPluginStringData(kReferrerKey, _referrer);
}

std::string URIContext::getOSGPath(const std::string& target) const
{
    // The target is resolved against the referrer, so a relative location is read relative to the
    // document that named it.
    return getFullPath(_referrer, target);
}

// _base keeps the location as written, _full the resolved one that every read uses.
URI::URI(const std::string& location, const URIContext& context)
    : _base(location), _full(context.getOSGPath(location)), _context(context)
{
}

// A null pointer becomes an empty location.
URI::URI(const char* location, const URIContext& context) : URI(std::string(location ? location : ""), context)
{
}

bool URI::isRemote() const
{
    return osgDB::containsServerAddress(_full);
}

ReadResult URI::readString(const osgDB::Options* options, ProgressCallback*, std::uint64_t maxBytes) const
{
    if (empty())
        return ReadResult(ReadResult::RESULT_NOT_FOUND);

    const auto tooLong = [] { return ReadResult(ReadResult::RESULT_READER_ERROR, "too long"); };

    if (isRemote())
    {
        std::string body;
        GeovelaUtil::EasyCurl::StreamObject sp(&body);
        osg::ref_ptr<GeovelaUtil::EasyCurl> curl = new GeovelaUtil::EasyCurl;
        // With maxBytes zero no body cap is set.
        if (maxBytes > 0)
            curl->setMaxBodyBytes(maxBytes);
        const osgDB::ReaderWriter::ReadResult r = curl->read("", _full, sp, options);
        // The size check comes before the success check, so a body cut off at the cap is reported
        // as too long rather than as a server error.
        if (curl->lastTransfer().tooLarge)
            return tooLong();
        if (!r.success())
        {
            // Any failure other than not-found is reported as a server error.
            const ReadResult::Code code = r.status() == osgDB::ReaderWriter::ReadResult::FILE_NOT_FOUND
                                              ? ReadResult::RESULT_NOT_FOUND
                                              : ReadResult::RESULT_SERVER_ERROR;
            return ReadResult(code, r.message());
        }
        return ReadResult(new StringObject(std::move(body)));
    }

    std::string path = _full;
    // A path that is not an existing file is looked up on the data path; a miss or a directory
    // counts as not found.
    if (!osgDB::fileExists(path))
        path = osgDB::findDataFile(_full, options);
    if (path.empty() || osgDB::fileType(path) != osgDB::REGULAR_FILE)
        return ReadResult(ReadResult::RESULT_NOT_FOUND);
    std::ifstream in(path.c_str(), std::ios::binary);
    if (!in)
        return ReadResult(ReadResult::RESULT_NOT_FOUND);
    std::string text;
    // A false result from readAtMost is reported as too long, the same as a capped remote body.
    if (!readAtMost(in, maxBytes, text))
        return tooLong();
    return ReadResult(new StringObject(std::move(text)));
}

std::string URI::getString(const osgDB::Options* options, ProgressCallback* progress) const
{
    return readString(options, progress).getString();
}

ReadResult URI::readNode(const osgDB::Options* options, ProgressCallback*) const
{
    return readThroughRegistry(*this, Kind::Node, options);
}

ReadResult URI::readImage(const osgDB::Options* options, ProgressCallback*) const
{
    return readThroughRegistry(*this, Kind::Image, options);
}

ReadResult URI::readObject(const osgDB::Options* options, ProgressCallback*) const
{
    return readThroughRegistry(*this, Kind::Object, options);
}

osg::Node* URI::getNode(const osgDB::Options* options, ProgressCallback* progress) const
{
    return readNode(options, progress).releaseNode();
}

osg::Image* URI::getImage(const osgDB::Options* options, ProgressCallback* progress) const
{
    return readImage(options, progress).releaseImage();
}

Config toConfig(const std::string& key, const URI& uri)
{
    Config c(key, uri.base());
    // The referrer travels with the config so that readValue can rebuild the same context.
    c.setReferrer(uri.context().referrer());
    return c;
}

bool readValue(const Config& c, URI& out)
{
    // An empty value leaves out untouched and returns false.
    if (c.value().empty())
        return false;
    out = URI(c.value(), URIContext(c.referrer()));
    return true;
}

}  // namespace osgEarth
