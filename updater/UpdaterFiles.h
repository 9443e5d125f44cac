#pragma once

#include <string>

// Replaces target with a copy of source: the bytes go to "<target>.new",
// which is then renamed over the target, so the target is never seen half
// written and a running executable is never overwritten in place. The
// target keeps its file mode (a new file takes the source's), so
// executables stay executable. Retries a failed replacement up to three
// times, 100 ms apart.
bool CopyFileWithRetry(const std::string& source, const std::string& target);

// Logs and unlinks one file; never removes a folder.
void DeleteFileLogged(const std::string& path);

// Removes a folder with everything in it. False when it can't be listed.
bool DeleteFolderTree(const std::string& folder);

// Creates every missing folder of path (not the last component).
bool CreateParentFolders(const std::string& path);

// Test hook, armed by the apply step: once QUORVEL_UPDATER_TEST_HALT_AFTER_FILES
// files have been replaced, the next replacement stops half way through its
// bytes and the process kills itself, as `kill -9` would.
void ArmHaltForTests();
