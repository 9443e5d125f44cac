// Makes a test build of the installer kill itself part-way through applying
// an update, as a crash or a power loss would stop it:
//
//     QUORVEL_UPDATER_HALT=written:<n>   when the (n+1)th file is half written
//     QUORVEL_UPDATER_HALT=replaced:<n>  once n files have been replaced
//
// Linked only into the test build; the shipped installer has no such switch.

#include "UpdaterFiles.h"

#include <csignal>
#include <cstdlib>
#include <string>

namespace {

ApplyStep haltStep = ApplyStep::Committed;
int haltAfter = -1;
int written = 0;
int replaced = 0;

void haltWhenDue(ApplyStep step)
{
    int& count = step == ApplyStep::HalfWritten ? written : replaced;
    if (step == ApplyStep::Committed)
        ++count;
    if (step == haltStep && count == haltAfter)
        std::raise(SIGKILL);
    if (step == ApplyStep::HalfWritten)
        ++count;
}

[[maybe_unused]] const bool armed = [] {
    const char* text = std::getenv("QUORVEL_UPDATER_HALT");
    if (!text)
        return false;
    const std::string setting = text;
    const size_t colon = setting.find(':');
    if (colon == std::string::npos)
        return false;
    haltStep = setting.compare(0, colon, "written") == 0 ? ApplyStep::HalfWritten : ApplyStep::Committed;
    haltAfter = std::atoi(setting.c_str() + colon + 1);
    applyProgressHook = haltWhenDue;
    return true;
}();

} // namespace
