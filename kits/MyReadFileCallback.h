#pragma once

#include <osg/Image>
#include <osgDB/Callbacks>

#include <map>
#include <mutex>
#include <string>
#include <vector>

// The registry's read-file callback: every read goes to the registry as usual, and an image
// that is not found is fetched from the server addresses in the registry's data-file path
// list, in list order. Images fetched that way are kept for the rest of the process.
//
// Below a server address an image is looked for under its relative path (when the name is a
// plain relative path with folders), then under its simple name. The cache is keyed by server
// address and requested name, so "a/wall.jpg" and "b/wall.jpg" never share an entry. The
// pager's threads and the main thread read at once: the cache is guarded, and no lock is held
// while fetching.
class MyReadFileCallback : public osgDB::ReadFileCallback
{
public:
    MyReadFileCallback();
    MyReadFileCallback(const MyReadFileCallback& other);
    MyReadFileCallback& operator=(const MyReadFileCallback& other);

    osgDB::ReaderWriter::ReadResult openArchive(const std::string& fileName,
                                                osgDB::ReaderWriter::ArchiveStatus status,
                                                unsigned int indexBlockSizeHint,
                                                const osgDB::Options* options) override;
    osgDB::ReaderWriter::ReadResult readObject(const std::string& fileName, const osgDB::Options* options) override;
    osgDB::ReaderWriter::ReadResult readImage(const std::string& fileName, const osgDB::Options* options) override;
    osgDB::ReaderWriter::ReadResult readHeightField(const std::string& fileName, const osgDB::Options* options) override;
    osgDB::ReaderWriter::ReadResult readNode(const std::string& fileName, const osgDB::Options* options) override;
    osgDB::ReaderWriter::ReadResult readShader(const std::string& fileName, const osgDB::Options* options) override;

    // The URL of name below a server address: the address, "/" unless it ends in one, name.
    static std::string serverUrl(const std::string& serverEntry, const std::string& name);
    // The names an image file is looked for under below a server address, in order.
    static std::vector<std::string> serverNames(const std::string& fileName);

    // The message of the result when no reader handles a server address's protocol.
    static const char* const noServerReaderMessage;

protected:
    ~MyReadFileCallback() override;

private:
    osg::ref_ptr<osg::Image> cachedImage(const std::string& key);
    osg::ref_ptr<osg::Image> storeImage(const std::string& key, osg::Image* image);

    mutable std::mutex _cacheMutex;
    std::map<std::string, osg::ref_ptr<osg::Image>> imageCache;
};
