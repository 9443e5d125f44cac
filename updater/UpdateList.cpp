#include "UpdateList.h"

#include <fstream>

bool IsPathInsideRoot(const std::string& relativePath)
{
    if (relativePath.empty() || relativePath[0] == '/' || relativePath[0] == '\\')
        return false;
    if (relativePath.find(':') != std::string::npos)
        return false;
    size_t begin = 0;
    while (begin <= relativePath.size()) {
        size_t end = relativePath.find_first_of("/\\", begin);
        if (end == std::string::npos)
            end = relativePath.size();
        if (relativePath.compare(begin, end - begin, "..") == 0)
            return false;
        begin = end + 1;
    }
    return true;
}

bool ReadUpdateList(const std::string& path, UpdateList& list)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;

    enum class Section { None, Deleted, Updated } section = Section::None;
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line == "UpdatedFiles:") {
            section = Section::Updated;
            continue;
        }
        if (line == "DeletedFiles:") {
            section = Section::Deleted;
            continue;
        }
        if (section == Section::None || line.empty())
            continue;
        if (!IsPathInsideRoot(line)) {
            list.refusedLines.push_back(line);
            continue;
        }
        (section == Section::Updated ? list.updatedFiles : list.deletedFiles).push_back(line);
    }
    return true;
}
