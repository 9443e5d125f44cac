#include "SmallDisk.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/mount.h>
#include <unistd.h>

namespace quorvel::test {

namespace {

constexpr const char* kFiller = "/.filler";

} // namespace

SmallDisk::SmallDisk(std::string folder, const std::string& size)
    : folder_(std::move(folder))
    , size_("size=" + size)
{
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size_.c_str()) != 0) {
        whyNot_ = "cannot mount a tmpfs on " + folder_ + " (" + std::strerror(errno)
            + "): a full disk needs root to set up";
        return;
    }
    mounted_ = true;
}

SmallDisk::~SmallDisk()
{
    // Lazily, so that a process of the test still holding a file inside
    // can't keep it mounted.
    if (mounted_)
        ::umount2(folder_.c_str(), MNT_DETACH);
}

bool SmallDisk::fill()
{
    const int fd = ::open((folder_ + kFiller).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    static const char block[1 << 16] = {};
    // Big blocks first, then ever smaller ones, so the last page is full too.
    for (size_t size = sizeof block; size > 0; size /= 2) {
        while (::write(fd, block, size) == ssize_t(size)) {
        }
    }
    const bool full = ::write(fd, block, 1) < 0 && errno == ENOSPC;
    ::close(fd);
    return full;
}

void SmallDisk::makeRoom()
{
    ::unlink((folder_ + kFiller).c_str());
}

bool SmallDisk::setReadOnly(bool readOnly)
{
    return mounted_
        && ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0),
                   size_.c_str())
        == 0;
}

} // namespace quorvel::test
