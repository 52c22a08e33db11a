/*
 * Offers path and URL helpers for resolving relative references, turning locations into file
 * names, and touching and reading files. getFullPath joins a relative path to a file, folder or
 * URL and then calls foldDots, which collapses ".", ".." and empty segments. toLegalFileName
 * percent-encodes a location into a relative file path, and readAtMost reads a stream up to a byte
 * limit.
 */
#include <osgEarth/FileUtils>

#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>

#include <utime.h>

#include <algorithm>
#include <cctype>
#include <istream>

#include <vector>

namespace osgEarth {

namespace {

bool isSlash(char c) { return c == '/' || c == '\\'; }

// Matches a drive letter, a colon and a slash, as in "C:/" or "c:\".
bool isDriveRoot(const std::string& path)
{
    return path.size() > 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' && isSlash(path[2]);
}

// Folds "." and ".." in a path whose root (if any) is the first rootLength characters.
std::string foldDots(const std::string& root, const std::string& rest)
{
    std::vector<std::string> parts;
    std::string part;
    auto flush = [&] {
        // Empty segments come from doubled slashes and are dropped, just like ".".
        if (part.empty() || part == ".")
        {
        }
        else if (part == "..")
        {
            // A ".." removes the previous name. Under a root, a ".." with nothing to remove is
            // dropped. In a relative path it is kept, so "a/../../b" gives "../b".
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (root.empty())
                parts.push_back(part);
        }
        else
        {
            parts.push_back(part);
        }
        part.clear();
    };
    for (char c : rest)
    {
        if (isSlash(c))
            flush();
        else
            part.push_back(c);
    }
    flush();
    std::string out = root;
    for (std::size_t i = 0; i < parts.size(); ++i)
        out += (i ? "/" : "") + parts[i];
    return out;
}

}  // namespace

bool isRelativePath(const std::string& path)
{
    if (path.empty())
        return true;
    // A URL with a server address counts as absolute.
    if (osgDB::containsServerAddress(path))
        return false;
    return !isSlash(path[0]) && !isDriveRoot(path);
}

std::string getFullPath(const std::string& relativeTo, const std::string& path)
{
    if (relativeTo.empty() || !isRelativePath(path))
        return path;

    if (osgDB::containsServerAddress(relativeTo))
    {
        const std::string::size_type hostStart = relativeTo.find("://") + 3;
        std::string::size_type pathStart = relativeTo.find('/', hostStart);
        const std::string noQuery = withoutQuery(relativeTo);
        if (pathStart == std::string::npos || pathStart >= noQuery.size())
            return foldDots(noQuery + "/", path);
        const std::string root = noQuery.substr(0, pathStart + 1);
        const std::string folder = noQuery.substr(pathStart + 1, noQuery.rfind('/') - pathStart);
        return foldDots(root, folder + path);
    }

    std::string folder = relativeTo;
    // A trailing slash or an existing directory is used as is. Otherwise the last segment is
    // treated as a file name and removed.
    if (!isSlash(folder.back()) && osgDB::fileType(folder) != osgDB::DIRECTORY)
        folder = osgDB::getFilePath(folder);
    const std::string joined = folder.empty() ? path : folder + "/" + path;
    // The root is split off first so that foldDots can never climb above "/" or a drive.
    if (isSlash(joined[0]))
        return foldDots("/", joined);
    if (isDriveRoot(joined))
        return foldDots(joined.substr(0, 2) + "/", joined.substr(3));
    return foldDots("", joined);
}

std::string withoutQuery(const std::string& location)
{
    if (!osgDB::containsServerAddress(location))
        return location;
    // The string is cut at the first '?' or '#', and local paths are returned unchanged.
    return location.substr(0, location.find_first_of("?#"));
}

bool touchFile(const std::string& path)
{
    // utime with a null pointer sets both times to the current time. A missing file gives false
    // and is not created.
    return osgDB::fileExists(path) && ::utime(path.c_str(), nullptr) == 0;
}

std::string toLegalFileName(const std::string& text)
{
    static const char* const hex = "0123456789ABCDEF";
    std::string input = text;
    const std::string::size_type scheme = input.find("://");
    if (scheme != std::string::npos)
        input.replace(scheme, 3, "/");

    std::string out;
    std::string segment;
    auto flush = [&] {
        // "." and ".." segments are encoded as "%2E" runs, so the result cannot step into or above
        // a folder.
        if (segment == "." || segment == "..")
        {
            std::string encoded;
            for (std::size_t i = 0; i < segment.size(); ++i)
                encoded += "%2E";
            segment = encoded;
        }
        // Empty segments from leading or doubled slashes are dropped.
        if (!segment.empty())
            out += (out.empty() ? "" : "/") + segment;
        segment.clear();
    };
    for (unsigned char c : input)
    {
        if (c == '/')
            flush();
        else if (std::isalnum(c) && c < 0x80)
            segment.push_back(static_cast<char>(c));
        else if (c == '-' || c == '_' || c == '.')
            segment.push_back(static_cast<char>(c));
        else
        {
            // Each other byte, including one of 0x80 or above, becomes '%' followed by two
            // uppercase hex digits.
            segment.push_back('%');
            segment.push_back(hex[c >> 4]);
            segment.push_back(hex[c & 15]);
        }
    }
    flush();
    return out;
}

bool readAtMost(std::istream& in, std::uint64_t maxBytes, std::string& text)
{
    text.clear();
    char block[65536];
    // A maxBytes of 0 means no limit. Otherwise reading continues until the text has grown past
    // maxBytes.
    while (in && (maxBytes == 0 || text.size() <= maxBytes))
    {
        std::uint64_t want = sizeof(block);
        // At most maxBytes+1 bytes are requested in total, so an overflow is noticed after one
        // extra byte. With a limit of 10 and a 15-byte stream, 11 bytes are read and the result is
        // false.
        if (maxBytes > 0)
            want = std::min<std::uint64_t>(want, maxBytes + 1 - text.size());
        in.read(block, std::streamsize(want));
        text.append(block, std::size_t(in.gcount()));
    }
    return maxBytes == 0 || text.size() <= maxBytes;
}

}  // namespace osgEarth
