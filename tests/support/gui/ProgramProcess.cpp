/*
 * Builds the command line of the staged program and starts it as a child process that the caller
 * owns through the returned pointer.
 */
#include "ProgramProcess.h"

namespace quorvel::test::gui {

std::string programPath()
{
    return stageDir() + "/bin/64bit/QuorvelLive";
}

std::unique_ptr<ChildProcess> startProgram(const std::vector<std::string>& arguments,
                                           const std::map<std::string, std::string>& extraEnv,
                                           const std::string& logFile)
{
    // The path goes first, as argv[0].
    std::vector<std::string> argv{programPath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return std::make_unique<ChildProcess>(argv, extraEnv, logFile);
}

} // namespace quorvel::test::gui
