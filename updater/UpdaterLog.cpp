#include "UpdaterLog.h"

#include "UpdaterPaths.h"

#include <cstdio>
#include <ctime>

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
    std::FILE* file = std::fopen(path.c_str(), logOpened ? "ae" : "we");
    if (!file) {
        logOpened = false;
        return;
    }
    logOpened = true;
    const std::string line = linePrefix() + message + "\n";
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
}
