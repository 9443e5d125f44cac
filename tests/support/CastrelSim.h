#pragma once

// castrel-sim for one test: started on free loopback ports (the simulator
// picks them and reports them), stopped with the object. The control calls
// drive the chat server and switch the platform's reply variants.

#include "TestSupport.h"

#include <map>
#include <memory>
#include <string>

namespace quorvel::test {

class CastrelSim {
public:
    // scenario: a scenario file; empty takes tools/castrel-sim/demo-scenario.json.
    explicit CastrelSim(std::string scenario = {},
                        std::string rtmpBase = "rtmp://127.0.0.1:1935/live");
    ~CastrelSim();
    CastrelSim(const CastrelSim&) = delete;
    CastrelSim& operator=(const CastrelSim&) = delete;

    int httpPort() const { return httpPort_; }
    int chatPort() const { return chatPort_; }
    int controlPort() const { return controlPort_; }
    std::string httpBase() const; // http://127.0.0.1:<http port>

    // The settings overrides (environment) that point the system at this
    // simulator: platform, avatar, OAuth pages and chat server. Applied by
    // useInThisProcess() until the object goes; children get them as env.
    std::map<std::string, std::string> settingsEnvironment() const;
    void useInThisProcess();

    // Control endpoint. Each returns false when the simulator refused.
    bool chat(const std::string& room, const std::string& nick, const std::string& text);
    bool freeGift(const std::string& room, const std::string& nick, int gift, int count,
                  const std::string& payloadRoom = {});
    bool paidGift(const std::string& room, const std::string& nick, const std::string& gift,
                  int count, int flag, const std::string& payloadRoom = {});
    bool broadcastKind(const std::string& room, int kind, const std::string& payloadHex = {});
    bool flood(const std::string& room, int count, int perSecond);
    bool dropConnections();
    bool answerHeartbeats(bool answer);
    bool garbage(const std::string& kind, int count, bool sticky = false);
    // A named variant of the scenario for a call ("default": none).
    bool selectVariant(const std::string& call, const std::string& name);
    // Any variant, written as the scenario writes one (JSON).
    bool setVariant(const std::string& json);
    // The call answers with status 200 and exactly these bytes (for a chat
    // call: this reply message), whatever they are.
    bool setBody(const std::string& call, const std::string& bytes);

    // From the status: chat sessions, sessions in a room, heartbeats seen.
    int sessions();
    int sessionsInRoom(const std::string& room);
    long long heartBeats();

    // Ends the simulator at once (SIGKILL), as a server that vanishes.
    void killNow();

    // The simulator's own output so far (for failure messages).
    std::string output() const;

private:
    bool post(const std::string& path, const std::map<std::string, std::string>& form,
              const std::string& json = {});
    std::string status();

    TempDir dir_;
    std::unique_ptr<ChildProcess> process_;
    int httpPort_ = 0;
    int chatPort_ = 0;
    int controlPort_ = 0;
    std::map<std::string, std::optional<std::string>> savedEnvironment_;
};

} // namespace quorvel::test
