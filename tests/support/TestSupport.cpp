/*
 * Hands tests their ports, private folders, child processes and X display, and takes most of them
 * back in destructors. ChildProcess is the base for the rest: runCommand, the X server and the
 * window manager all run through it, and its waiting goes through waitUntil. The environment is
 * state shared by the whole process: TempHome and XvfbServer change it and later children inherit
 * it, so these objects must end in the reverse order of their creation.
 */
#include "TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace quorvel::test {
namespace {

// Returns a copy, since a later setenv may invalidate getenv's pointer. An unset variable gives
// nullopt and an empty one an empty string, which lets restoreEnv tell the two apart.
std::optional<std::string> getEnv(const char* name)
{
    if (const char* value = std::getenv(name))
        return std::string(value);
    return std::nullopt;
}

void restoreEnv(const std::string& name, const std::optional<std::string>& value)
{
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

// Binds the port on loopback and lets it go again at once, so the answer holds only for that
// moment; keeping other test processes away is claimPort's part.
bool portIsFree(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return free;
}

// A port is claimed by an exclusive lock on a file named after it, held until
// this process ends, so parallel test processes never hand out the same port.
bool claimPort(int port)
{
    // Set up once per process. The chmod is needed because the umask cuts the mode of a new
    // folder, and 01777 lets test runs of other users add their lock files.
    static const std::string folder = [] {
        const std::string path = fs::temp_directory_path() / "quorvel-test-ports";
        fs::create_directories(path);
        ::chmod(path.c_str(), 01777);
        return path;
    }();
    const std::string lockFile = folder + "/" + std::to_string(port);
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    // A flock belongs to the opened file, not to the process, so a second claim of the same port
    // is refused even within this process. O_CLOEXEC keeps programs started later from holding the
    // claim on.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    return true; // the descriptor stays open: the claim lasts as long as the process
}

} // namespace

int freeTcpPort()
{
    static std::mutex mutex;
    static std::mt19937 random(static_cast<unsigned>(::getpid()) ^
                               static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::lock_guard lock(mutex);
    // Below the kernel's ephemeral range (32768 and up), so outgoing
    // connections never take a port a test is about to listen on.
    constexpr int first = 20000;
    constexpr int count = 12000;
    // Draws fall in 20000 to 31999 and may repeat, so the attempts needn't reach every port. A
    // port that was claimed but turns out to be in use stays claimed, and later draws pass over
    // it.
    for (int attempt = 0; attempt < count; ++attempt) {
        const int port = first + static_cast<int>(random() % count);
        if (claimPort(port) && portIsFree(port))
            return port;
    }
    throw std::runtime_error("no free TCP port");
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds poll)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so a timeout of 0 still tests it once;
    // ChildProcess::running() relies on that.
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(poll);
    }
}

std::string sourceDir() { return QUORVEL_SOURCE_DIR; }
std::string buildDir() { return QUORVEL_BUILD_DIR; }
std::string stageDir() { return QUORVEL_STAGE_DIR; }

