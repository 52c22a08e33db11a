#pragma once

#include <json/value.h>
#include <osgDB/Options>

#include <set>
#include <sstream>
#include <string>

namespace GeovelaUtil {

// Fetches url into ss. Returns true when the server delivered the document; on a failed
// transfer or an HTTP error status it returns false and ss receives nothing, so an error
// page is never taken for the document.
bool readwebjosnfile(std::string url, std::stringstream& ss, osgDB::Options* options);

// A JSON document loaded from a local file or an http(s) URL.
class SimpleJsonConfig {
public:
    SimpleJsonConfig() = default;

    // False for an empty path (the root is left as it was). Otherwise the root is replaced:
    // by the parsed document (true), or by null when the file is missing, the transfer fails
    // or the text does not parse (false).
    bool loadJsonFile(std::string path);
    // The same; a transfer from a server gives up after connectTimeout seconds to connect and
    // timeout seconds in all (0 keeps the library's settings).
    bool loadJsonFile(std::string path, long connectTimeout, long timeout);

    // Member names of an object root, sorted; empty for any other root.
    std::set<std::string> getValues();

    // A member's text (numbers and booleans as text); empty for an absent or null member, a
    // member that is an array or object, or a root that is not an object. Reading an absent
    // member of an object or null root adds it as null.
    std::string getValue(std::string key);

    void setJsonRoot(const Json::Value& root) { _root = root; }
    const Json::Value& getJsonRoot() const { return _root; }

private:
    Json::Value _root;
};

}  // namespace GeovelaUtil
