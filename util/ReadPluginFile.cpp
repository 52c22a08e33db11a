/*
 * Finds the library that serves a pseudo extension, preferring a copy beside this library over a
 * search of osgDB's library path list, and reads the object through the registry after loading
 * that library when no reader is registered.
 */
#include "util/ReadPluginFile.h"

#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/Registry>

#include <dlfcn.h>

namespace GeovelaUtil {

namespace {

const char* const pluginLibraryPrefix = "BelnorPlugin_";

std::string ownLibraryFolder()
{
    Dl_info info{};
    // dladdr on a function of this library gives this library's file, and getRealPath resolves
    // links so the real file's folder is used. If either fails, the result is empty and the bare
    // name is used.
    if (!::dladdr(reinterpret_cast<void*>(&pluginLibraryName), &info) || !info.dli_fname) return {};
    return osgDB::getFilePath(osgDB::getRealPath(info.dli_fname));
}

}  // namespace

std::string pluginLibraryName(const std::string& extension)
{
    return osgDB::Registry::instance()->createLibraryNameForNodeKit(pluginLibraryPrefix + extension);
}

std::string pluginLibraryPath(const std::string& extension)
{
    const std::string name = pluginLibraryName(extension);
    const std::string folder = ownLibraryFolder();
    if (!folder.empty()) {
        const std::string beside = osgDB::concatPaths(folder, name);
        // Only a regular file beside this library counts. Otherwise osgDB searches its library
        // path list for the bare name.
        if (osgDB::fileType(beside) == osgDB::REGULAR_FILE) return beside;
    }
    return name;
}

}  // namespace GeovelaUtil

namespace osgDB {

osg::Object* readPluginFile(const std::string& fileName, const osgDB::Options* options)
{
    Registry* registry = Registry::instance();
    const std::string extension = getFileExtension(fileName);
    // The result of loadLibrary is not checked. A failed load surfaces as a failed read below.
    if (!registry->getReaderWriterForExtension(extension))
        registry->loadLibrary(GeovelaUtil::pluginLibraryPath(extension));

    ReaderWriter::ReadResult result = registry->readObject(fileName, options, true);
    if (result.validObject()) return result.takeObject();
    // Only read errors are logged. Other failures, such as no reader for the extension, return
    // null without a message.
    if (result.status() == ReaderWriter::ReadResult::ERROR_IN_READING_FILE)
        OSG_WARN << result.message() << std::endl;
    return nullptr;
}

}  // namespace osgDB
