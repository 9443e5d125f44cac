#pragma once

// What both chat benches share: a private home, castrel-sim, and a client
// that records losses and connections.

#include <CastrelSim.h>
#include <CastrelSocket.h>
#include <TestSupport.h>

#include <atomic>
#include <string>

struct ChatBench {
    ChatBench();
    ~ChatBench();

    // Connects and waits for it; false on time-out.
    bool connect();
    // Guest login, TCP start and room entry; false on any failure.
    bool joinRoom(const std::string& room);
    // The process's resident memory in KiB.
    static long residentKiB();

    quorvel::test::TempHome home;
    quorvel::test::CastrelSim sim;
    std::atomic<int> connected{0};
    std::atomic<int> lost{0};
};
