/*
 * Backs an osgEarth cache with folders: each bin stores records as zlib-compressed native binary
 * files through osgDB's osgb reader-writer, with JSON metadata beside them. FileSystemCache
 * settles the root folder from its options and makes bins. Each FileSystemCacheBin maps keys to
 * paths with toLegalFileName and URI resolution against its info file, and confirms its folder
 * lazily on first use. Record I/O runs under a per-bin read-write lock, so writes and purges
 * exclude readers. Files are replaced whole through the CacheFiles helpers.
 */
#include "globe_drivers/cache_filesystem/FileSystemCache.h"

#include "globe_drivers/cache_filesystem/CacheFiles.h"
#include "globe_drivers/cache_filesystem/FileSystemCacheOptions.h"

#include <osgEarth/CachePolicy>
#include <osgEarth/FileUtils>
#include <osgEarth/Notify>
#include <osgEarth/Registry>
#include <osgEarth/ThreadingUtils>
#include <osgEarth/URI>

#include <osg/Image>
#include <osg/Node>
#include <osg/Notify>
#include <osgDB/FileCache>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/Registry>

#include <atomic>
#include <cstdio>
#include <mutex>

using namespace osgEarth;
using namespace osgEarth::Drivers;
using globe_drivers::modificationTime;

#define LC "[FileSystemCache] "

namespace {

const char* const kInfoFileName = "osgearth_cacheinfo.json";
const char* const kRecordExtension = ".osgb";
const char* const kMetaExtension = ".meta";

// A file served from osgDB's own file cache has its own status; both statuses count as a
// successful read.
bool loaded(const osgDB::ReaderWriter::ReadResult& r)
{
    return r.status() == osgDB::ReaderWriter::ReadResult::FILE_LOADED ||
           r.status() == osgDB::ReaderWriter::ReadResult::FILE_LOADED_FROM_CACHE;
}

Config parseJSON(const std::string& text)
{
    Config conf;
    conf.fromJSON(text);
    return conf;
}

// OSG's notify stream is one unguarded stream: bins made at once by several pager threads
// write their lines one after the other.
void writeNotice(const std::string& first, const std::string& second)
{
    // Function-local static, so one mutex serves every bin of every cache.
    static std::mutex noticeMutex;
    std::lock_guard<std::mutex> guard(noticeMutex);
    if (!first.empty())
        OSG_NOTICE << first << std::endl;
    OSG_NOTICE << second << std::endl;
}

class FileSystemCacheBin : public CacheBin
{
public:
    FileSystemCacheBin(const std::string& binID, const std::string& rootPath);

    ReadResult readObject(const std::string& key, TimeStamp minTime) override;
    ReadResult readImage(const std::string& key, TimeStamp minTime) override;
    ReadResult readString(const std::string& key, TimeStamp minTime) override;
    bool write(const std::string& key, const osg::Object* object, const Config& metadata) override;
    RecordStatus getRecordStatus(const std::string& key, TimeStamp minTime) override;
    bool remove(const std::string& key) override;
    bool touch(const std::string& key) override;
    Config readMetadata() override;
    bool writeMetadata(const Config& metadata) override;
    bool purge() override;

private:
    // Picks readImage or readObject on the osgb reader-writer; nodes are read as Object.
    enum class Kind { Object, Image };

    bool binValidForReading();
    bool binValidForWriting();
    // The record's path without extension, inside the bin folder; empty for a key that names
    // no file (such as "" or "/").
    std::string recordBase(const std::string& key) const;
    ReadResult read(const std::string& key, Kind kind);

    // Whether the bin is taken to be usable, and whether its folder has been seen on disk. They
    // change together under _flagsMutex, so threads making the first check at once agree.
    bool _usable = true;
    bool _folderConfirmed = false;
    std::mutex _flagsMutex;

