#include "Tmpfs.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/mount.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quorvel::test {

Tmpfs::Tmpfs(std::string folder, Options options)
    : folder_(std::move(folder))
    , data_("size=" + std::to_string(options.sizeBytes) + ",mode=0755")
    , flags_(MS_NOSUID | MS_NODEV | (options.noexec ? MS_NOEXEC : 0))
{
    std::error_code error;
    fs::create_directories(folder_, error);
    // What the folder holds goes aside and comes back onto the tmpfs.
    const fs::path aside = fs::path(folder_).parent_path() / (fs::path(folder_).filename().string() + ".before-tmpfs");
    fs::remove_all(aside, error);
    fs::rename(folder_, aside, error);
    fs::create_directories(folder_, error);
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", flags_, data_.c_str()) != 0) {
        reason_ = "cannot mount a tmpfs on " + folder_ + " (" + std::strerror(errno)
            + "): a full disk or a noexec folder needs root to set up";
        fs::remove_all(folder_, error);
        fs::rename(aside, folder_, error);
        return;
    }
    mounted_ = true;
    fs::copy(aside, folder_, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error)
        reason_ = "cannot copy " + aside.string() + " onto the tmpfs: " + error.message();
    fs::remove_all(aside, error);
}

Tmpfs::~Tmpfs()
{
    // Lazily, so that a process of the test still holding a file inside
    // can't keep it mounted.
    if (mounted_)
        ::umount2(folder_.c_str(), MNT_DETACH);
}

bool Tmpfs::fill() const
{
    const int fd = ::open((folder_ + "/.filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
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

bool Tmpfs::setReadOnly(bool readOnly) const
{
    return mounted_
        && ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT | flags_ | (readOnly ? MS_RDONLY : 0), data_.c_str())
        == 0;
}

} // namespace quorvel::test
