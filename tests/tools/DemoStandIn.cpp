// Stands in for the installed program and the update installer around an
// update, as the demo script sees them: copied to <root>/bin/64bit/QuorvelLive
// and <root>/Updater, it acts by the name it runs under.
//   QuorvelLive, first start: starts the installer and waits for it to end
//     the program with SIGTERM, as an update does.
//   QuorvelLive, later starts (or with DEMO_STANDIN_STAY=1 set): notes
//     whether the demo's servers answer, then waits for SIGTERM when asked
//     to stay, else leaves.
//   Updater <pid>: ends that program with SIGTERM, starts the program again
//     in a session of its own, without a terminal, and leaves.
// Every start appends a line to $DEMO_STANDIN_LOG.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;

namespace {

namespace fs = std::filesystem;

bool accepts(const char* portVariable)
{
    const char* port = std::getenv(portVariable);
    if (!port)
        return false;
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::atoi(port)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(socket);
    return connected;
}

void note(const std::string& line)
{
    if (const char* log = std::getenv("DEMO_STANDIN_LOG"))
        std::ofstream(log, std::ios::app) << line << '\n';
}

bool firstStart()
{
    const char* log = std::getenv("DEMO_STANDIN_LOG");
    return log && (!fs::exists(log) || fs::file_size(log) == 0);
}

bool spawn(const std::string& program, const std::string& argument, bool ownSession)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (ownSession) {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    }
    std::string programCopy = program;
    std::string argumentCopy = argument;
    char* argv[] = {programCopy.data(), argument.empty() ? nullptr : argumentCopy.data(), nullptr};
    pid_t pid = 0;
    const bool started = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return started;
}

void waitForTerm()
{
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, nullptr);
    int signal = 0;
    sigwait(&term, &signal);
    note("program " + std::to_string(::getpid()) + " ended by SIGTERM");
}

} // namespace

int main(int argc, char** argv)
{
    const fs::path self = fs::read_symlink("/proc/self/exe");
    if (self.filename() == "Updater") {
        const pid_t program = argc > 1 ? static_cast<pid_t>(std::atoi(argv[1])) : 0;
        note("installer");
        if (program > 0 && ::kill(program, SIGTERM) == 0)
            while (::kill(program, 0) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return spawn((self.parent_path() / "bin/64bit/QuorvelLive").string(), {}, true) ? 0 : 1;
    }

    // A program that crashes (a signal's name) or fails (an exit status).
    if (const char* end = std::getenv("DEMO_STANDIN_END")) {
        note("program ends");
        const std::string how = end;
        if (how == "SIGSEGV" || how == "SIGABRT") {
            const int signal = how == "SIGSEGV" ? SIGSEGV : SIGABRT;
            ::signal(signal, SIG_DFL);
            ::raise(signal);
        }
        return std::atoi(end);
    }
    const bool stay = std::getenv("DEMO_STANDIN_STAY") != nullptr;
    if (firstStart() && !stay) {
        note("program first");
        // Killed by the signal's default action, as a program that does not
        // handle it would be.
        if (!spawn((self.parent_path().parent_path().parent_path() / "Updater").string(),
                   std::to_string(::getpid()), false))
            return 1;
        ::pause();
        return 0;
    }
    // The servers must keep answering, not just still be there as the
    // demo winds down.
    bool up = true;
    for (int i = 0; i < 10 && up; ++i) {
        up = accepts("QUORVEL_DEMO_RTMP_PORT") && accepts("QUORVEL_DEMO_UPDATE_PORT");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    note(std::string("program servers ") + (up ? "up" : "down"));
    if (stay)
        waitForTerm();
    return 0;
}
