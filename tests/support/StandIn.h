#pragma once

// Stand-ins for installed programs (the updater_standin executable of
// tests/updater, copied in place of the main program or an installer): what
// they recorded about themselves, and the processes running from a folder.

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quorvel::test {

struct StandInRecord {
    pid_t pid = 0;
    std::string executable;
    std::vector<std::string> arguments;
};

// The lines the stand-ins wrote to their log ($QUORVEL_STANDIN_LOG).
std::vector<StandInRecord> readStandInLog(const std::string& logFile);

// Ends every stand-in the log names (they run in sessions of their own,
// outside any process group of the test).
void killStandIns(const std::string& logFile);

// Processes whose executable lies in the folder.
std::vector<pid_t> processesRunningFrom(const std::string& folder);

// A process running from the folder that is stopped (SIGSTOP), once one is
// within the time; 0 when none is.
pid_t stoppedProcessRunningFrom(const std::string& folder, std::chrono::milliseconds timeout);

} // namespace quorvel::test
