#pragma once

#include <string>
#include <vector>

// File names the installer and the update client agree on.
inline constexpr const char* kMainProgramName = "QuorvelLive";
inline constexpr const char* kInstallerName = "Updater";
inline constexpr const char* kUpdateListName = "UpdateInfo.ini";
// The installation's list of the files it owns, relative to its root.
inline constexpr const char* kInstalledFilesPath = "share/quorvel-live/installed-files.txt";
// The private copy the second run is started from.
inline constexpr const char* kTemporaryCopyName = "QuorvelLive升级程序";
// mkdtemp pattern of the folder that holds that copy.
inline constexpr const char* kTemporaryFolderPrefix = "quorvel-updater-";

// The per-user data folder: $XDG_CONFIG_HOME/QuorvelCastrel, else
// ~/.config/QuorvelCastrel.
std::string GetDataFolder();
// The update client's staging folder: <data>/temp.
std::string GetStagingFolder();
// The journal of the update being applied: <data>/update-journal.
std::string GetJournalPath();
// The lock an installer holds while it runs: <data>/update.lock.
std::string GetLockPath();
// The system's temporary folder: $TMPDIR, else /tmp.
std::string GetTempFolder();
// Where the first run may place the second run's copy, in the order it
// tries them: the temporary folder, the staging folder's parent (the data
// folder), then the installation root. Canonical; places that don't exist
// are left out.
std::vector<std::string> TemporaryCopyPlaces(const std::string& root);
// The full path of the running executable.
std::string GetOwnModulePath();

// The canonical form of an existing path; empty when it doesn't exist.
std::string CanonicalPath(const std::string& path);
std::string ParentFolder(const std::string& path);
std::string FileName(const std::string& path);
