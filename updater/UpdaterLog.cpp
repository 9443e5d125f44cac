#include "UpdaterLog.h"

#include "UpdaterPaths.h"

#include <StoredFileWrite.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace {

bool settled = false;
// Set by the lock holder; cleared by the first successful opening, so that
// an opening that fails leaves the emptying to the next message.
bool emptyFirst = false;
std::string pending;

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

void writeLines(const std::string& lines)
{
    const int fd = openLogFile(GetDataFolder() + "/logs/updater.log", emptyFirst);
    if (fd < 0)
        return;
    emptyFirst = false;
    // A log line that can't be written is lost; nothing else depends on it.
    [[maybe_unused]] const ssize_t written = ::write(fd, lines.data(), lines.size());
    ::close(fd);
}

void settleAtExit()
{
    if (!settled)
        SettleUpdaterLog(false);
}

} // namespace

void WriteUpdaterLog(const std::string& message)
{
    const std::string line = linePrefix() + message + "\n";
    if (settled) {
        writeLines(line);
        return;
    }
    if (pending.empty())
        std::atexit(settleAtExit);
    pending += line;
}

void SettleUpdaterLog(bool holdsTheLock)
{
    settled = true;
    emptyFirst = holdsTheLock;
    if (!pending.empty())
        writeLines(pending);
    pending.clear();
}
