/*
 * Forwards every read to the osgDB registry's own implementation, and only readImage adds a
 * fallback. When the registry neither handles nor finds an image, each server address in the
 * data-file path list is asked in turn, under the names serverNames gives. A fetched image is kept
 * in imageCache under the server URL of the whole requested name. cachedImage and storeImage touch
 * the cache under _cacheMutex, so fetches run unlocked, and the first image stored for a key is
 * the one handed out.
 */
#include "kits/MyReadFileCallback.h"

#include "util/DataFilePaths.h"
#include "util/NetworkCallScope.h"
#include "util/NetworkReadOptions.h"

#include <osgDB/FileNameUtils>
#include <osgDB/Registry>

#include <algorithm>

using osgDB::ReaderWriter;

const char* const MyReadFileCallback::noServerReaderMessage =
    "Warning: Could not find the .curl plugin to read from server.";

MyReadFileCallback::MyReadFileCallback() = default;

// Copies only the cache, holding the source's mutex while its map is read; the bases start fresh
// and the mutex is new.
MyReadFileCallback::MyReadFileCallback(const MyReadFileCallback& other)
    : osg::Referenced()
    , osgDB::ReadFileCallback()
{
    std::lock_guard<std::mutex> lock(other._cacheMutex);
    imageCache = other.imageCache;
}

MyReadFileCallback& MyReadFileCallback::operator=(const MyReadFileCallback& other)
{
    if (this != &other) {
        // scoped_lock takes both mutexes without deadlock; the self check comes first, since
        // locking one mutex twice is undefined.
        std::scoped_lock lock(_cacheMutex, other._cacheMutex);
        imageCache = other.imageCache;
    }
    return *this;
}

MyReadFileCallback::~MyReadFileCallback() = default;

ReaderWriter::ReadResult MyReadFileCallback::openArchive(const std::string& fileName,
                                                         ReaderWriter::ArchiveStatus status,
                                                         unsigned int indexBlockSizeHint,
                                                         const osgDB::Options* options)
{
    // The Implementation calls reach the plugins without passing back through the registry's
    // read-file callback, which would be this object again and would recurse without end.
    return osgDB::Registry::instance()->openArchiveImplementation(fileName, status, indexBlockSizeHint, options);
}

ReaderWriter::ReadResult MyReadFileCallback::readObject(const std::string& fileName, const osgDB::Options* options)
{
    return osgDB::Registry::instance()->readObjectImplementation(fileName, options);
}

ReaderWriter::ReadResult MyReadFileCallback::readHeightField(const std::string& fileName,
                                                             const osgDB::Options* options)
{
    return osgDB::Registry::instance()->readHeightFieldImplementation(fileName, options);
}

ReaderWriter::ReadResult MyReadFileCallback::readNode(const std::string& fileName, const osgDB::Options* options)
{
    return osgDB::Registry::instance()->readNodeImplementation(fileName, options);
}

ReaderWriter::ReadResult MyReadFileCallback::readShader(const std::string& fileName, const osgDB::Options* options)
{
    return osgDB::Registry::instance()->readShaderImplementation(fileName, options);
}

std::string MyReadFileCallback::serverUrl(const std::string& serverEntry, const std::string& name)
{
    // serverUrl("srv", "a.jpg") and serverUrl("srv/", "a.jpg") both give "srv/a.jpg"; an empty
    // entry gives "/a.jpg".
    std::string url = serverEntry;
    if (url.empty() || url.back() != '/')
        url += '/';
    return url + name;
}

std::vector<std::string> MyReadFileCallback::serverNames(const std::string& fileName)
{
    std::vector<std::string> names;
    std::string relative = osgDB::convertFileNameToUnixStyle(fileName);
    while (relative.compare(0, 2, "./") == 0)
        relative.erase(0, 2);
    // The relative path is offered only when it cannot leave the server folder: no leading slash,
    // protocol, colon, ".." or empty folder. So "../tex/wall.jpg" and "C:/tex/wall.jpg" give only
    // "wall.jpg".
    const bool plainRelative = !relative.empty() && relative.front() != '/' && !osgDB::containsServerAddress(relative) &&
                               relative.find(':') == std::string::npos &&
                               relative.find("..") == std::string::npos &&
                               relative.find("//") == std::string::npos;
    if (plainRelative && relative.find('/') != std::string::npos)
        names.push_back(relative);
    // The simple name is always present and always last: "./tex/wall.jpg" yields "tex/wall.jpg",
    // then "wall.jpg", while a bare "wall.jpg" is listed once.
    names.push_back(osgDB::getSimpleFileName(fileName));
    return names;
}

