#pragma once

#include <string>
#include <vector>

// UpdateInfo.ini in the staging folder, written by the update client:
//
//     DeletedFiles:
//     <relative path>          one per file to delete
//     UpdatedFiles:
//     <relative path>          one per file that was downloaded and staged
//
// Paths are relative to the installation root with "/" between folders;
// lines end with LF or CR LF.
struct UpdateList {
    std::vector<std::string> deletedFiles;
    std::vector<std::string> updatedFiles;
    // Lines that named a path outside the root and were left out.
    std::vector<std::string> refusedLines;
};

// False when the file can't be opened.
bool ReadUpdateList(const std::string& path, UpdateList& list);

// Whether a relative path stays inside the root it is joined to: not
// absolute, no drive (":"), and no ".." between "/" or "\" separators.
bool IsPathInsideRoot(const std::string& relativePath);
