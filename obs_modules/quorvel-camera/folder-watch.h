#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace quorvel::camera {

// The device folder watched for nodes that come, go, change or are let go
// of (inotify), so a camera is taken again as soon as it can be and the
// device list follows the devices, without polling them.
class FolderWatch {
public:
    explicit FolderWatch(const std::string& folder)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd_ >= 0)
            ::inotify_add_watch(fd_, folder.c_str(),
                                IN_CREATE | IN_ATTRIB | IN_MOVED_TO | IN_MOVED_FROM | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE |
                                    IN_DELETE);
    }
    ~FolderWatch()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    int fd() const { return fd_; }

    // Reads what is queued; true when it holds an event of the mask on a
    // video node.
    bool drain(uint32_t mask = 0)
    {
        bool video = false;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = fd_ >= 0 ? ::read(fd_, buffer, sizeof buffer) : -1;
            if (n <= 0)
                return video;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                video = video || (event->mask & IN_Q_OVERFLOW) ||
                        ((event->mask & mask) && event->len > 0 && std::strncmp(event->name, "video", 5) == 0);
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int fd_;
};

} // namespace quorvel::camera
