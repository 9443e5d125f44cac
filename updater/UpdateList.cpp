/*
 * Converts the update's text records to structures and back: the staged list of paths, the list of
 * installed files and the journal. Both path readers check lines with IsPathInsideRoot but treat a
 * bad one differently: the staged list sets it aside and reads on, while the installed list is
 * rejected whole. The journal has a writer and a reader that share one key=value form.
 */
#include "UpdateList.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

bool IsPathInsideRoot(const std::string& relativePath)
{
    if (relativePath.empty() || relativePath[0] == '/' || relativePath[0] == '\\')
        return false;
    if (relativePath.find(':') != std::string::npos)
        return false;
    size_t begin = 0;
    // Checks one component per turn: "a/../b" gives "a", then begin 2 and end 4 give "..", so it
    // is refused, while "..a" passes. After a trailing separator begin equals the size, which
    // compare still accepts as an empty component.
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

bool ParseInstalledFiles(const std::string& text, std::set<std::string>& files)
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        // A NUL would cut the path short wherever it is used as a C string, so the name used would
        // differ from the one checked.
        if (!IsPathInsideRoot(line) || line.find('\0') != std::string::npos)
            return false;
        files.insert(line);
    }
    return true;
}

std::string InstalledFilesText(const std::set<std::string>& files)
{
    std::string text;
    for (const std::string& path : files)
        text += path + "\n";
    return text;
}

std::string JournalText(const UpdateJournal& journal)
{
    std::string text = "state=" + journal.state + "\nprogram=" + journal.programFolder + "\nroot=" + journal.root + "\n";
    // A zero count and an empty tag are left out; ParseJournal then leaves those fields as they
    // were.
    if (journal.resumed > 0)
        text += "resumed=" + std::to_string(journal.resumed) + "\n";
    if (!journal.tag.empty())
        text += "tag=" + journal.tag + "\n";
    return text;
}

bool ParseJournal(const std::string& text, UpdateJournal& journal)
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Only the first "=" splits, so "root=/opt/a=b" keeps the value "/opt/a=b".
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        // The tag becomes part of file names, so only 16 lowercase hex digits, as UniqueTag makes
        // them, are taken; another tag is ignored without failing the parse.
        if (key == "state")
            journal.state = value;
        else if (key == "program")
            journal.programFolder = value;
        else if (key == "root")
            journal.root = value;
        else if (key == "resumed")
            journal.resumed = std::atoi(value.c_str());
        else if (key == "tag" && value.size() == 16 && value.find_first_not_of("0123456789abcdef") == std::string::npos)
            journal.tag = value;
    }
    return !journal.state.empty() && !journal.root.empty();
}
