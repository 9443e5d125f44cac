#pragma once

// A private PulseAudio server for the test: a null sink (whose monitor is the
// desktop sound) and a null source (a silent microphone), reached through a
// native-protocol socket in a folder of the test's own. PULSE_SERVER and
// PULSE_RUNTIME_PATH point at it while the object lives.

#include "TestSupport.h"

#include <memory>
#include <optional>
#include <string>

namespace quorvel::test {

class PulseServer {
public:
    static constexpr const char* kSinkName = "quorvel_null_sink";
    static constexpr const char* kSourceName = "quorvel_null_source";

    PulseServer();
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    bool ready() const { return ready_; }
    const std::string& serverAddress() const { return address_; } // "unix:<socket>"

    // Plays a generated sine tone into the null sink (runs until stopped or done).
    std::unique_ptr<ChildProcess> playTone(double seconds, int frequency = 440) const;

private:
    TempDir dir_;
    std::string address_;
    std::unique_ptr<ChildProcess> server_;
    bool ready_ = false;
    std::optional<std::string> oldServer_, oldRuntime_;
};

} // namespace quorvel::test
