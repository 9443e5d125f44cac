#pragma once

// nginx with its RTMP module on a free loopback port, for one test. Every
// stream published to it is recorded to an .flv file, so a test can ffprobe
// what really arrived. The config, pid, logs and recordings live in the
// server's own temporary folder; no system service is touched.
//
// nginx names a recording by its stream and the second the publish began:
// a publish of the same stream within the same second as the last one
// rewrites that one's file. Publishes are therefore counted from the
// server's log, never from its files.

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

    // Recording files so far, by name: stream, then the second it began.
    std::vector<std::string> recordings() const;
    // Publishes the server has taken so far, each recorded on arrival.
    size_t publishes() const;
    // Until `count` publishes have arrived and there is a recording to
    // probe (a publish's file may be an earlier one's, rewritten).
    bool waitForPublishes(size_t count, std::chrono::milliseconds timeout) const;
    std::string errorLog() const;

private:
    TempDir dir_{"quorvel-rtmp"};
    int port_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

} // namespace quorvel::test