osg::ref_ptr<osg::Image> MyReadFileCallback::cachedImage(const std::string& key)
{
    std::lock_guard<std::mutex> lock(_cacheMutex);
    auto found = imageCache.find(key);
    return found == imageCache.end() ? nullptr : found->second;
}

osg::ref_ptr<osg::Image> MyReadFileCallback::storeImage(const std::string& key, osg::Image* image)
{
    // Two threads may fetch the same image at once; the first one stored is the one handed out.
    std::lock_guard<std::mutex> lock(_cacheMutex);
    // emplace never overwrites: when the key is already present, the image stored earlier is
    // returned.
    return imageCache.emplace(key, image).first->second;
}

ReaderWriter::ReadResult MyReadFileCallback::readImage(const std::string& fileName, const osgDB::Options* options)
{
    // The names below one server are asked of it in turn: a server that timed out is not asked
    // again within this read (nor within the script call around it).
    const GeovelaUtil::NetworkCallScope read;
    osgDB::Registry* registry = osgDB::Registry::instance();
    // Any result other than not handled or not found is final, a read error included.
    ReaderWriter::ReadResult local = registry->readImageImplementation(fileName, options);
    if (local.status() != ReaderWriter::ReadResult::FILE_NOT_HANDLED &&
        local.status() != ReaderWriter::ReadResult::FILE_NOT_FOUND)
        return local;

    const std::vector<std::string> names = serverNames(fileName);
    const osgDB::FilePathList servers = GeovelaUtil::dataFilePaths();
    // A server that never answers holds this read no longer than the settings allow.
    osg::ref_ptr<osgDB::Options> networkOptions;
    for (const std::string& entry : servers) {
        if (!osgDB::containsServerAddress(entry))
            continue;
        // The key uses the whole requested name rather than the name being tried, so one hit skips
        // every name for this server.
        const std::string key = serverUrl(entry, osgDB::convertFileNameToUnixStyle(fileName));
        if (osg::ref_ptr<osg::Image> cached = cachedImage(key))
            return ReaderWriter::ReadResult(cached.get(), ReaderWriter::ReadResult::FILE_LOADED_FROM_CACHE);

        for (const std::string& name : names) {
            const std::string url = serverUrl(entry, name);
            // A timed-out server is left alone for the rest of this call: the break moves on to
            // the next server.
            if (GeovelaUtil::serverTimedOutInCall(url))
                break;
            ReaderWriter* reader = registry->getReaderWriterForProtocolAndExtension(
                osgDB::getServerProtocol(url), osgDB::getFileExtension(url));
            if (!reader)
                return ReaderWriter::ReadResult(noServerReaderMessage);
            // Built only when a fetch is about to happen, and at most once per read.
            if (!networkOptions)
                networkOptions = GeovelaUtil::networkReadOptions(options);
            ReaderWriter::ReadResult fetched = reader->readImage(url, networkOptions.get());
            if (osg::Image* image = fetched.getImage()) {
                // Writers then reference the image by its file name instead of embedding its
                // pixels.
                image->setWriteHint(osg::Image::EXTERNAL_FILE);
                osg::ref_ptr<osg::Image> kept = storeImage(key, image);
                // Another thread stored this key first, so its image is returned instead and all
                // readers share one object.
                if (kept.get() == image)
                    return fetched;
                return ReaderWriter::ReadResult(kept.get(), ReaderWriter::ReadResult::FILE_LOADED_FROM_CACHE);
            }
        }
    }
    // No server had the image, so the registry's not-handled or not-found result goes back
    // unchanged.
    return local;
}
