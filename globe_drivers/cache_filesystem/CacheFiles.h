#pragma once

#include <cstdint>
#include <functional>
#include <string>

// File operations of the file-system cache. Records are replaced whole: a reader, in this
// process or another, sees the old file or the new one, never a file half written.

namespace globe_drivers {

// Has write fill a fresh file beside path (same folder, same extension, a name no cache key can
// produce), then renames it over path. False, with path untouched, when write fails or the
// rename does.
bool replaceFile(const std::string& path, const std::function<bool(const std::string& tempPath)>& write);

// replaceFile with the text as the whole content.
bool replaceTextFile(const std::string& path, const std::string& text);

// The whole file as text; false when it cannot be opened.
bool readTextFile(const std::string& path, std::string& text);

// Modification time in whole seconds since 1970; false when the file does not exist.
bool modificationTime(const std::string& path, std::int64_t& seconds);

// Empties the folder: regular files are deleted, folders emptied the same way and removed, links
// deleted without being followed. An entry is left alone when its full path does not contain
// mustContain, or when it is the file keep. unlinked is told of every deletion and removal.
// True when every deletion and removal succeeded.
bool purgeFolder(const std::string& folder, const std::string& mustContain, const std::string& keep,
                 const std::function<void(const std::string&)>& unlinked);

}  // namespace globe_drivers
