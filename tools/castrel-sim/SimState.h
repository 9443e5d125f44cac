#pragma once

// What castrel-sim's three servers share: the scenario (read once, never
// changed), the reply variants switched in through the control endpoint and
// whether heartbeats are answered.

#include "scenario.pb.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace castrel_sim {

class SimState {
public:
    SimState(Scenario scenario, std::string rtmpBase);

    const Scenario& scenario() const { return scenario_; }
    const std::string& rtmpBase() const { return rtmpBase_; }

    const Account* findAccount(int type, const std::string& username) const;
    const Account* findByToken(const std::string& uuid, const std::string& accessToken) const;
    const Account* findByUuid(const std::string& uuid) const;
    bool roomBanned(int roomId) const;

    // The variant in force for a call, if any.
    std::optional<Variant> variant(const std::string& call);
    void setVariant(const Variant& variant);
    // A variant of the scenario by name; "default" (or "") goes back to
    // the scenario's own answers. False for an unknown name.
    bool selectVariant(const std::string& call, const std::string& name);

    bool answerHeartbeats();
    void setAnswerHeartbeats(bool answer);

    // Waits, but no longer than until the simulator shuts down.
    void delay(std::chrono::milliseconds time);
    void shutDown();

private:
    const Scenario scenario_;
    const std::string rtmpBase_;

    // Guards the three below; the HTTP servers' threads, the chat server's
    // io thread and the control endpoint all come here.
    std::mutex mutex_;
    std::condition_variable shutdownSignal_;
    std::map<std::string, Variant> variants_;
    bool answerHeartbeats_ = true;
    bool shuttingDown_ = false;
};

} // namespace castrel_sim
