#pragma once

#include <string>

// updater.log in the data folder's logs folder. The installer that holds
// the update lock starts the file afresh, so after an update it holds the
// last run only; any other process only appends to it, so that an
// installer refused because another is at work never erases the lines of
// the one at work. Lines written before a process knows whether it holds
// the lock wait in memory until SettleUpdaterLog, or until the process
// exits. A logs folder that doesn't exist means the lines are dropped.
void WriteUpdaterLog(const std::string& message);
void SettleUpdaterLog(bool holdsTheLock);
