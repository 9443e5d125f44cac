#pragma once

// nginx with its RTMP module on a free loopback port, for one test. Every
// stream published to it is recorded to an .flv file of its own, so a test
// can ffprobe what really arrived. The config, pid, logs and recordings live
// in the server's own temporary folder; no system service is touched.

#include "TestSupport.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::test {

class RtmpServer {
public:
    enum Publishing { TakesPublishes, RefusesPublishes };
    // Starts the server; throws when it doesn't come up. One that refuses
    // publishes closes each connection that asks to publish.
    explicit RtmpServer(Publishing publishing = TakesPublishes);
    ~RtmpServer();
    RtmpServer(const RtmpServer&) = delete;
    RtmpServer& operator=(const RtmpServer&) = delete;

    int port() const { return port_; }
    // "rtmp://127.0.0.1:<port>/live": the application that records.
    std::string url() const;

    void start();
    void stop();
    bool running() const { return process_ != nullptr; }

    // Recordings so far, oldest first (one per publish).
    std::vector<std::string> recordings() const;
    bool waitForRecordings(size_t count, std::chrono::milliseconds timeout) const;
    std::string errorLog() const;

private:
    TempDir dir_{"quorvel-rtmp"};
    int port_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

} // namespace quorvel::test
