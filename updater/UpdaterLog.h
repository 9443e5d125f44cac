#pragma once

#include <string>

// updater.log in the data folder's logs folder. The first line a process
// writes empties the file, so after an update it holds the last run only.
// A logs folder that doesn't exist means the lines are dropped.
void WriteUpdaterLog(const std::string& message);
