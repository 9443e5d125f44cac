#include "Loopback.h"

#include "TestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <stdexcept>

namespace quorvel::test {
namespace {

sockaddr_in loopbackAddress(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int listenOnLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopbackAddress(port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::listen(fd, 16) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    return fd;
}

} // namespace

bool loopbackAccepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const sockaddr_in address = loopbackAddress(port);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

SilentTcpServer::SilentTcpServer()
    : port_(freeTcpPort())
    // Connections wait in the backlog, never accepted and never answered.
    , fd_(listenOnLoopback(port_))
{
}

SilentTcpServer::~SilentTcpServer()
{
    for (const int client : held_)
        ::close(client);
    ::close(fd_);
}

bool SilentTcpServer::waitForClient(std::chrono::milliseconds timeout)
{
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(timeout.count())) != 1)
        return false;
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
        return false;
    held_.push_back(client);
    return true;
}


FixedReplyServer::FixedReplyServer(std::string reply)
    : reply_(std::move(reply))
    , port_(freeTcpPort())
    , fd_(listenOnLoopback(port_))
{
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) {
        ::close(fd_);
        throw std::runtime_error("cannot make the stop pipe");
    }
    thread_ = std::thread(&FixedReplyServer::serve, this);
}

FixedReplyServer::~FixedReplyServer()
{
    ::close(stopPipe_[1]);
    thread_.join();
    ::close(stopPipe_[0]);
    ::close(fd_);
}

void FixedReplyServer::serve()
{
    for (;;) {
        pollfd waiting[2] = {{fd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(waiting, 2, -1) < 0 || waiting[1].revents != 0)
            return;
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // The request ends with its blank line; what it asks for doesn't matter.
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            request.append(buffer, size_t(got));
        }
        for (size_t sent = 0; sent < reply_.size();) {
            const ssize_t put = ::send(client, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL);
            if (put <= 0)
                break;
            sent += size_t(put);
        }
        ::shutdown(client, SHUT_RDWR);
        ::close(client);
    }
}

} // namespace quorvel::test