TempDir::TempDir(const std::string& prefix)
{
    // mkdtemp writes the final name over the six X characters, so it needs a writable string of
    // our own.
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

TempHome::TempHome() : dir_("quorvel-home")
{
    const std::map<std::string, std::string> folders = {
        {"HOME", path()},
        {"XDG_CONFIG_HOME", path() + "/.config"},
        {"XDG_DATA_HOME", path() + "/.local/share"},
        {"XDG_CACHE_HOME", path() + "/.cache"},
        {"XDG_RUNTIME_DIR", path() + "/runtime"},
    };
    for (const auto& [name, folder] : folders) {
        // The old value must be saved before setenv replaces it, or the destructor would restore
        // the private folder.
        saved_[name] = getEnv(name.c_str());
        fs::create_directories(folder);
        ::setenv(name.c_str(), folder.c_str(), 1);
    }
    ::chmod((path() + "/runtime").c_str(), 0700);
    saved_["QUORVEL_SETTINGS_FILE"] = getEnv("QUORVEL_SETTINGS_FILE");
    ::unsetenv("QUORVEL_SETTINGS_FILE");
}

// The environment is restored in the body, before the member dir_ is destroyed and its folder
// removed, so the variables don't name a deleted folder.
TempHome::~TempHome()
{
    for (const auto& [name, value] : saved_)
        restoreEnv(name, value);
}

ChildProcess::ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> extraEnv,
                           std::string logFile)
    : logFile_(std::move(logFile))
{
    if (argv.empty())
        throw std::invalid_argument("ChildProcess needs a program");

    // Everything the child needs is prepared before fork: only
    // async-signal-safe calls happen in between fork and exec.
    std::vector<char*> args;
    // These pointers lead into argv's own strings, so argv must stay unchanged until exec.
    for (auto& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);

    // Going through a map lets extraEnv replace an inherited variable instead of adding a second
    // entry of the same name.
    std::map<std::string, std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const size_t equals = text.find('=');
        if (equals != std::string::npos)
            environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : extraEnv)
        environment[name] = value;
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : environment)
        envStrings.push_back(name + "=" + value);
    std::vector<char*> envp;
    // Pointers are taken only once envStrings is complete, because its growth could move the
    // strings.
    for (auto& text : envStrings)
        envp.push_back(text.data());
    envp.push_back(nullptr);

    const std::string output = logFile_.empty() ? "/dev/null" : logFile_;
    // O_APPEND keeps what an existing log holds. The child loses this descriptor at exec, but the
    // copies dup2 makes don't carry O_CLOEXEC and stay open.
    const int outFd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (outFd < 0)
        throw std::runtime_error("cannot open " + output);
    const int inFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

    pid_ = ::fork();
    if (pid_ < 0) {
        ::close(outFd);
        ::close(inFd);
        throw std::runtime_error("fork failed");
    }
    // Parent and child both call setpgid, so the group exists whichever runs first, and stop() can
    // signal it right away. A program that can't be executed shows up as exit code 127, not as an
    // exception.
    if (pid_ == 0) {
        ::setpgid(0, 0);
        ::dup2(inFd, STDIN_FILENO);
        ::dup2(outFd, STDOUT_FILENO);
        ::dup2(outFd, STDERR_FILENO);
        ::execvpe(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::setpgid(pid_, pid_);
    ::close(outFd);
    ::close(inFd);
}

ChildProcess::~ChildProcess()
{
    stop();
}

bool ChildProcess::running()
{
    return !waitExit(0ms).has_value();
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds timeout)
{
    // A child can be reaped only once, so its code is kept and later calls answer from it.
    if (exitCode_ || pid_ <= 0)
        return exitCode_;
    std::optional<int> code;
    waitUntil(
        [&] {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                // "exit 3" gives 3, while death by SIGKILL gives 128 + 9 = 137.
                code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return true;
            }
            // waitpid fails when there is no such child to wait for; -1 then ends the wait instead
            // of polling until the timeout.
            if (done < 0) {
                code = -1;
                return true;
            }
            return false;
        },
        timeout, 10ms);
    exitCode_ = code;
    return exitCode_;
}

int ChildProcess::stop(std::chrono::milliseconds grace)
{
    if (pid_ <= 0)
        return -1;
    // The negative pid signals the whole group, the plain one the process itself, even if it has
    // moved to another group.
    if (!exitCode_) {
        ::kill(-pid_, SIGTERM);
        ::kill(pid_, SIGTERM);
        if (!waitExit(grace)) {
            ::kill(-pid_, SIGKILL);
            ::kill(pid_, SIGKILL);
            // Waiting again after SIGKILL reaps the child and records its code, usually 137.
            waitExit(10000ms);
        }
    }
    // Helpers the process started in its group go with it.
    ::kill(-pid_, SIGKILL);
    return exitCode_.value_or(-1);
}

