/*
 * Guards osgDB's data-file path list with one process-wide shared mutex. Writers take it
 * exclusively, dataFilePaths copies the list under a shared lock, and a find-file callback
 * installed once on the registry makes osgDB's own searches run under the shared lock too. Every
 * public function installs the callback first, so the guard is in place before the list is
 * touched.
 */
#include "util/DataFilePaths.h"

#include <osgDB/Registry>

#include <mutex>
#include <shared_mutex>

namespace GeovelaUtil {
namespace {

std::shared_mutex& pathListMutex()
{
    // A function-local static is built on first use and its construction is thread-safe, whichever
    // thread gets there first.
    static std::shared_mutex mutex;
    return mutex;
}

// osgDB's search, done while no write can change the list under it.
class GuardedFindFile : public osgDB::FindFileCallback {
public:
    std::string findDataFile(const std::string& fileName, const osgDB::Options* options,
                             osgDB::CaseSensitivity caseSensitivity) override
    {
        std::shared_lock<std::shared_mutex> lock(pathListMutex());
        // Calls the registry's default search, so the result matches a search without the
        // callback, only done under the lock.
        return osgDB::Registry::instance()->findDataFileImplementation(fileName, options, caseSensitivity);
    }
};

}  // namespace

void guardDataFilePathSearches()
{
    static std::once_flag once;
    // call_once keeps concurrent first callers from installing the callback twice.
    std::call_once(once, [] {
        osgDB::Registry* registry = osgDB::Registry::instance();
        // An already installed callback is kept and not replaced.
        if (!registry->getFindFileCallback())
            registry->setFindFileCallback(new GuardedFindFile);
    });
}

void appendDataFilePath(const std::string& path)
{
    guardDataFilePathSearches();
    std::unique_lock<std::shared_mutex> lock(pathListMutex());
    osgDB::Registry::instance()->getDataFilePathList().push_back(path);
}

osgDB::FilePathList dataFilePaths()
{
    guardDataFilePathSearches();
    std::shared_lock<std::shared_mutex> lock(pathListMutex());
    // The copy is made under the lock, so the caller may go through it after the lock is released.
    return osgDB::Registry::instance()->getDataFilePathList();
}

void setDataFilePaths(const osgDB::FilePathList& paths)
{
    guardDataFilePathSearches();
    std::unique_lock<std::shared_mutex> lock(pathListMutex());
    osgDB::Registry::instance()->setDataFilePathList(paths);
}

}  // namespace GeovelaUtil
