#pragma once

// castrel-sim's chat server: guest and account login, the TCP connection's
// start, room entry, both heartbeats, and broadcasts pushed in through the
// control endpoint. One io thread serves every session.

#include "SimState.h"
#include "socket_wire.pb.h"

#include <asio.hpp>

#include <map>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace castrel_sim {

struct ChatStatus {
    int sessions = 0;
    int loggedIn = 0;
    std::map<std::string, int> rooms; // sessions per room entered
    long long heartBeats = 0;
    long long roomHeartBeats = 0;
};

class ChatServer {
public:
    ChatServer(SimState& state, unsigned short port);
    ~ChatServer();

    unsigned short port() const { return port_; }
    void start();
    void stop();

    // Control calls, from any thread; each waits until the io thread did it.
    // Sends the items as one broadcast of topic "room" to every session in
    // the room (every session when room is empty); returns how many got it.
    int broadcast(const std::string& room, const std::vector<socket_protos::BroadcastItem>& items);
    void dropAll();
    // Broken data of a kind ("oversize", "malformed", "badkind", "random")
    // to every session now, and with sticky also to every new session.
    void sendGarbage(const std::string& kind, int count, bool sticky);
    ChatStatus status();

    struct Session;

private:
    template <typename Result, typename Work>
    Result onIoThread(Work work);
    void accept();
    void readHeader(const std::shared_ptr<Session>& session);
    void readBody(const std::shared_ptr<Session>& session);
    bool handle(const std::shared_ptr<Session>& session, const socket_protos::Frame& frame);
    void answer(const std::shared_ptr<Session>& session, const socket_protos::Frame& frame,
                const std::optional<Variant>& variant);
    void reply(const std::shared_ptr<Session>& session, const socket_protos::Frame& request,
               const std::string* payload);
    void send(const std::shared_ptr<Session>& session, std::string bytes);
    void writeFront(const std::shared_ptr<Session>& session);
    void close(const std::shared_ptr<Session>& session);
    void garbage(const std::shared_ptr<Session>& session, const std::string& kind, int count);

    SimState& state_;
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    unsigned short port_ = 0;
    std::thread thread_;

    // io thread only.
    std::set<std::shared_ptr<Session>> sessions_;
    std::string stickyGarbage_;
    int stickyCount_ = 0;
    int guests_ = 0;
    long long heartBeats_ = 0;
    long long roomHeartBeats_ = 0;
};

} // namespace castrel_sim
