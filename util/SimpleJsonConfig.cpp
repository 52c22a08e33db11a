/*
 * Loads a JSON document from disk or over HTTP into a Json::Value root and answers name and text
 * lookups on it. loadJsonFile uses curl for paths holding a server address and a binary file
 * stream otherwise. Both paths feed parseInto, and any failure resets the root to null.
 * readwebjosnfile uses the same download helper, fetchInto, with no parse step.
 */
#include "util/SimpleJsonConfig.h"

#include "util/EasyCurl.h"

#include <json/reader.h>
#include <osg/Notify>
#include <osgDB/FileNameUtils>

#include <fstream>

namespace GeovelaUtil {

namespace {

// jsoncpp raises exceptions for documents nested too deep; they end here as a failed parse.
bool parseInto(std::istream& in, Json::Value& root)
{
    // Parsing into a local value means root is assigned only after the whole text has parsed. The
    // third argument asks jsoncpp to keep comments.
    try {
        Json::Reader reader;
        Json::Value parsed;
        if (!reader.parse(in, parsed, true))
            return false;
        root = parsed;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool fetchInto(const std::string& url, std::stringstream& ss, osgDB::Options* options, long connectTimeout,
               long timeout)
{
    // The body goes into its own stream and is copied into ss only after FILE_LOADED, so a failed
    // transfer adds nothing to ss.
    std::stringstream body;
    EasyCurl::StreamObject sp(&body, nullptr, "");
    osg::ref_ptr<EasyCurl> curl = new EasyCurl;
    curl->setConnectionTimeout(connectTimeout);
    curl->setTimeout(timeout);
    const osgDB::ReaderWriter::ReadResult result = curl->read("", url, sp, options);
    if (result.status() != osgDB::ReaderWriter::ReadResult::FILE_LOADED) {
        OSG_INFO << "readwebjosnfile: " << url << " not loaded " << result.message() << std::endl;
        return false;
    }
    ss << body.rdbuf();
    return true;
}

}  // namespace

bool readwebjosnfile(std::string url, std::stringstream& ss, osgDB::Options* options)
{
    return fetchInto(url, ss, options, 0, 0);
}

bool SimpleJsonConfig::loadJsonFile(std::string path)
{
    return loadJsonFile(std::move(path), 0, 0);
}

bool SimpleJsonConfig::loadJsonFile(std::string path, long connectTimeout, long timeout)
{
    if (path.empty())
        return false;
    bool loaded = false;
    if (osgDB::containsServerAddress(path)) {
        std::stringstream ss;
        loaded = fetchInto(path, ss, nullptr, connectTimeout, timeout) && parseInto(ss, _root);
    } else {
        std::ifstream in(path.c_str(), std::ios::binary);
        loaded = in.is_open() && parseInto(in, _root);
    }
    if (!loaded)
        _root = Json::Value();
    return loaded;
}

std::set<std::string> SimpleJsonConfig::getValues()
{
    std::set<std::string> names;
    if (!_root.isObject())
        return names;
    for (const std::string& name : _root.getMemberNames())
        names.insert(name);
    return names;
}

std::string SimpleJsonConfig::getValue(std::string key)
{
    // Non-const operator[] turns a null root into an object and adds an absent key as null, which
    // is why a null root may pass. asString throws for arrays and objects, and those end as empty
    // text.
    if (!_root.isObject() && !_root.isNull())
        return std::string();
    try {
        return _root[key].asString();
    } catch (const std::exception&) {
        return std::string();
    }
}

}  // namespace GeovelaUtil
