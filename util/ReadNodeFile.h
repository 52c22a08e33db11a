#pragma once

#include <osg/Node>
#include <osgDB/FileCache>
#include <osgDB/Options>

#include <string>

namespace GeovelaUtil {

// How the "zip" extension is recognised when a model's cache key is formed: the engine's own
// model reads ignore its case, the paged-cell and globe-model readers compare it as written.
enum class ZipExtensionCase { Ignore, Exact };

// The key under which a model lives in the file cache: the path itself, except that a zipped
// model is kept in its converted form, under the same name with the extension "osgb".
std::string modelCacheKey(const std::string& path, ZipExtensionCase zipCase = ZipExtensionCase::Ignore);

// True when `path`, taken lexically ("." and ".." resolved, '/' and '\' both separators),
// names something strictly inside `folder`. Cache entries must never land outside their folder.
bool isPathInsideFolder(const std::string& folder, const std::string& path);

// The cache file of `key`, or an empty text when that file would lie outside the cache folder.
std::string safeCacheFileName(const osgDB::FileCache& cache, const std::string& key);

// Writes `node` as the cache entry of `key`: into a temporary file beside the entry, renamed
// over it only once complete, so no reader ever meets a half-written entry. False when the key
// leaves the cache folder or the write fails; nothing is left behind then.
bool writeNodeToFileCache(const osgDB::FileCache& cache, const osg::Node& node, const std::string& key,
                          const osgDB::Options* options);

// Reads `path` through `cache` under `key`: the entry when it exists and reads, otherwise the
// source, which then (re)writes the entry. Without a cache the source is read. Null when
// nothing could be read; the caller takes the first reference.
osg::Node* readNodeThroughFileCache(osgDB::FileCache* cache, const std::string& path, const std::string& key,
                                    const osgDB::Options* options);

// Reads a model through the registry's file cache (see modelCacheKey). Null when nothing could
// be read; the caller takes the first reference.
osg::Node* MyReadNodeFile(const std::string& path);

}  // namespace GeovelaUtil
