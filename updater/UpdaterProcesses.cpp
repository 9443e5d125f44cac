/*
 * Finds processes by the executable /proc links them to, ends them, and starts new ones cut off
 * from the caller. KillProcessesByName takes one list of pids and sends it SIGTERM; waitGone then
 * strikes off those that have gone, so the same list holds just the survivors for SIGKILL. Paths
 * are compared as text with the kernel's resolved link, so callers must pass canonical ones. A
 * process that outlasts both waits is logged, not reported to the caller.
 */
#include "UpdaterProcesses.h"

#include "UpdaterLock.h"
#include "UpdaterLog.h"

#include <cctype>
#include <chrono>
#include <climits>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// The main program saves its settings when asked to end; give it that long.
constexpr auto kTerminateGrace = std::chrono::seconds(5);
constexpr auto kKillGrace = std::chrono::seconds(2);
constexpr auto kPoll = std::chrono::milliseconds(50);

// The executable of a process, without the " (deleted)" mark that a
// replaced file gets. Empty for processes that are gone, zombies included.
std::string processExecutable(pid_t pid)
{
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char buffer[PATH_MAX];
    const ssize_t length = readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (length <= 0)
        return {};
    std::string path(buffer, static_cast<size_t>(length));
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path;
}

std::vector<pid_t> processesRunning(const std::string& executablePath)
{
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc)
        return found;
    const pid_t self = getpid();
    const pid_t parent = getppid();
    while (const dirent* entry = readdir(proc)) {
        if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0])))
            continue;
        const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
        if (pid == self || pid == parent)
            continue;
        struct stat info {};
        const std::string folder = std::string("/proc/") + entry->d_name;
        // The owner of a /proc folder is normally the process's effective user. A process that
        // ended since readdir fails stat and is passed over.
        if (stat(folder.c_str(), &info) != 0 || info.st_uid != geteuid())
            continue;
        if (processExecutable(pid) == executablePath)
            found.push_back(pid);
    }
    closedir(proc);
    return found;
}

// Erases from pids each process that no longer runs executablePath; one that has ended yields an
// empty path, which doesn't match. Comparing the path again also drops a pid the system has since
// given to another program, so it isn't kept for SIGKILL.
bool waitGone(std::vector<pid_t>& pids, const std::string& executablePath, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        for (auto it = pids.begin(); it != pids.end();) {
            if (processExecutable(*it) != executablePath)
                it = pids.erase(it);
            else
                ++it;
        }
        if (pids.empty())
            return true;
        // Checked after the scan, so even a zero limit looks once.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPoll);
    }
}

} // namespace

void KillProcessesByName(const std::string& executablePath)
{
    std::vector<pid_t> pids = processesRunning(executablePath);
    if (pids.empty())
        return;
    for (const pid_t pid : pids) {
        WriteUpdaterLog("terminate process " + std::to_string(pid) + " : " + executablePath);
        kill(pid, SIGTERM);
    }
    if (waitGone(pids, executablePath, kTerminateGrace))
        return;
    for (const pid_t pid : pids) {
        WriteUpdaterLog("kill process " + std::to_string(pid) + " : " + executablePath);
        kill(pid, SIGKILL);
    }
    if (!waitGone(pids, executablePath, kKillGrace))
        WriteUpdaterLog("process still running : " + executablePath);
}

bool AnyProcessRunning(const std::string& executablePath)
{
    return !processesRunning(executablePath).empty();
}

bool StartDetached(const std::string& program, const std::vector<std::string>& arguments, int handOn)
{
    // argv points into these strings, so the vector must be complete before the first data() call:
    // a later insertion could move them.
    std::vector<std::string> argvStrings{program};
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argvStrings)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Actions run in order, after the standard streams are opened, so handOn must not be 0, 1 or
    // 2. The duplicate carries no close-on-exec flag and so survives into the program.
    if (handOn >= 0)
        posix_spawn_file_actions_adddup2(&actions, handOn, InstallerLock::kHandedOnDescriptor);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t allSignals;
    sigfillset(&allSignals);
    // Blocked and ignored signals outlive exec; without this reset the program could start deaf to
    // the SIGTERM that KillProcessesByName sends first.
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    posix_spawnattr_setsigdefault(&attributes, &allSignals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int result = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, with zero for success.
    if (result != 0) {
        WriteUpdaterLog("start failed : " + program);
        return false;
    }
    return true;
}
