// Stands in for an installed executable (the main program, or a newly staged
// installer): records "<pid>\t<executable>\t<argument>..." as one line in
// $QUORVEL_STANDIN_LOG, then waits to be ended. It ends by itself after two
// minutes, so a test that dies never leaves it behind for long.

#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

int main(int argc, char* argv[])
{
    char exe[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string line = std::to_string(getpid()) + "\t" + std::string(exe, length > 0 ? length : 0);
    for (int i = 1; i < argc; ++i)
        line += std::string("\t") + argv[i];
    line += "\n";
    if (const char* log = std::getenv("QUORVEL_STANDIN_LOG")) {
        const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            // One write of an O_APPEND file: lines of several stand-ins never mix.
            if (write(fd, line.data(), line.size()) < 0)
                return 1;
            close(fd);
        }
    }
    alarm(120);
    for (;;)
        pause();
}
