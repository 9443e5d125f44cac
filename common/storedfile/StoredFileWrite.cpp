#include "StoredFileWrite.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The failed step and the system's reason, for the caller's log.
bool failed(std::string* failure, const char* step, int error)
{
    if (failure)
        *failure = std::string(step) + ": " + std::strerror(error);
    return false;
}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0) {
            errno = ENOSPC;
            return false;
        }
        data += written;
        size -= size_t(written);
    }
    return true;
}

// Whether the file behind fd holds exactly content, as read from the disk's
// side rather than from what the writes reported.
bool holdsExactly(int fd, const std::string& content)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return false;
    if (info.st_size != off_t(content.size())) {
        errno = EIO;
        return false;
    }
    char buffer[1 << 16];
    size_t offset = 0;
    while (offset < content.size()) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || std::memcmp(buffer, content.data() + offset, size_t(got)) != 0) {
            if (got >= 0)
                errno = EIO;
            return false;
        }
        offset += size_t(got);
    }
    return true;
}

// The whole content of a regular file in folder, never through a link;
// false when it can't be read to its end.
bool readWhole(int folder, const std::string& name, std::string& content)
{
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    content.clear();
    char buffer[1 << 16];
    while (ok) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        content.append(buffer, size_t(got));
    }
    ::close(fd);
    return ok;
}

// Keeps the file about to be replaced as its backup, when it is whole. A
// second name for the same file is made first and renamed over the old
// backup, so there is never a moment without a backup, and it costs no
// space on a full disk.
bool keepBackup(int folder, const std::string& name, const StoredFileWrite& how, std::string* failure)
{
    std::string old;
    if (!readWhole(folder, name, old) || old.empty() || (how.backupWhole && !how.backupWhole(old)))
        return true;
    const std::string backup = name + how.backupSuffix;
    const std::string link = backup + how.temporarySuffix;
    ::unlinkat(folder, link.c_str(), 0);
    if (::linkat(folder, name.c_str(), folder, link.c_str(), 0) == 0) {
        if (::renameat(folder, link.c_str(), folder, backup.c_str()) == 0)
            return true;
        const int error = errno;
        ::unlinkat(folder, link.c_str(), 0);
        return failed(failure, "keep the backup", error);
    }
    // A file system without hard links: the old file becomes the backup,
    // and the new one takes its place right after.
    if (::renameat(folder, name.c_str(), folder, backup.c_str()) != 0)
        return failed(failure, "keep the backup", errno);
    return true;
}

} // namespace

bool replaceStoredFileAt(int folder, const std::string& name, const std::string& content, const StoredFileWrite& how,
                         std::string* failure)
{
    // An empty suffix would make the temporary file the file itself.
    if (folder < 0 || name.empty() || name.find('/') != std::string::npos || how.temporarySuffix.empty()
        || how.temporarySuffix.find('/') != std::string::npos)
        return failed(failure, "name the file", EINVAL);

    struct stat existing {};
    mode_t mode = how.privateFile ? 0600 : 0666;
    if (::fstatat(folder, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        // rename can't put a file over a folder; better to say so now than
        // after the backup moved.
        if (S_ISDIR(existing.st_mode))
            return failed(failure, "replace the file", EISDIR);
        if (S_ISREG(existing.st_mode) && !how.privateFile)
            mode = existing.st_mode & 07777;
    }

    const std::string temporary = name + how.temporarySuffix;
    // What an interrupted save left behind (or a link someone placed there)
    // goes; the new file is then created afresh.
    if (::unlinkat(folder, temporary.c_str(), 0) != 0 && errno != ENOENT)
        return failed(failure, "remove the old temporary file", errno);
    const int fd = ::openat(folder, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            how.privateFile ? 0600 : 0666);
    if (fd < 0)
        return failed(failure, "create the temporary file", errno);

    const char* step = nullptr;
    if (!writeAll(fd, content.data(), content.size()))
        step = "write";
    else if (S_ISREG(existing.st_mode) && !how.privateFile && ::fchmod(fd, mode) != 0)
        step = "keep the file mode";
    else if (::fsync(fd) != 0)
        step = "sync";
    else if (!holdsExactly(fd, content))
        step = "read back";
    int error = errno;
    if (::close(fd) != 0 && !step) {
        step = "close";
        error = errno;
    }
    if (!step && how.backupSuffix && !keepBackup(folder, name, how, failure)) {
        ::unlinkat(folder, temporary.c_str(), 0);
        return false;
    }
    if (!step && ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
        step = "rename";
        error = errno;
    }
    if (step) {
        ::unlinkat(folder, temporary.c_str(), 0);
        return failed(failure, step, error);
    }
    // The new name must survive a power loss as well as the bytes do.
    if (::fsync(folder) != 0)
        return failed(failure, "sync the folder", errno);
    return true;
}

bool replaceStoredFile(const std::string& path, const std::string& content, const StoredFileWrite& how,
                       std::string* failure)
{
    const size_t slash = path.find_last_of('/');
    const std::string folderPath = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int folder = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return failed(failure, "open the folder", errno);
    const bool ok = replaceStoredFileAt(folder, path.substr(slash == std::string::npos ? 0 : slash + 1), content, how,
                                        failure);
    ::close(folder);
    return ok;
}

int openLogFile(const std::string& path, bool truncate)
{
    // Non-blocking, so that a pipe without a reader is refused instead of
    // waited on.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND);
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0 && errno == ELOOP) {
        if (::unlink(path.c_str()) != 0)
            return -1;
        fd = ::open(path.c_str(), flags | O_EXCL, 0666);
    }
    if (fd < 0)
        return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, flags & O_APPEND);
    return fd;
}
