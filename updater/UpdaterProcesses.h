#pragma once

#include <string>
#include <vector>

// Ends every process of this user whose executable is the given file
// (a process whose file was replaced since it started counts too): SIGTERM,
// a grace period, then SIGKILL. This process and the one that started it
// are left alone.
void KillProcessesByName(const std::string& executablePath);

// Whether a process of this user (other than this one and its parent)
// runs from the executable.
bool AnyProcessRunning(const std::string& executablePath);

// Starts a program in a session of its own, with no terminal and standard
// streams on /dev/null, and doesn't wait for it. False when it can't start
// (a folder mounted noexec included). handOn: a descriptor the program gets
// as InstallerLock::kHandedOnDescriptor; nothing else is passed on.
bool StartDetached(const std::string& program, const std::vector<std::string>& arguments, int handOn = -1);
