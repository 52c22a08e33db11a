/*
 * Carries out the cache's file work through POSIX calls and osgDB helpers. Records are replaced by
 * filling a uniquely named temporary file beside the target and renaming it over the target. Whole
 * files are read as text, modification times come from stat, and bin folders are emptied
 * recursively. replaceTextFile builds on replaceFile, and purgeFolder calls itself for each
 * subfolder. The only state kept between calls is the counter that names temporary files.
 */
#include "globe_drivers/cache_filesystem/CacheFiles.h"

#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace globe_drivers {

namespace {

// "~" never appears in a legal cache file name, so a temporary file cannot hide a record.
std::string tempPathFor(const std::string& path)
{
    // Shared by every thread; fetch_add gives each call its own number, and the process ID keeps
    // other processes' names apart.
    static std::atomic<unsigned long> counter{0};
    const std::string ext = osgDB::getFileExtensionIncludingDot(path);
    const std::string stem = ext.empty() ? path : path.substr(0, path.size() - ext.size());
    // The suffix goes before the extension, so process 1234's first temporary for "a/b.osgb" is
    // "a/b.~1234-0.osgb".
    return stem + ".~" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ext;
}

}  // namespace

bool replaceFile(const std::string& path, const std::function<bool(const std::string& tempPath)>& write)
{
    const std::string temp = tempPathFor(path);
    // The rename runs only after write reports success, so a failed or partial write never reaches
    // path.
    if (write(temp) && std::rename(temp.c_str(), path.c_str()) == 0)
        return true;
    // Runs on either failure so no temporary file stays; if write never created it, the failed
    // removal is ignored.
    std::remove(temp.c_str());
    return false;
}

bool replaceTextFile(const std::string& path, const std::string& text)
{
    return replaceFile(path, [&](const std::string& temp) {
        std::ofstream out(temp.c_str(), std::ios::out | std::ios::trunc | std::ios::binary);
        if (!out)
            return false;
        out << text;
        // Flushing first lets a write error show in the stream state, so a full disk gives false
        // and the rename is skipped.
        out.flush();
        return static_cast<bool>(out);
    });
}

bool readTextFile(const std::string& path, std::string& text)
{
    std::ifstream in(path.c_str(), std::ios::in | std::ios::binary);
    if (!in)
        return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    return true;
}

bool modificationTime(const std::string& path, std::int64_t& seconds)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        return false;
    seconds = static_cast<std::int64_t>(info.st_mtime);
    return true;
}

bool purgeFolder(const std::string& folder, const std::string& mustContain, const std::string& keep,
                 const std::function<void(const std::string&)>& unlinked)
{
    bool ok = true;
    for (const std::string& entry : osgDB::getDirectoryContents(folder))
    {
        if (entry == "." || entry == "..")
            continue;
        const std::string full = osgDB::concatPaths(folder, entry);
        if (full.find(mustContain) == std::string::npos || full == keep)
            continue;

        // lstat: a link to a folder elsewhere is deleted as a link, never emptied.
        struct stat info;
        // An entry that vanished or cannot be inspected is skipped and not counted as a failure.
        if (::lstat(full.c_str(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode))
        {
            // The recursive call is evaluated before "&& ok", so every entry is still tried after
            // an earlier failure.
            ok = purgeFolder(full, mustContain, keep, unlinked) && ok;
            unlinked(full);
            ok = ::rmdir(full.c_str()) == 0 && ok;
        }
        else if (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))
        {
            unlinked(full);
            ok = ::unlink(full.c_str()) == 0 && ok;
        }
    }
    return ok;
}

}  // namespace globe_drivers
