#include "StandIn.h"

#include "FileTree.h"
#include "TestSupport.h"

#include <climits>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quorvel::test {

std::vector<StandInRecord> readStandInLog(const std::string& logFile)
{
    std::vector<StandInRecord> records;
    std::istringstream lines(readFile(logFile));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string field;
        StandInRecord record;
        // Tabs part the fields: "42", "/a/b", "-x" gives pid 42, executable /a/b and one argument.
        // std::stoi throws when a line doesn't begin with a number.
        std::getline(fields, field, '\t');
        record.pid = std::stoi(field);
        std::getline(fields, record.executable, '\t');
        while (std::getline(fields, field, '\t'))
            record.arguments.push_back(field);
        records.push_back(record);
    }
    return records;
}

void killStandIns(const std::string& logFile)
{
    for (const StandInRecord& record : readStandInLog(logFile))
        ::kill(record.pid, SIGKILL);
}

std::vector<pid_t> processesRunningFrom(const std::string& folder)
{
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        char exe[PATH_MAX];
        // readlink adds no terminating null, so the string is built from the returned length. The
        // slash added to folder keeps /tmp/ab/x from matching /tmp/a.
        const ssize_t length = ::readlink((entry.path() / "exe").c_str(), exe, sizeof exe - 1);
        if (length > 0 && std::string(exe, length).rfind(folder + "/", 0) == 0)
            pids.push_back(std::stoi(name));
    }
    return pids;
}

pid_t stoppedProcessRunningFrom(const std::string& folder, std::chrono::milliseconds timeout)
{
    pid_t stopped = 0;
    waitUntil(
        [&] {
            for (pid_t pid : processesRunningFrom(folder)) {
                // The state follows the name in parentheses, which may hold anything.
                std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
                std::string line;
                std::getline(stat, line);
                const size_t end = line.rfind(')');
                if (end != std::string::npos && line.compare(end + 1, 3, " T ") == 0)
                    stopped = pid;
            }
            return stopped != 0;
        },
        timeout);
    return stopped;
}

} // namespace quorvel::test
