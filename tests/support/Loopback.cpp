#include "Loopback.h"

#include "TestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <memory>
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

// Throws when a step fails, closing the socket first so that the failed attempt keeps no
// descriptor.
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

// The kernel completes a connection to a listening socket before accept() is called, so true means
// that the port is listening, not that a server has answered.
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

// port_ is declared before fd_, so it already holds the chosen port when listenOnLoopback() uses
// it.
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
    // A waiting connection makes the listening socket readable; a timeout gives 0 and an error -1,
    // and both return false.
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
    // The destructor doesn't run for a constructor that throws, so the listening socket is closed
    // here.
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) {
        ::close(fd_);
        throw std::runtime_error("cannot make the stop pipe");
    }
    thread_ = std::thread(&FixedReplyServer::serve, this);
}

FixedReplyServer::~FixedReplyServer()
{
    ::close(stopPipe_[1]);
    // Joined before the descriptors below are closed, since serve() uses them until it returns.
    thread_.join();
    ::close(stopPipe_[0]);
    ::close(fd_);
}

void FixedReplyServer::serve()
{
    for (;;) {
        pollfd waiting[2] = {{fd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        // Nothing is ever written to the pipe: closing its write end is enough to set revents
        // here.
        if (::poll(waiting, 2, -1) < 0 || waiting[1].revents != 0)
            return;
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // The request ends with its blank line; what it asks for doesn't matter.
        std::string request;
        char buffer[4096];
        // Searching all bytes so far also finds a blank line split between two reads. A client
        // that stops sending early ends the wait, and the reply is still tried.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            request.append(buffer, size_t(got));
        }
        // send() may take only part of the reply, so sent moves on by what it took. MSG_NOSIGNAL
        // makes a client that left an error instead of a SIGPIPE, which would end the test
        // process.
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

// One client and its way to the server. server is -1 while the link is held; client is -1 once the
// link is over and waits to be erased. Erasing a link closes whatever it still has open.
struct TcpForwarder::Link {
    int client = -1;
    int server = -1;
    std::chrono::steady_clock::time_point carryAt;

    ~Link()
    {
        if (client >= 0)
            ::close(client);
        if (server >= 0)
            ::close(server);
    }
};

TcpForwarder::TcpForwarder(int serverPort, std::chrono::milliseconds hold)
    : serverPort_(serverPort)
    , port_(freeTcpPort())
    , fd_(listenOnLoopback(port_))
    , holdMs_(hold.count())
{
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) {
        ::close(fd_);
        throw std::runtime_error("cannot make the stop pipe");
    }
    thread_ = std::thread(&TcpForwarder::serve, this);
}

TcpForwarder::~TcpForwarder()
{
    ::close(stopPipe_[1]);
    thread_.join();
    ::close(stopPipe_[0]);
    ::close(fd_);
}

void TcpForwarder::narrowNewConnections()
{
    // Accepted connections inherit both from the listening socket.
    const int segment = 1024;
    const int window = 4096;
    if (::setsockopt(fd_, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment) != 0
        || ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &window, sizeof window) != 0)
        throw std::runtime_error("cannot narrow the forwarder's connections");
}

namespace {

// Passes what from has to to; false when either side is done.
bool pass(int from, int to, std::atomic<uint64_t>* counted)
{
    char buffer[16384];
    const ssize_t got = ::recv(from, buffer, sizeof buffer, MSG_DONTWAIT);
    // 0 means that the sender has closed. A read that would merely block leaves got at -1, which
    // skips the loop and the count below and keeps the link open.
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
        return false;
    for (ssize_t sent = 0; sent < got;) {
        const ssize_t put = ::send(to, buffer + sent, size_t(got - sent), MSG_NOSIGNAL);
        if (put <= 0)
            return false;
        sent += put;
    }
    if (counted && got > 0)
        *counted += uint64_t(got);
    return true;
}

} // namespace

// Each round drops cut links, carries held ones whose time has come, waits for events, takes at
// most one new client and then moves data. Only this thread touches the links, so they need no
// lock.
void TcpForwarder::serve()
{
    std::vector<std::unique_ptr<Link>> links;
    for (;;) {
        if (cut_.exchange(false))
            links.clear();
        const auto now = std::chrono::steady_clock::now();
        // Held connections whose time has come are carried through, unless
        // their client has left meanwhile.
        for (auto& link : links) {
            if (link->server >= 0 || now < link->carryAt)
                continue;
            // Asks only whether the client has left, without reading: what it has sent stays in
            // its socket and is passed on once the link is carried.
            pollfd peer{link->client, POLLRDHUP, 0};
            if (::poll(&peer, 1, 0) > 0 && (peer.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
                ::close(link->client);
                link->client = -1;
                continue;
            }
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_in address = loopbackAddress(serverPort_);
            if (server >= 0 && ::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
                link->server = server;
            } else {
                if (server >= 0)
                    ::close(server);
                ::close(link->client);
                link->client = -1;
            }
        }
        links.erase(std::remove_if(links.begin(), links.end(), [](const auto& link) { return link->client < 0; }),
                    links.end());
        held_ = int(std::count_if(links.begin(), links.end(), [](const auto& link) { return link->server < 0; }));

        std::vector<pollfd> waiting = {{fd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        // Read once per round, because the loop that fills the list and the one that walks it must
        // skip the same links or index would point at another link's sockets.
        const bool stalled = stalled_;
        for (const auto& link : links) {
            if (link->server < 0 || stalled)
                continue;
            waiting.push_back({link->client, POLLIN, 0});
            waiting.push_back({link->server, POLLIN, 0});
        }
        // The 20 ms limit matters because a cut, a stall or an expired hold doesn't wake poll();
        // the next round notices it.
        if (::poll(waiting.data(), waiting.size(), 20) < 0 && errno != EINTR)
            return;
        if (waiting[1].revents != 0)
            return;
        if (waiting[0].revents & POLLIN) {
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                ++accepted_;
                // fetch_sub() returns the value before the subtraction: after refuseNext(2) it
                // gives 2, 1, 0, so two clients are refused and the third is kept. While refuse_
                // is set, the count isn't used up.
                if (refuse_ || refuseNext_.fetch_sub(1) > 0) {
                    ::close(client);
                } else {
                    auto link = std::make_unique<Link>();
                    link->client = client;
                    link->carryAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(holdMs_.load());
                    links.push_back(std::move(link));
                }
            }
        }
        // Entries 0 and 1 are the listening socket and the stop pipe. A link added just above has
        // no entry in waiting, but its server is still -1, so the walk skips it.
        size_t index = 2;
        for (auto& link : links) {
            if (link->server < 0 || stalled)
                continue;
            const pollfd& client = waiting[index++];
            const pollfd& server = waiting[index++];
            bool open = true;
            if (client.revents != 0)
                open = pass(link->client, link->server, &bytesToServer_);
            if (open && server.revents != 0)
                open = pass(link->server, link->client, nullptr);
            // Only marked here, as erasing would disturb the loop; the next round erases the link,
            // which closes its server socket.
            if (!open) {
                ::close(link->client);
                link->client = -1;
            }
        }
    }
}

} // namespace quorvel::test
