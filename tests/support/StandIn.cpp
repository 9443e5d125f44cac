#include "StandIn.h"

#include "FileTree.h"

#include <climits>
#include <csignal>
#include <filesystem>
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
        const ssize_t length = ::readlink((entry.path() / "exe").c_str(), exe, sizeof exe - 1);
        if (length > 0 && std::string(exe, length).rfind(folder + "/", 0) == 0)
            pids.push_back(std::stoi(name));
    }
    return pids;
}

} // namespace quorvel::test
