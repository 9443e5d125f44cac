#include "UpdaterFiles.h"

#include "UpdaterLog.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kCopyAttempts = 3;
constexpr auto kCopyRetryDelay = std::chrono::milliseconds(100);

// Replacements since the hook was armed; negative while it isn't.
int replacedFiles = -1;
int haltAfterFiles = -1;

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool readWhole(const std::string& path, std::vector<char>& bytes, mode_t& mode)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (ok) {
        mode = info.st_mode & 07777;
        bytes.clear();
        char buffer[1 << 16];
        for (;;) {
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                ok = got == 0;
                break;
            }
            bytes.insert(bytes.end(), buffer, buffer + got);
        }
    }
    close(fd);
    return ok;
}

bool replaceOnce(const std::string& source, const std::string& target)
{
    std::vector<char> bytes;
    mode_t mode = 0644;
    if (!readWhole(source, bytes, mode))
        return false;
    struct stat existing {};
    if (stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        mode = existing.st_mode & 07777;

    const std::string temporary = target + ".new";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;

    size_t toWrite = bytes.size();
    const bool halt = haltAfterFiles >= 0 && replacedFiles == haltAfterFiles;
    if (halt)
        toWrite /= 2;
    bool ok = writeAll(fd, bytes.data(), toWrite);
    if (halt) {
        fsync(fd);
        raise(SIGKILL);
    }
    ok = ok && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok && rename(temporary.c_str(), target.c_str()) == 0) {
        if (replacedFiles >= 0)
            ++replacedFiles;
        return true;
    }
    unlink(temporary.c_str());
    return false;
}

} // namespace

void ArmHaltForTests()
{
    const char* text = std::getenv("QUORVEL_UPDATER_TEST_HALT_AFTER_FILES");
    haltAfterFiles = text && *text ? std::atoi(text) : -1;
    replacedFiles = 0;
}

bool CopyFileWithRetry(const std::string& source, const std::string& target)
{
    WriteUpdaterLog("copy file from : " + source + ",to :" + target);
    for (int attempt = 1; attempt <= kCopyAttempts; ++attempt) {
        if (replaceOnce(source, target))
            return true;
        if (attempt < kCopyAttempts)
            std::this_thread::sleep_for(kCopyRetryDelay);
    }
    WriteUpdaterLog("wait 300 to delet but failed ");
    return false;
}

void DeleteFileLogged(const std::string& path)
{
    WriteUpdaterLog("delete file : " + path);
    unlink(path.c_str());
}

bool DeleteFolderTree(const std::string& folder)
{
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error))
        return false;
    std::filesystem::remove_all(folder, error);
    return true;
}

bool CreateParentFolders(const std::string& path)
{
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    return std::filesystem::is_directory(parent, error);
}
