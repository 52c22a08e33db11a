#include "engine/ReaderWriterVBM.h"

#include "engine/RoomKeeper.h"

#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/Registry>
#include <osgDB/fstream>

namespace {

// The native binary format; the registry's own name mapping finds the library that serves it
// (osgdb_osg on OSG 3.6).
const char* const nativeBinaryExtension = "osgb";

// The osgb reader-writer, its library loaded first; null when that library cannot be loaded.
// `loaded` tells the two failures apart: no library, or a library without the reader.
osgDB::ReaderWriter* nativeBinaryReaderWriter(bool& loaded)
{
    osgDB::Registry* registry = osgDB::Registry::instance();
    const std::string library = registry->createLibraryNameForExtension(nativeBinaryExtension);
    loaded = registry->loadLibrary(library) != osgDB::Registry::NOT_LOADED;
    return loaded ? registry->getReaderWriterForExtension(nativeBinaryExtension) : nullptr;
}

// Options for the stream beside `folder`: the caller's, copied, with that folder searched first
// (so cell files beside the model are found) and the binary stream format chosen.
osg::ref_ptr<osgDB::Options> streamOptions(const osgDB::Options* options, const std::string& folder)
{
    osg::ref_ptr<osgDB::Options> local = options ? options->cloneOptions() : new osgDB::Options;
    local->getDatabasePathList().push_front(folder);
    local->setPluginStringData("fileType", "Binary");
    return local;
}

}  // namespace

ReaderWriterVBM::ReaderWriterVBM()
{
    supportsExtension("vbm", "Belnor BIM format");
}

ReaderWriterVBM::~ReaderWriterVBM() = default;

const char* ReaderWriterVBM::className() const
{
    return "VBM Reader/Wirter";
}

bool ReaderWriterVBM::acceptsExtension(const std::string& extension) const
{
    return osgDB::equalCaseInsensitive(extension, "vbm");
}

osgDB::ReaderWriter::ReadResult ReaderWriterVBM::readObject(std::istream& fin, const Options* options) const
{
    return readNode(fin, options);
}

osgDB::ReaderWriter::ReadResult ReaderWriterVBM::readObject(const std::string& fileName,
                                                            const Options* options) const
{
    return readNode(fileName, options);
}

osgDB::ReaderWriter::ReadResult ReaderWriterVBM::readNode(const std::string& fileName,
                                                          const Options* options) const
{
    if (!acceptsExtension(osgDB::getLowerCaseFileExtension(fileName))) return ReadResult::FILE_NOT_HANDLED;
    OSG_NOTICE << "vbm plugin load file2" << std::endl;
    const std::string path = osgDB::findDataFile(fileName, options, osgDB::CASE_SENSITIVE);
    OSG_NOTICE << "vbm plugin load file2  file " << fileName << " fileName " << path << std::endl;
    if (path.empty()) return ReadResult::FILE_NOT_FOUND;
    OSG_NOTICE << "vbm plugin load file3" << std::endl;

    // An unopened stream is left to the osgb reader, which fails on it.
    osgDB::ifstream fin(path.c_str(), std::ios::in | std::ios::binary);
    return readNode(fin, streamOptions(options, osgDB::getFilePath(path)).get());
}

osgDB::ReaderWriter::ReadResult ReaderWriterVBM::readNode(std::istream& fin, const Options* options) const
{
    bool loaded = false;
    osgDB::ReaderWriter* native = nativeBinaryReaderWriter(loaded);
    if (!loaded) return ReadResult::FILE_NOT_HANDLED;
    if (!native) return ReadResult::FILE_NOT_FOUND;

    OSG_NOTICE << "vbm plugin form stream load file1" << std::endl;
    ReadResult read = native->readNode(fin, options);
    if (read.status() != ReadResult::FILE_LOADED && read.status() != ReadResult::FILE_LOADED_FROM_CACHE)
        return read;
    OSG_NOTICE << "vbm plugin form stream load file2" << std::endl;

    osg::ref_ptr<osg::Node> keeper = makeRoomKeeper(read.getNode());
    if (!keeper.valid()) return ReadResult::FILE_NOT_HANDLED;
    OSG_NOTICE << "vbm plugin form stream load file3" << std::endl;
    return ReadResult(keeper.get(), read.status());
}

osgDB::ReaderWriter::WriteResult ReaderWriterVBM::writeObject(const osg::Object& object, std::ostream& fout,
                                                              const Options* options) const
{
    const osg::Node* node = dynamic_cast<const osg::Node*>(&object);
    return node ? writeNode(*node, fout, options) : WriteResult(WriteResult::FILE_NOT_HANDLED);
}

osgDB::ReaderWriter::WriteResult ReaderWriterVBM::writeObject(const osg::Object& object,
                                                              const std::string& fileName,
                                                              const Options* options) const
{
    const osg::Node* node = dynamic_cast<const osg::Node*>(&object);
    return node ? writeNode(*node, fileName, options) : WriteResult(WriteResult::FILE_NOT_HANDLED);
}

osgDB::ReaderWriter::WriteResult ReaderWriterVBM::writeNode(const osg::Node& node, const std::string& fileName,
                                                            const Options* options) const
{
    if (!acceptsExtension(osgDB::getLowerCaseFileExtension(fileName))) return WriteResult::FILE_NOT_HANDLED;
    osgDB::ofstream fout(fileName.c_str(), std::ios::out | std::ios::binary);
    if (fout.fail()) return WriteResult::ERROR_IN_WRITING_FILE;

    WriteResult written = writeNode(node, fout, streamOptions(options, osgDB::getFilePath(fileName)).get());
    // The last bytes reach the disk only when the file is closed.
    fout.close();
    if (written.success() && fout.fail()) return WriteResult::ERROR_IN_WRITING_FILE;
    return written;
}

osgDB::ReaderWriter::WriteResult ReaderWriterVBM::writeNode(const osg::Node& node, std::ostream& fout,
                                                            const Options* options) const
{
    bool loaded = false;
    osgDB::ReaderWriter* native = nativeBinaryReaderWriter(loaded);
    if (!native) return WriteResult::FILE_NOT_HANDLED;

    WriteResult written = native->writeNode(node, fout, options);
    // The osgb writer reports success whatever became of the stream.
    if (written.success() && !fout.flush()) return WriteResult::ERROR_IN_WRITING_FILE;
    return written;
}
