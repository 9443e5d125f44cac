#pragma once

// Every file the system keeps (its settings, the scene, the accounts, the
// update journal and lists) is replaced through replaceStoredFile or
// replaceStoredFileAt, and every log file is opened through openLogFile.
// Plain C++ and POSIX, so that the update installer can use it without
// depending on the libraries it replaces.
//
// A replacement goes to "<name>.tmp" (or the caller's own temporary name)
// in the same folder (created exclusively, never through a link), every
// write is checked, the file is synced and read back, and only then renamed
// over the old one; the folder is synced last. When any step fails, the
// temporary file is removed and the old file and its backup are left
// exactly as they were: a full disk costs the new content, never the old.

#include <functional>
#include <string>

struct StoredFileWrite {
    // Readable by the user only (tokens, stream keys). Otherwise a file
    // keeps the mode of the one it replaces, and a new one follows the umask.
    bool privateFile = false;
    // When set, the file being replaced is kept as "<name><backupSuffix>",
    // but only when it was read back to its end, is not empty and, when
    // backupWhole is given, passes it: a damaged file never replaces a
    // good backup.
    const char* backupSuffix = nullptr;
    std::function<bool(const std::string& content)> backupWhole;
    // Appended to the file's name (and to the backup's) for the new bytes
    // until they are renamed over it. Whatever stands at such a name is taken
    // for what an interrupted replacement left and is removed, so a caller
    // whose folder also holds other people's files gives a suffix that
    // only it uses.
    std::string temporarySuffix = ".tmp";
};

// Replaces the file at path with content. False when anything failed; then
// failure (when given) says which step and why, for the log.
bool replaceStoredFile(const std::string& path, const std::string& content, const StoredFileWrite& how = {},
                       std::string* failure = nullptr);

// The same inside an open folder, for callers that reach their folders
// without following links.
bool replaceStoredFileAt(int folder, const std::string& name, const std::string& content,
                         const StoredFileWrite& how = {}, std::string* failure = nullptr);

// Opens a log file for writing at its end (truncate: emptied first), never
// through a link: a link standing at the path is removed and a fresh file
// made in its place, so the link's target is never touched. Anything else
// that is not a regular file (a folder, a pipe, a device) is refused. The
// descriptor, or -1.
int openLogFile(const std::string& path, bool truncate);
