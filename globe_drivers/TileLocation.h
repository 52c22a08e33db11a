#pragma once

#include <osgEarth/StringUtils>
#include <osgEarth/URI>

#include <osgDB/FileNameUtils>

#include <cctype>
#include <string>

namespace osgEarth {
namespace Drivers {

// Where a url template's tiles are read from. A "file:" URL names local files:
// "file:///path" or "file://localhost/path" (the scheme and the host in any case), its path
// percent-decoded and ending at a '?' or '#'; the tiles are then read as from a local folder
// (osgDB knows no "file" protocol, so the URL would otherwise pass for a relative path). Any
// other url is its full path. False, with the reason, for a file URL of another host or one
// whose path does not decode to a local path.
inline bool tileTemplateLocation(const URI& uri, std::string& location, std::string& why)
{
    const std::string& url = uri.base();
    if (!ciEquals(url.substr(0, 5), "file:")) {
        location = uri.full();
        return true;
    }
    std::string rest = url.substr(5);
    if (rest.compare(0, 2, "//") == 0) {
        const std::string::size_type slash = rest.find('/', 2);
        const std::string host = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
        if (!host.empty() && !ciEquals(host, "localhost")) {
            why = "a file URL names a folder of this machine, not of \"" + host + "\"";
            return false;
        }
        rest = slash == std::string::npos ? std::string() : rest.substr(slash);
    }
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.empty() || rest[0] != '/') {
        why = "a file URL needs an absolute path";
        return false;
    }

    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path += rest[i];
            continue;
        }
        const auto hex = [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                   : std::isxdigit(static_cast<unsigned char>(c))
                       ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                       : -1;
        };
        const int high = i + 2 < rest.size() ? hex(rest[i + 1]) : -1;
        const int low = i + 2 < rest.size() ? hex(rest[i + 2]) : -1;
        if (high < 0 || low < 0 || (high == 0 && low == 0)) {
            why = "a file URL's path holds a '%' that is no byte of a path";
            return false;
        }
        path += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // "/C:/tiles" is a Windows drive's folder.
    if (path.size() >= 3 && path[2] == ':' && std::isalpha(static_cast<unsigned char>(path[1])))
        path.erase(0, 1);
    // Read as a local file only: nothing in it may read as a server address.
    if (osgDB::containsServerAddress(path)) {
        why = "a file URL's path reads as a server address";
        return false;
    }
    location = path;
    return true;
}

}  // namespace Drivers
}  // namespace osgEarth