std::string ChildProcess::output() const
{
    if (logFile_.empty())
        return {};
    std::ifstream file(logFile_);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

int runCommand(const std::vector<std::string>& argv, std::string* output, std::chrono::milliseconds timeout)
{
    TempDir dir("quorvel-cmd");
    const std::string log = dir.path() + "/output";
    // Declared after dir, so the process is stopped before the folder with its log is removed.
    // ChildProcess sends standard error to the same log, so it ends up in *output too.
    ChildProcess process(argv, {}, output ? log : std::string());
    const auto code = process.waitExit(timeout);
    const int result = code ? *code : process.stop();
    if (output)
        *output = process.output();
    return result;
}

XvfbServer::XvfbServer(bool windowManager, int width, int height)
{
    // Xvfb picks a free display number itself and writes it to the pipe.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const std::string fdText = std::to_string(pipeFds[1]);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";

    // The write end must survive exec in the child: clear CLOEXEC just for it.
    ::fcntl(pipeFds[1], F_SETFD, 0);
    server_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "Xvfb", "-displayfd", fdText, "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
        "+extension", "GLX", "+extension", "Composite", "+extension", "MIT-SHM"});
    ::close(pipeFds[1]);

    // The parent has closed its write end, so the read ends at the newline or, if Xvfb exits
    // early, at end of file with number empty. "99" and a newline give the display ":99".
    std::string number;
    char c;
    while (::read(pipeFds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(pipeFds[0]);
    if (number.empty())
        throw std::runtime_error("Xvfb did not start");
    display_ = ":" + number;

    // DISPLAY changes only once the server has answered, and before the window manager starts,
    // since ChildProcess copies the environment when it is constructed.
    oldDisplay_ = getEnv("DISPLAY");
    ::setenv("DISPLAY", display_.c_str(), 1);

    if (windowManager)
        windowManager_ = startWindowManager("openbox");
}

namespace {

// Whether a window manager takes a new window of DISPLAY on: it sets
// WM_STATE on the window once it has framed and mapped it. A manager
// announces itself on the root window well before it answers map requests,
// and openbox loses those that come during its start, leaving such a window
// unmapped for good; a probe that is not taken on in a while is made anew.
bool managesNewWindows(std::chrono::milliseconds timeout)
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    // xcb_connect returns an object even when it fails, and that must be released too, so the
    // guard comes before the error check.
    const auto closed = std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)>(connection, &xcb_disconnect);
    if (xcb_connection_has_error(connection))
        return false;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    static const char name[] = "WM_STATE";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
    if (!atom)
        return false;
    const xcb_atom_t wmState = atom->atom;
    std::free(atom);
    const auto managed = [&](xcb_window_t window) {
        // A window without the property still gets a reply, with length 0; only a value counts as
        // managed.
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, wmState, XCB_GET_PROPERTY_TYPE_ANY, 0, 2), nullptr);
        const bool has = reply && xcb_get_property_value_length(reply) > 0;
        std::free(reply);
        return has;
    };
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const xcb_window_t probe = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(connection, probe);
        xcb_flush(connection);
        // Each probe gets at most 2 seconds, so the 60 seconds startWindowManager allows are
        // enough for about 30 of them.
        const bool taken = waitUntil([&] { return managed(probe); },
                                     std::min<std::chrono::milliseconds>(2000ms, timeout), 20ms);
        xcb_destroy_window(connection, probe);
        xcb_flush(connection);
        if (taken)
            return true;
    }
    return false;
}

} // namespace

std::unique_ptr<ChildProcess> startWindowManager(const std::string& name)
{
    std::vector<std::string> command{name};
    if (name == "openbox")
        command.push_back("--sm-disable");
    auto manager = std::make_unique<ChildProcess>(command);
    // On a throw the unique_ptr ends the manager that was just started.
    if (!managesNewWindows(60000ms))
        throw std::runtime_error(name + " never took a window on");
    return manager;
}

XvfbServer::~XvfbServer()
{
    // The window manager goes first, while the server it is connected to still runs.
    windowManager_.reset();
    server_.reset();
    if (oldDisplay_)
        ::setenv("DISPLAY", oldDisplay_->c_str(), 1);
    else
        ::unsetenv("DISPLAY");
}

std::optional<std::pair<int, int>> windowPosition(const std::string& title)
{
    std::string ids;
    // xdotool takes the name as a regular expression; the anchors keep "Main" from finding "Main
    // 2".
    if (runCommand({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, &ids, 5000ms) != 0)
        return std::nullopt;
    std::istringstream idList(ids);
    std::string id;
    if (!(idList >> id))
        return std::nullopt;
    std::string geometry;
    if (runCommand({"xdotool", "getwindowgeometry", "--shell", id}, &geometry, 5000ms) != 0)
        return std::nullopt;
    // The shell form prints lines such as X=10 and Y=20, which give (10, 20). If either is
    // missing, there is no position.
    std::optional<int> x, y;
    std::istringstream lines(geometry);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("X=", 0) == 0)
            x = std::stoi(line.substr(2));
        else if (line.rfind("Y=", 0) == 0)
            y = std::stoi(line.substr(2));
    }
    if (!x || !y)
        return std::nullopt;
    return std::make_pair(*x, *y);
}

bool takeScreenshot(const std::string& path)
{
    return runCommand({"import", "-window", "root", path}) == 0;
}

} // namespace quorvel::test