    std::string _folderName;  // the bin ID as a folder name that stays inside the root
    // The bin folder joined with the info file name; keys resolve against it, so records land in
    // the bin folder.
    std::string _infoPath;
    std::string _binPath;
    // Invalid when no osgb plugin is found; every read then answers RESULT_NO_READER and every
    // write fails.
    osg::ref_ptr<osgDB::ReaderWriter> _osgbWriter;
    // Carries zlib compression and the NO_CACHE policy, so the bin's own reads and writes do not
    // consult a cache themselves.
    osg::ref_ptr<osgDB::Options> _ioOptions;
    // Taken shared by record and metadata reads, and exclusive by writes, metadata writes and
    // purges; remove, touch and getRecordStatus take no lock.
    Threading::ReadWriteMutex _binLock;
};

FileSystemCacheBin::FileSystemCacheBin(const std::string& binID, const std::string& rootPath)
    : CacheBin(binID), _folderName(toLegalFileName(binID))
{
    std::string cacheLine;
    // An ID that names no folder would make the root itself the bin, and a purge would empty
    // every other bin: such a bin gets no folder.
    if (!_folderName.empty())
    {
        // A relative root, an empty one (no path configured) or a server address falls back to
        // osgDB's file cache; with none set, _binPath stays empty and the bin is refused at its
        // first check.
        if (osgDB::containsServerAddress(rootPath) || !osgDB::isAbsolutePath(rootPath))
        {
            osg::ref_ptr<osgDB::FileCache> fileCache = osgDB::Registry::instance()->getFileCache();
            if (fileCache.valid())
            {
                _binPath = osgDB::concatPaths(fileCache->getFileCachePath(), _folderName);
                cacheLine = "cache path " + fileCache->getFileCachePath();
            }
        }
        else
        {
            _binPath = osgDB::concatPaths(rootPath, _folderName);
        }
    }
    // Logged even when the bin path is empty, so a bin with no folder shows in the output.
    writeNotice(cacheLine, "bin path " + _binPath);

    // With an empty bin path this is just the file name; the validity checks refuse such a bin
    // before any path is used.
    _infoPath = osgDB::concatPaths(_binPath, kInfoFileName);
    _osgbWriter = osgDB::Registry::instance()->getReaderWriterForExtension("osgb");
    _ioOptions = Registry::instance()->cloneOrCreateOptions();
    _ioOptions->setOptionString("Compressor=zlib");
    CachePolicy::NO_CACHE.apply(_ioOptions.get());
}

bool FileSystemCacheBin::binValidForReading()
{
    std::lock_guard<std::mutex> guard(_flagsMutex);
    // Once the folder has been seen, the answer is fixed and no more file checks run; an unusable
    // bin is checked again on each call until its folder appears.
    if (_folderConfirmed)
        return _usable;
    if (!_binPath.empty() && osgDB::fileExists(_binPath))
    {
        _usable = _folderConfirmed = true;
        return true;
    }
    // Warns only once, because _usable stays false after the first miss.
    if (_usable)
    {
        OE_WARN << LC << "Failed to locate cache bin at [" << _binPath << "]" << std::endl;
        _usable = false;
    }
    return _usable;
}

bool FileSystemCacheBin::binValidForWriting()
{
    std::lock_guard<std::mutex> guard(_flagsMutex);
    if (_folderConfirmed)
        return _usable;
    // Making the directory for the info file creates the bin folder itself, with any missing
    // parents.
    if (!_binPath.empty())
        osgDB::makeDirectoryForFile(_infoPath);
    if (!_binPath.empty() && osgDB::fileExists(_binPath))
    {
        _usable = _folderConfirmed = true;
        return true;
    }
    // Unlike the read check, this warns on every call until the folder is confirmed.
    OE_WARN << LC << "FAILED to find or create cache bin at [" << _infoPath << "]" << std::endl;
    _usable = false;
    return false;
}

std::string FileSystemCacheBin::recordBase(const std::string& key) const
{
    const std::string legal = toLegalFileName(key);
    // Resolving against the info path puts the record in the bin folder: with info path
    // "/r/b/osgearth_cacheinfo.json", a legal name N gives base "/r/b/N".
    return legal.empty() ? std::string() : URI(legal, URIContext(_infoPath)).full();
}

ReadResult FileSystemCacheBin::read(const std::string& key, Kind kind)
{
    const std::string base = recordBase(key);
    const std::string record = base + kRecordExtension;
    // These checks run before the lock, so lookups of missing records never wait for writers.
    if (!binValidForReading() || base.empty() || !osgDB::fileExists(record))
        return ReadResult(ReadResult::RESULT_NOT_FOUND);
    if (!_osgbWriter.valid())
        return ReadResult(ReadResult::RESULT_NO_READER);

    Threading::ScopedReadLock shared(_binLock);
    osgDB::ReaderWriter::ReadResult r = kind == Kind::Image ? _osgbWriter->readImage(record, _ioOptions.get())
                                                            : _osgbWriter->readObject(record, _ioOptions.get());
    // A load that succeeds but yields no object also counts as a miss.
    if (!loaded(r) || !r.getObject())
        return ReadResult(ReadResult::RESULT_NOT_FOUND);

    Config metadata;
    std::string text;
    // A missing or unreadable .meta gives empty metadata, not a failure.
    if (globe_drivers::readTextFile(base + kMetaExtension, text))
        metadata = parseJSON(text);
    return ReadResult(r.getObject(), metadata);
}

ReadResult FileSystemCacheBin::readObject(const std::string& key, TimeStamp)
{
    return read(key, Kind::Object);
}

ReadResult FileSystemCacheBin::readImage(const std::string& key, TimeStamp)
{
    return read(key, Kind::Image);
}

ReadResult FileSystemCacheBin::readString(const std::string& key, TimeStamp minTime)
{
    ReadResult r = readObject(key, minTime);
    // Failures pass through unchanged; a loaded object of another type reads as not found.
    if (r.failed() || dynamic_cast<StringObject*>(r.getObject()))
        return r;
    return ReadResult(ReadResult::RESULT_NOT_FOUND);
}

bool FileSystemCacheBin::write(const std::string& key, const osg::Object* object, const Config& metadata)
{
    // A null object returns false here, without the failure warning below.
    if (!binValidForWriting() || !object)
        return false;
    const std::string base = recordBase(key);

    bool saved = false;
    if (!base.empty() && _osgbWriter.valid())
    {
        // Exclusive, so no reader opens the record or its .meta between the two replacements.
        Threading::ScopedWriteLock exclusive(_binLock);
        const std::string folder = osgDB::getFilePath(base);
        // Depending on the key, the record's folder can lie below the bin folder; it is made when
        // missing.
        if (!osgDB::fileExists(folder))
            osgDB::makeDirectoryForFile(base);

        saved = globe_drivers::replaceFile(base + kRecordExtension, [&](const std::string& temp) {
            osgDB::ReaderWriter::WriteResult r;
            // Images and nodes use the typed writers with the bin's options; any other object goes
            // through writeObject with no options.
            if (const osg::Image* image = dynamic_cast<const osg::Image*>(object))
                r = _osgbWriter->writeImage(*image, temp, _ioOptions.get());
            else if (const osg::Node* node = dynamic_cast<const osg::Node*>(object))
                r = _osgbWriter->writeNode(*node, temp, _ioOptions.get());
            else
                r = _osgbWriter->writeObject(*object, temp, nullptr);
            return r.status() == osgDB::ReaderWriter::WriteResult::FILE_SAVED;
        });

        // The record's metadata is the one written with it: a ".meta" left by an earlier record
        // under the same key must not come back with this one.
        const std::string metaPath = base + kMetaExtension;
        // Empty metadata writes no .meta, so a stale one is also removed in that case.
        const bool metaWritten = saved && !metadata.empty() && globe_drivers::replaceTextFile(metaPath, metadata.toJSON(false));
        if (saved && !metaWritten && osgDB::fileExists(metaPath))
            std::remove(metaPath.c_str());
    }

    if (saved)
    {
        OE_DEBUG << LC << "Wrote \"" << key << "\" to cache bin " << getID() << std::endl;
    }
    else
    {
        OE_WARN << LC << "FAILED to write \"" << key << "\" to cache bin " << getID() << std::endl;
    }
    return saved;
}

CacheBin::RecordStatus FileSystemCacheBin::getRecordStatus(const std::string& key, TimeStamp minTime)
{
    const std::string base = recordBase(key);
    std::int64_t modified = 0;
    // Compares the record's modification time in seconds with minTime: a record written at 1000 is
    // expired for minTime 1001 and OK for 1000.
    if (!binValidForReading() || base.empty() || !modificationTime(base + kRecordExtension, modified))
        return STATUS_NOT_FOUND;
    return modified < minTime ? STATUS_EXPIRED : STATUS_OK;
}

bool FileSystemCacheBin::remove(const std::string& key)
{
    const std::string base = recordBase(key);
    if (!binValidForReading() || base.empty())
        return false;
    // Only the record goes; its .meta stays until a later write of the same key replaces or
    // removes it.
    return ::remove((base + kRecordExtension).c_str()) == 0;
}

bool FileSystemCacheBin::touch(const std::string& key)
{
    const std::string base = recordBase(key);
    if (!binValidForReading() || base.empty())
        return false;
    return touchFile(base + kRecordExtension);
}

Config FileSystemCacheBin::readMetadata()
{
    if (!binValidForReading())
        return Config();
    Threading::ScopedReadLock shared(_binLock);
    // Read in place: a bin whose file is missing must not pick up another bin's file of the
    // same name through osgDB's search paths.
    std::string text;
    return globe_drivers::readTextFile(_infoPath, text) ? parseJSON(text) : Config();
}

bool FileSystemCacheBin::writeMetadata(const Config& metadata)
{
    if (!binValidForWriting())
        return false;
    Threading::ScopedWriteLock exclusive(_binLock);
    // Pretty-printed and replaced whole; binValidForWriting has already made the folder.
    return globe_drivers::replaceTextFile(_infoPath, metadata.toJSON(true));
}

bool FileSystemCacheBin::purge()
{
    // Uses the read check, so purging never creates a missing bin folder.
    if (!binValidForReading())
        return false;
    Threading::ScopedWriteLock exclusive(_binLock);
    // The info file's parent is the bin folder, and every path below it contains the folder name,
    // so everything is deleted except the info file, keeping the bin's metadata.
    return globe_drivers::purgeFolder(osgDB::getFilePath(_infoPath), _folderName, _infoPath,
                                      [](const std::string& path) { OE_DEBUG << LC << "Unlink: " << path << std::endl; });
}

class FileSystemCache : public Cache
{
public:
    FileSystemCache(const CacheOptions& options = CacheOptions());
    FileSystemCache(const FileSystemCache& rhs, const osg::CopyOp& op = osg::CopyOp::SHALLOW_COPY)
        : FileSystemCache()
    {
    }

