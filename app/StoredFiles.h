#pragma once

// The files the program keeps in the data folder (global.ini, the profile's
// basic.ini and JSON files, the scene-collection file) are read by libobs,
// which takes whatever stands at the path as a file: a folder there makes
// it ask for an impossible amount of memory and abort. And libobs reads a
// damaged INI file as an empty one, which the next save then replaces.
// Whatever can't be read as what it should be is renamed to
// "<path>.unreadable" (or "<path>.unreadable-<n>"), never deleted, and the
// program's log says so.

#include <StoredFileWrite.h>

#include <obs-data.h>
#include <util/config-file.h>
#include <util/util.hpp>

#include <functional>
#include <string>

enum class StoredFile {
    Missing,
    Regular,
    // Something else stood there and is now kept aside.
    KeptAside,
    // Something else stands there and could not be moved.
    Stuck,
};
StoredFile checkStoredFile(const std::string& path);

// True when a regular file stands at `path`. Anything else that stands there
// (a folder, a device, a socket) is kept aside first; false then, as for a
// missing file, or when it could not be moved (the log says why).
bool storedFileReadable(const std::string& path);

// Renames what stands at `path` to the first free "<path>.unreadable[-n]";
// the new name, or empty when the rename failed. `what` names the damage
// for the log.
std::string keepStoredFileAside(const std::string& path, const char* what);

// An INI file libobs would read as less than it holds: a NUL byte, text
// that is not UTF-8, or a line that is neither a section, a value nor a
// comment.
bool iniFileDamaged(const std::string& path);

// Opens the INI file at `path` (mode: CONFIG_OPEN_ALWAYS creates a missing
// one), after keeping a folder or a damaged file there aside. CONFIG_ERROR
// when what stands there could not be moved. Only a configuration opened
// here may be saved, and only with saveStoredConfig.
int openStoredConfig(ConfigFile& config, const std::string& path, int mode = CONFIG_OPEN_ALWAYS);

// Every stored file is written through these: the new content replaces the
// file only once it is whole on the disk (see StoredFileWrite.h). A failure
// leaves the file as it was and is logged with its reason; false then, and
// the caller tells the user where there is a user to tell.
bool saveStoredFile(const std::string& path, const std::string& content, const StoredFileWrite& how = {});
// The configuration opened by openStoredConfig from `path`, written back
// there.
bool saveStoredConfig(config_t* config, const std::string& path);
// libobs data as its JSON text; the old file is kept as "<path>.bak" when
// it reads as a JSON object that `whole` (when given) accepts.
bool saveStoredJson(obs_data_t* data, const std::string& path, bool privateFile = false,
                    const std::function<bool(obs_data_t*)>& whole = {});
