/*
 * Works out where the updater's files live, from the environment, the passwd entry and the file
 * system, and splits paths as plain text. The staging folder, journal and lock all derive from
 * GetDataFolder, so two processes meet at the same lock only when XDG_CONFIG_HOME and HOME lead
 * them to the same folder. Nothing is cached or created here.
 */
#include "UpdaterPaths.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace {

std::string homeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return {};
}

} // namespace

std::string GetDataFolder()
{
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
        return std::string(config) + "/QuorvelCastrel";
    return homeFolder() + "/.config/QuorvelCastrel";
}

std::string GetStagingFolder()
{
    return GetDataFolder() + "/temp";
}

std::string GetJournalPath()
{
    return GetDataFolder() + "/update-journal";
}

std::string GetLockPath()
{
    return GetDataFolder() + "/update.lock";
}

std::vector<std::string> TemporaryCopyPlaces(const std::string& root)
{
    std::vector<std::string> places;
    for (const std::string& place : {GetTempFolder(), GetDataFolder(), root}) {
        // Resolved because IsRunningFromTemp compares these with a folder taken from
        // /proc/self/exe, where links are already followed.
        const std::string canonical = CanonicalPath(place);
        if (!canonical.empty() && std::find(places.begin(), places.end(), canonical) == places.end())
            places.push_back(canonical);
    }
    return places;
}

std::string GetTempFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = tmp && *tmp ? tmp : "/tmp";
    // Turns "/tmp//" into "/tmp" but keeps a lone "/".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

std::string GetOwnModulePath()
{
    char buffer[PATH_MAX];
    // readlink adds no terminator, so the returned length bounds the string.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return {};
    return std::string(buffer, static_cast<size_t>(length));
}

std::string CanonicalPath(const std::string& path)
{
    char buffer[PATH_MAX];
    if (!realpath(path.c_str(), buffer))
        return {};
    return buffer;
}

std::string ParentFolder(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    // For "/Updater" the text before the slash is empty, so the root is named outright.
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string FileName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
