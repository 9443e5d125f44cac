#include "UpdaterLog.h"

#include "UpdaterPaths.h"

#include <StoredFileWrite.h>

#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

// Set by the first successful opening; cleared when an opening fails, so the
// next message empties the file once more.
bool logOpened = false;

std::string linePrefix()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "[%d-%d-%d %d:%02d:%02d ] --- ", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return prefix;
}

} // namespace

void WriteUpdaterLog(const std::string& message)
{
    const std::string path = GetDataFolder() + "/logs/updater.log";
    const int fd = openLogFile(path, !logOpened);
    if (fd < 0) {
        logOpened = false;
        return;
    }
    logOpened = true;
    const std::string line = linePrefix() + message + "\n";
    // A log line that can't be written is lost; nothing else depends on it.
    [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
}
