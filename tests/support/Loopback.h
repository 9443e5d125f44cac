#pragma once

// Loopback TCP helpers for tests that start servers or need one that fails.

#include <chrono>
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

} // namespace quorvel::test
