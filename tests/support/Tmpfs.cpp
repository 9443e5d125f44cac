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
{
    std::error_code error;
    fs::create_directories(folder_, error);
    // What the folder holds goes aside and comes back onto the tmpfs.
    const fs::path aside = fs::path(folder_).parent_path() / (fs::path(folder_).filename().string() + ".before-tmpfs");
    fs::remove_all(aside, error);
    fs::rename(folder_, aside, error);
    fs::create_directories(folder_, error);
    const std::string data = "size=" + std::to_string(options.sizeBytes) + ",mode=0755";
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", options.noexec ? MS_NOEXEC : 0, data.c_str()) != 0) {
        reason_ = "cannot mount a tmpfs on " + folder_ + ": " + std::strerror(errno);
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
    if (mounted_)
        ::umount2(folder_.c_str(), MNT_DETACH);
}

void Tmpfs::fill() const
{
    const std::string filler = folder_ + "/.filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const std::string block(64 * 1024, 'x');
    for (size_t size = block.size(); size > 0;) {
        if (::write(fd, block.data(), size) < 0)
            size /= 2;
    }
    ::close(fd);
}

} // namespace quorvel::test
