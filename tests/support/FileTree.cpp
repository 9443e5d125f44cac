/*
 * Reads and writes files and whole folders as maps from relative path to content, and checks file
 * modes and temporary names.
 */
#include "FileTree.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace quorvel::test {

// A file that can't be opened reads as empty.
std::string readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

void writeFile(const std::string& path, const std::string& content, mode_t mode)
{
    fs::create_directories(fs::path(path).parent_path());
    // The temporary stream closes at the end of this statement, so the content is written before
    // the mode is changed.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    ::chmod(path.c_str(), mode);
}

void writeTree(const std::string& folder, const FileTree& files)
{
    for (const auto& [path, content] : files)
        writeFile(folder + "/" + path, content);
}

FileTree readTree(const std::string& folder)
{
    FileTree tree;
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return tree;
    // Only regular files are recorded, so empty folders leave no trace.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
            tree[fs::relative(entry.path(), folder).string()] = readFile(entry.path());
    }
    return tree;
}

mode_t fileMode(const std::string& path)
{
    struct stat info {};
    ::stat(path.c_str(), &info);
    // Keeps just the permission bits; a failed stat leaves 0.
    return info.st_mode & 0777;
}

bool isUpdateTemporaryName(const std::string& path)
{
    constexpr size_t kTag = 16;
    constexpr size_t kSuffix = 4;
    if (path.size() < kTag + kSuffix + 2)
        return false;
    const size_t suffix = path.size() - kSuffix;
    // Accepts a dot, 16 lowercase hex digits and the suffix, as in "a.0123456789abcdef.new": the
    // first non-hex character after the dot must be the suffix's own.
    return path[suffix - kTag - 1] == '.' && (path.compare(suffix, kSuffix, ".new") == 0 || path.compare(suffix, kSuffix, ".old") == 0)
        && path.find_first_not_of("0123456789abcdef", suffix - kTag) == suffix;
}

} // namespace quorvel::test
