#pragma once

#include <set>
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

// The files an installation owns, <root>/share/quorvel-live/installed-files.txt:
// one relative path per line, sorted. cmake --install writes it and every
// update replaces it; an update deletes and overwrites only what it names.
// False when a line is no path inside the root: the list is damaged.
bool ParseInstalledFiles(const std::string& text, std::set<std::string>& files);
std::string InstalledFilesText(const std::set<std::string>& files);

// <data>/update-journal, beside the staging folder. The program writes it
// ("handed-over") when it starts the installer; the installer rewrites it
// before it changes anything and removes it once the update is complete.
// So a journal that is still there when no installer runs names an update
// whose installer never began ("handed-over"), was cut short ("applying")
// or could not apply it ("failed").
struct UpdateJournal {
    std::string state;
    std::string programFolder;
    std::string root;
    // How often the program has started the installer again to finish
    // the update; it gives up after a few.
    int resumed = 0;
    // The tag of the update's temporary names in the root (FolderTree).
    std::string tag;
};
inline constexpr const char* kJournalApplying = "applying";
inline constexpr const char* kJournalFailed = "failed";
std::string JournalText(const UpdateJournal& journal);
bool ParseJournal(const std::string& text, UpdateJournal& journal);
