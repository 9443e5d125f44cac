#pragma once

// Loopback TCP helpers for tests that start servers or need one that fails.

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

private:
    int port_ = 0;
    int fd_ = -1;
};

} // namespace quorvel::test
