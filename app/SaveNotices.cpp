/*
 * Remembers failed paths in one set: the insertion's result tells a first failure from a repeat,
 * until erased.
 */
#include "SaveNotices.h"

#include <set>

namespace {

std::set<std::string>& toldFiles()
{
    static std::set<std::string> told;
    return told;
}

} // namespace

namespace SaveNotices {

bool firstFailure(const std::string& path)
{
    return toldFiles().insert(path).second;
}

void saved(const std::string& path)
{
    toldFiles().erase(path);
}

} // namespace SaveNotices
