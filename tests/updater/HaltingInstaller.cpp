// Makes a test build of the installer stop part-way through an update, as
// a crash or a power loss would stop it, or pause there while a test looks
// on or spoils something:
//
//     QUORVEL_UPDATER_HALT=<step>:<n>    killed (SIGKILL)
//     QUORVEL_UPDATER_PAUSE=<step>:<n>   stopped (SIGSTOP) until SIGCONT
//
// where <step>:<n> is
//     started:0    as the first run begins, before it writes anything
//     written:<n>  when the (n+1)th file is half written
//     replaced:<n> once n files have been replaced
//
// Linked only into the test build; the shipped installer has no such switch.

#include "UpdaterFiles.h"

#include <csignal>
#include <cstdlib>
#include <string>

namespace {

struct Stop {
    ApplyStep step = ApplyStep::Committed;
    int after = -1;
    int signal = 0;
};

Stop halt;
Stop pause;
int counts[3] = {};

bool parse(const char* variable, int signal, Stop& stop)
{
    const char* text = std::getenv(variable);
    if (!text)
        return false;
    const std::string setting = text;
    const size_t colon = setting.find(':');
    if (colon == std::string::npos)
        return false;
    const std::string step = setting.substr(0, colon);
    stop.step = step == "started" ? ApplyStep::Started
        : step == "written"       ? ApplyStep::HalfWritten
                                  : ApplyStep::Committed;
    stop.after = std::atoi(setting.c_str() + colon + 1);
    stop.signal = signal;
    return true;
}

void stopWhenDue(ApplyStep step)
{
    int& count = counts[static_cast<int>(step)];
    if (step == ApplyStep::Committed)
        ++count;
    for (const Stop& stop : {halt, pause}) {
        if (stop.signal && step == stop.step && count == stop.after)
            std::raise(stop.signal);
    }
    if (step != ApplyStep::Committed)
        ++count;
}

[[maybe_unused]] const bool armed = [] {
    const bool halting = parse("QUORVEL_UPDATER_HALT", SIGKILL, halt);
    const bool pausing = parse("QUORVEL_UPDATER_PAUSE", SIGSTOP, pause);
    if (halting || pausing)
        applyProgressHook = stopWhenDue;
    return halting || pausing;
}();

} // namespace
