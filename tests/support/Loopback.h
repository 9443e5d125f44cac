#pragma once

// Loopback TCP helpers for tests that start servers or need one that fails.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::test {

// Whether something accepts TCP connections on 127.0.0.1:port.
bool loopbackAccepts(int port);

// A port on 127.0.0.1 that accepts connections and never answers: what a
// hung server looks like to a client.
class SilentTcpServer {
public:
    SilentTcpServer(); // throws when it can't listen
    ~SilentTcpServer();
    SilentTcpServer(const SilentTcpServer&) = delete;
    SilentTcpServer& operator=(const SilentTcpServer&) = delete;

    int port() const { return port_; }
    // Waits for a client to connect, then holds its connection open without
    // a word: the client is then surely waiting for an answer.
    bool waitForClient(std::chrono::milliseconds timeout);

private:
    int port_ = 0;
    int fd_ = -1;
    std::vector<int> held_;
};

// A port on 127.0.0.1 that reads each request and answers it with the same
// bytes, then closes the connection: a reply cut short, one without a
// length, anything an HTTP server should never send.
class FixedReplyServer {
public:
    explicit FixedReplyServer(std::string reply); // throws when it can't listen
    ~FixedReplyServer();
    FixedReplyServer(const FixedReplyServer&) = delete;
    FixedReplyServer& operator=(const FixedReplyServer&) = delete;

    int port() const { return port_; }

private:
    void serve();

    std::string reply_;
    int port_ = 0;
    int fd_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::thread thread_;
};

// A TCP forwarder on 127.0.0.1 in front of a server on another loopback
// port: a slow ingest, or one that turns clients away. Each new connection
// is held (not read, not answered) for the hold time before it is carried
// through; a client that gave up while held reaches nothing. Counts the bytes
// it carried to the server.
class TcpForwarder {
public:
    TcpForwarder(int serverPort, std::chrono::milliseconds hold); // throws when it can't listen
    ~TcpForwarder();
    TcpForwarder(const TcpForwarder&) = delete;
    TcpForwarder& operator=(const TcpForwarder&) = delete;

    int port() const { return port_; }
    // Applies to connections that arrive from now on.
    void setHold(std::chrono::milliseconds hold) { holdMs_ = hold.count(); }
    // New connections are accepted and closed at once, unread: all of them,
    // or the next count.
    void refuseNew(bool refuse) { refuse_ = refuse; }
    void refuseNext(int count) { refuseNext_ = count; }
    // Closes every connection it holds or carries, as a network that drops.
    void cutAll() { cut_ = true; }
    // While stalled, carried connections are left unread both ways, as a
    // network that stops moving data: the client's writes back up and wait.
    void stall(bool stalled) { stalled_ = stalled; }
    // Connections that arrive from now on get a small segment size and
    // receive window, so that a stalled client backs up after kilobytes
    // (its send buffer follows the segment size) instead of megabytes.
    void narrowNewConnections();

    uint64_t bytesToServer() const { return bytesToServer_; }
    int connectionsAccepted() const { return accepted_; }
    // Connections held right now, not yet carried through.
    int connectionsHeld() const { return held_; }

private:
    struct Link;
    void serve();

    int serverPort_;
    int port_ = 0;
    int fd_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::atomic<long long> holdMs_;
    std::atomic<bool> refuse_{false};
    std::atomic<int> refuseNext_{0};
    std::atomic<bool> cut_{false};
    std::atomic<bool> stalled_{false};
    std::atomic<uint64_t> bytesToServer_{0};
    std::atomic<int> accepted_{0};
    std::atomic<int> held_{0};
    std::thread thread_;
};

} // namespace quorvel::test