    osg::Object* cloneType() const override { return new FileSystemCache(); }
    osg::Object* clone(const osg::CopyOp&) const override { return new FileSystemCache(); }
    bool isSameKindAs(const osg::Object* object) const override
    {
        return dynamic_cast<const FileSystemCache*>(object) != nullptr;
    }
    const char* libraryName() const override { return "osgEarth"; }
    const char* className() const override { return "FileSystemCache"; }

    CacheBin* getOrCreateDefaultBin() override;
    CacheBin* addBin(const std::string& binID) override;

protected:
    ~FileSystemCache() override = default;

private:
    // Empty when no path is configured; bins then fall back to osgDB's file cache.
    std::string _rootPath;
};

FileSystemCache::FileSystemCache(const CacheOptions& options) : Cache(options)
{
    const FileSystemCacheOptions fsOptions(options);
    // No path (unset or empty) means the engine's cache folder; resolved against the
    // referrer, it would become the folder of the earth file that configured the cache.
    const std::string& path = fsOptions.path().value();
    if (!path.empty())
        _rootPath = URI(path, URIContext(options.referrer())).full();
}

CacheBin* FileSystemCache::getOrCreateDefaultBin()
{
    // Lock-free once a default bin exists; this acquire pairs with the release below, so the bin
    // is fully built when seen.
    if (CacheBin* bin = _defaultBinSeen.load(std::memory_order_acquire))
        return bin;
    // One lock for every file-system cache of the process.
    static std::mutex defaultBinMutex;
    std::lock_guard<std::mutex> guard(defaultBinMutex);
    // Checked again under the lock, so two racing threads make only one bin.
    if (!_defaultBin.valid())
    {
        _defaultBin = new FileSystemCacheBin("__default", _rootPath);
        _defaultBinSeen.store(_defaultBin.get(), std::memory_order_release);
    }
    return _defaultBin.get();
}

CacheBin* FileSystemCache::addBin(const std::string& binID)
{
    // Builds a new bin on every call and passes it to storeBin.
    return storeBin(new FileSystemCacheBin(binID, _rootPath));
}

}  // namespace

osgEarth::Cache* createFileSystemCache(const osgEarth::CacheOptions& options)
{
    return new FileSystemCache(options);
}
