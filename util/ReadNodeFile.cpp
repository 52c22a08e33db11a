/*
 * Reads models through osgDB's file cache and writes cache entries without leaving partial files.
 * modelCacheKey maps a zipped model to an "osgb" key. safeCacheFileName drops any key whose cache
 * file would leave the cache folder, judged lexically by isPathInsideFolder.
 * readNodeThroughFileCache serves a readable entry, or else reads the source and stores it through
 * writeNodeToFileCache, which writes a temporary file and then renames it over the entry.
 * MyReadNodeFile uses the registry's cache and options that carry the network time-outs.
 */
#include "util/ReadNodeFile.h"

#include "util/NetworkReadOptions.h"

#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <atomic>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace GeovelaUtil {

namespace {

// Splits a path into its names, resolving "." and ".." lexically. A ".." that climbs above the
// start is kept as "..", so a caller can see the path escaping.
std::vector<std::string> lexicalNames(const std::string& path)
{
    std::vector<std::string> names;
    std::string::size_type start = 0;
    // The loop runs to size() inclusive so the name after the last separator is taken. "a/../../b"
    // gives ["..", "b"]. A leading separator yields an empty name that is skipped, so absoluteness
    // is lost here.
    while (start <= path.size()) {
        std::string::size_type end = path.find_first_of("/\\", start);
        if (end == std::string::npos) end = path.size();
        const std::string name = path.substr(start, end - start);
        if (name == "..") {
            // A ".." never cancels an earlier "..", so any ".." kept sits at the front.
            if (!names.empty() && names.back() != "..") names.pop_back();
            else names.push_back(name);
        } else if (!name.empty() && name != ".") {
            names.push_back(name);
        }
        start = end + 1;
    }
    return names;
}

std::string temporaryNameFor(const std::string& fileName)
{
    // The process id and counter keep temporary names of concurrent writers apart: "c/m.osgb"
    // becomes "c/m.osgb.partial-4321-1.osgb".
    static std::atomic<unsigned> counter{0};
    const std::string ext = osgDB::getFileExtension(fileName);
    // The extension stays last so the registry picks the same writer as for the entry itself.
    return fileName + ".partial-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) +
           (ext.empty() ? std::string() : "." + ext);
}

}  // namespace

std::string modelCacheKey(const std::string& path, ZipExtensionCase zipCase)
{
    const std::string ext = zipCase == ZipExtensionCase::Ignore ? osgDB::getLowerCaseFileExtension(path)
                                                                : osgDB::getFileExtension(path);
    // With Ignore, "m/a.ZIP" gives "m/a.osgb". With Exact it stays "m/a.ZIP".
    if (ext == "zip") return osgDB::getNameLessExtension(path) + ".osgb";
    return path;
}

bool isPathInsideFolder(const std::string& folder, const std::string& path)
{
    const bool folderAbsolute = !folder.empty() && (folder[0] == '/' || folder[0] == '\\');
    const bool pathAbsolute = !path.empty() && (path[0] == '/' || path[0] == '\\');
    // The names drop the leading separator, so an absolute path and a relative one cannot be
    // compared.
    if (folderAbsolute != pathAbsolute) return false;

    const std::vector<std::string> outer = lexicalNames(folder);
    const std::vector<std::string> inner = lexicalNames(path);
    // Strictly inside: the path needs at least one name beyond the folder's.
    if (inner.size() <= outer.size()) return false;
    for (std::size_t i = 0; i < outer.size(); ++i)
        if (outer[i] != inner[i] || outer[i] == "..") return false;
    for (std::size_t i = outer.size(); i < inner.size(); ++i)
        if (inner[i] == "..") return false;
    return true;
}

std::string safeCacheFileName(const osgDB::FileCache& cache, const std::string& key)
{
    const std::string fileName = cache.createCacheFileName(key);
    return isPathInsideFolder(cache.getFileCachePath(), fileName) ? fileName : std::string();
}

bool writeNodeToFileCache(const osgDB::FileCache& cache, const osg::Node& node, const std::string& key,
                          const osgDB::Options* options)
{
    const std::string fileName = safeCacheFileName(cache, key);
    if (fileName.empty()) {
        OSG_INFO << "not caching " << key << ": its cache entry would lie outside " << cache.getFileCachePath()
                 << std::endl;
        return false;
    }
    const std::string folder = osgDB::getFilePath(fileName);
    // A missing folder is created, and the write stops if that fails.
    if (!folder.empty() && !osgDB::fileExists(folder) && !osgDB::makeDirectory(folder)) return false;

    const std::string temporary = temporaryNameFor(fileName);
    const osgDB::ReaderWriter::WriteResult written =
        osgDB::Registry::instance()->writeNode(node, temporary, options);
    // A failed write may have left part of a temporary file, so it is removed on either failure.
    if (!written.success() || std::rename(temporary.c_str(), fileName.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

osg::Node* readNodeThroughFileCache(osgDB::FileCache* cache, const std::string& path, const std::string& key,
                                    const osgDB::Options* options)
{
    if (!cache) return osgDB::readRefNodeFile(path, options).release();

    // An unsafe key is neither looked up nor written, so the source is read each time.
    const bool cacheable = !safeCacheFileName(*cache, key).empty();
    if (cacheable && cache->existsInCache(key)) {
        osgDB::ReaderWriter::ReadResult cached = cache->readNode(key, options, true);
        if (cached.validNode()) return cached.takeNode();
        // A damaged entry must not hide the model: read the source and write the entry again.
        OSG_NOTICE << "cache entry of " << key << " is unreadable, reading " << path << std::endl;
    }

    osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(path, options);
    // A failed cache write is ignored, and the node is still returned.
    if (node.valid() && cacheable) writeNodeToFileCache(*cache, *node, key, options);
    return node.release();
}

osg::Node* MyReadNodeFile(const std::string& path)
{
    // The cache is held for the whole read; a model by URL waits no longer than the settings allow.
    osg::ref_ptr<osgDB::FileCache> cache = osgDB::Registry::instance()->getFileCache();
    osg::ref_ptr<osgDB::Options> options = registryReadOptions();
    return readNodeThroughFileCache(cache.get(), path, modelCacheKey(path), options.get());
}

}  // namespace GeovelaUtil
