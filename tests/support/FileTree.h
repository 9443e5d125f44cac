#pragma once

// Small file helpers for tests that build and compare folder trees.

#include <map>
#include <string>
#include <sys/types.h>

namespace quorvel::test {

// Relative path ("/" between folders) -> content.
using FileTree = std::map<std::string, std::string>;

// The whole file; empty when it can't be read.
std::string readFile(const std::string& path);
// Creates the file's folders, writes it and sets its mode.
void writeFile(const std::string& path, const std::string& content, mode_t mode = 0644);
void writeTree(const std::string& folder, const FileTree& files);
// Every regular file under the folder, hidden ones included; empty when the
// folder doesn't exist.
FileTree readTree(const std::string& folder);
mode_t fileMode(const std::string& path);
// Whether a path is one of the names the installer gives a file while it
// replaces it: "<name>.<16 hex digits>.new" or ".old".
bool isUpdateTemporaryName(const std::string& path);

} // namespace quorvel::test
