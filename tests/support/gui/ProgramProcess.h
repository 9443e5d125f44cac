#pragma once

// Starts the staged program as a process of its own, in the environment the
// test prepared (TempHome, XvfbServer).

#include "TestSupport.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::test::gui {

// <stage>/bin/64bit/QuorvelLive
std::string programPath();

// Starts the program with these arguments (the program name is added); its
// output goes to logFile when given.
std::unique_ptr<ChildProcess> startProgram(const std::vector<std::string>& arguments,
                                           const std::map<std::string, std::string>& extraEnv = {},
                                           const std::string& logFile = {});

// The exit code of a process that ended by itself with -1.
constexpr int kExitMinusOne = 255;

} // namespace quorvel::test::gui
