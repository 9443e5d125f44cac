#include "UpdaterLock.h"

#include "UpdaterPaths.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An open-file-description lock over the whole file: it belongs to the
// open file, not to the process, so it passes to the second run with the
// descriptor, and it ends when the last descriptor of it closes.
bool lockWholeFile(int fd)
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

bool sameFile(int fd, const std::string& path)
{
    struct stat open {};
    struct stat named {};
    return fstat(fd, &open) == 0 && lstat(path.c_str(), &named) == 0 && S_ISREG(named.st_mode)
        && open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

} // namespace

InstallerLock::~InstallerLock()
{
    release();
}

InstallerLock::Result InstallerLock::acquire()
{
    release();
    const int fd = open(GetLockPath().c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return Result::Unavailable;
    // Kept clear of the descriptor it is handed on as, so that handing it
    // on never has to move it onto itself.
    fd_ = fcntl(fd, F_DUPFD_CLOEXEC, kHandedOnDescriptor + 1);
    close(fd);
    if (fd_ < 0)
        return Result::Unavailable;
    if (lockWholeFile(fd_))
        return Result::Taken;
    const int error = errno;
    release();
    return error == EAGAIN || error == EACCES ? Result::Busy : Result::Unavailable;
}

InstallerLock::Result InstallerLock::adoptOrAcquire()
{
    const int handed = kHandedOnDescriptor;
    if (fcntl(handed, F_GETFD) != -1 && sameFile(handed, GetLockPath()) && lockWholeFile(handed)) {
        release();
        fd_ = fcntl(handed, F_DUPFD_CLOEXEC, kHandedOnDescriptor + 1);
        close(handed);
        if (fd_ >= 0)
            return Result::Taken;
    }
    return acquire();
}

void InstallerLock::release()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}
