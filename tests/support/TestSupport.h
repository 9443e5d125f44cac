#pragma once

// Fixtures every test area shares: free loopback ports, a private home per
// test, child processes that never outlive the test, and an X server of the
// test's own.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quorvel::test {

using namespace std::chrono_literals;

// A TCP port on 127.0.0.1 that nothing listens on right now. Ports are handed
// out from a per-process range away from the ephemeral one, so tests running
// in parallel don't pick the same port.
int freeTcpPort();

// Polls condition until it holds or the time is up; true when it held.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds poll = 20ms);

// Folders of the source tree, the build tree and the staged installation
// (build/stage: bin/64bit, obs-plugins/64bit, data/obs-plugins).
std::string sourceDir();
std::string buildDir();
std::string stageDir();

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "quorvel-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Points HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and
// XDG_RUNTIME_DIR at a private folder for the object's lifetime, and drops
// QUORVEL_SETTINGS_FILE; the old environment comes back afterwards.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& path() const { return dir_.path(); }
    std::string configHome() const { return path() + "/.config"; }
    // The program's per-user data folder: <config>/QuorvelCastrel.
    std::string dataFolder() const { return configHome() + "/QuorvelCastrel"; }

private:
    TempDir dir_;
    std::map<std::string, std::optional<std::string>> saved_;
};

// A child process that never outlives its owner: SIGTERM, then SIGKILL after
// a grace period. Its output goes to logFile (or /dev/null), and it runs in
// a process group of its own, so helpers it starts go with it.
class ChildProcess {
public:
    ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> extraEnv = {},
                 std::string logFile = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // The exit code (128 + signal for a killed process), or nothing when it
    // is still running when the time is up.
    std::optional<int> waitExit(std::chrono::milliseconds timeout);
    // Ends the process (SIGTERM, then SIGKILL) and returns its exit code.
    int stop(std::chrono::milliseconds grace = 3000ms);
    const std::string& logFile() const { return logFile_; }
    std::string output() const; // what the process wrote to its log file so far

private:
    pid_t pid_ = -1;
    std::optional<int> exitCode_;
    std::string logFile_;
};

// Runs a command to the end and returns its exit code, with its standard
// output in *output when asked for.
int runCommand(const std::vector<std::string>& argv, std::string* output = nullptr,
               std::chrono::milliseconds timeout = 60000ms);

// Starts a window manager ("openbox", "icewm") on DISPLAY and waits until it
// manages the screen.
std::unique_ptr<ChildProcess> startWindowManager(const std::string& name);

// An X server of the test's own (Xvfb), optionally with a small window
// manager (openbox). Sets DISPLAY for the process while it lives.
class XvfbServer {
public:
    explicit XvfbServer(bool windowManager = false, int width = 1920, int height = 1080);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    const std::string& display() const { return display_; }

private:
    std::string display_;
    std::optional<std::string> oldDisplay_;
    std::unique_ptr<ChildProcess> server_;
    std::unique_ptr<ChildProcess> windowManager_;
};

// Saves a picture of the whole screen of DISPLAY as a PNG; true on success.
bool takeScreenshot(const std::string& path);

// The top-left corner of the visible window of DISPLAY with exactly that
// title (xdotool), if one is shown: a program of the test's own run as a
// process of its own.
std::optional<std::pair<int, int>> windowPosition(const std::string& title);

} // namespace quorvel::test
