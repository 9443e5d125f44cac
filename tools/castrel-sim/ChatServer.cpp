/*
 * Simulates a chat server on the loopback address, with one I/O thread doing all the socket work.
 * Each accepted connection becomes a Session that alternates between reading a length header and a
 * body; the parsed request goes through handle() and answer(), and replies leave through a
 * per-session write queue. Scenario variants from SimState can delay, replace or blank the normal
 * answers. Sessions, counters and garbage settings carry no lock because they are touched on that
 * thread alone, so broadcast(), status() and the other outside calls post their work there and
 * wait. Those calls need the server to be running, between start() and stop().
 */
#include "ChatServer.h"

#include "login.pb.h"

#include <SocketWire.h>

#include <QuorvelSettings.h>

#include <array>
#include <deque>
#include <future>
#include <random>

namespace castrel_sim {
namespace {

using asio::ip::tcp;

std::string resultPayload(int result)
{
    socket_protos::ResultReply reply;
    reply.set_result(result);
    return reply.SerializeAsString();
}

} // namespace

// State of one connection. Pending handlers hold it by shared_ptr, so it outlives its removal from
// sessions_ until the last of them has run.
struct ChatServer::Session {
    explicit Session(tcp::socket socket)
        : socket(std::move(socket))
    {
    }

    tcp::socket socket;
    std::array<unsigned char, 4> header{};
    std::string body;
    // The front element is the one being written, so a non-empty queue means a write is in flight.
    // A deque keeps the front string in place while more are pushed behind it, which the pending
    // write's buffer relies on.
    std::deque<std::string> writes;
    bool open = true;
    // Checked only once the queue runs empty, so everything queued still goes out before the
    // hang-up.
    bool closeWhenWritten = false;
    bool loggedIn = false;
    bool tcpStarted = false;
    std::string room;
};

// The acceptor binds and listens here, so clients can connect before start() and wait in the
// backlog. The port is read back from the socket because passing 0 lets the system pick a free
// one.
ChatServer::ChatServer(SimState& state, unsigned short port)
    : state_(state)
    , acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), port))
    , port_(acceptor_.local_endpoint().port())
{
}

ChatServer::~ChatServer()
{
    stop();
}

void ChatServer::start()
{
    // Queued before the thread starts: run() returns at once when it has no work, and the thread
    // would end.
    accept();
    thread_ = std::thread([this] { io_.run(); });
}

void ChatServer::stop()
{
    // Handlers still pending are not run. The joinable check lets the destructor call this again
    // after an explicit stop().
    io_.stop();
    if (thread_.joinable())
        thread_.join();
}

// Runs work on the I/O thread and blocks until it has finished, which is why the lambdas can
// capture the caller's locals by reference. Calling it from the I/O thread itself would deadlock,
// as the thread would wait for a handler only it can run.
template <typename Result, typename Work>
Result ChatServer::onIoThread(Work work)
{
    std::promise<Result> done;
    asio::post(io_, [&] {
        if constexpr (std::is_void_v<Result>) {
            work();
            done.set_value();
        } else {
            done.set_value(work());
        }
    });
    return done.get_future().get();
}

void ChatServer::accept()
{
    acceptor_.async_accept([this](const asio::error_code& error, tcp::socket socket) {
        if (!error) {
            asio::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            auto session = std::make_shared<Session>(std::move(socket));
            sessions_.insert(session);
            readHeader(session);
            // With sticky garbage set, a new client gets it right after connecting, before it has
            // sent anything.
            if (stickyCount_ > 0)
                garbage(session, stickyGarbage_, stickyCount_);
        }
        accept();
    });
}

void ChatServer::readHeader(const std::shared_ptr<Session>& session)
{
    asio::async_read(session->socket, asio::buffer(session->header),
                     [this, session](const asio::error_code& error, size_t) {
                         const size_t size = socket_wire::announcedLength(session->header.data());
                         // The limit is checked before the body is resized, so a bogus header
                         // can't force a huge allocation. A length equal to the limit is still
                         // accepted.
                         if (error || size > socket_wire::kMaxFrameBytes) {
                             close(session);
                             return;
                         }
                         session->body.resize(size);
                         readBody(session);
                     });
}

void ChatServer::readBody(const std::shared_ptr<Session>& session)
{
    asio::async_read(session->socket, asio::buffer(session->body),
                     [this, session](const asio::error_code& error, size_t) {
                         socket_protos::Frame frame;
                         if (error || !frame.ParseFromString(session->body) ||
                             !handle(session, frame)) {
                             close(session);
                             return;
                         }
                         // The next read starts only after this frame is handled, so header and
                         // body are never shared by two reads.
                         readHeader(session);
                     });
}

// Returns false for a frame that is not a known request, which makes readBody() close the
// connection. A delayed answer returns true at once, so reading goes on and later requests may be
// answered first.
bool ChatServer::handle(const std::shared_ptr<Session>& session, const socket_protos::Frame& frame)
{
    if (frame.kind() != socket_protos::FrameKind_Request ||
        frame.request() == socket_protos::RequestKind_Unknown ||
        !socket_protos::RequestKind_IsValid(frame.request()))
        return false;
    const std::optional<Variant> variant = [&]() -> std::optional<Variant> {
        switch (frame.request()) {
        case socket_protos::RequestKind_Login: return state_.variant("chatLogin");
        case socket_protos::RequestKind_StartTcpConnection: return state_.variant("startTcp");
        case socket_protos::RequestKind_EnterRoom: return state_.variant("enterRoom");
        default: return std::nullopt;
        }
    }();
    if (variant && variant->delay_ms() > 0) {
        // Answer later, as the variant would, by handling the request again
        // without the delay once the time is up.
        auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(variant->delay_ms()));
        // The captured copy of the variant is passed straight to answer(), so it isn't looked up a
        // second time. The handler also holds the timer, since destroying it would cancel the
        // wait.
        Variant undelayed = *variant;
        undelayed.set_delay_ms(0);
        timer->async_wait([this, session, frame, timer, undelayed](const asio::error_code& error) {
            if (!error && session->open)
                answer(session, frame, undelayed);
        });
        return true;
    }
    answer(session, frame, variant);
    return true;
}

void ChatServer::answer(const std::shared_ptr<Session>& session, const socket_protos::Frame& frame,
                        const std::optional<Variant>& variant)
{
    // An empty or canned reply returns before the switch, so session state stays as it was. After
    // a canned login body, for example, loggedIn is still false and a plain StartTcpConnection
    // gets result 1.
    if (variant && variant->no_message()) {
        reply(session, frame, nullptr);
        return;
    }
    if (variant && variant->has_body()) {
        reply(session, frame, &variant->body());
        return;
    }

    switch (frame.request()) {
    case socket_protos::RequestKind_Login: {
        const auto& login = frame.login();
        login_protos::GetTokenRsp token;
        // A guest flag with any other user name is looked up as an ordinary account.
        const bool guest = login.guest() && login.username() == "youke";
        const Account* account = guest ? nullptr : state_.findAccount(login.login_type(), login.username());
        if (guest && login.password() == quorvel::settings::text("chatGuestPassword")) {
            const std::string id = std::to_string(++guests_);
            token.set_result(0);
            token.set_uuid("guest-" + id);
            token.set_nick_name("游客" + id);
            token.set_token("guest-token-" + id);
            token.set_tick_token("guest-tick-" + id);
        } else if (account && account->password() == login.password() && account->banned_result() == 0) {
            token.set_result(0);
            token.set_uuid(account->uuid());
            token.set_nick_name(account->nick());
            token.set_token(account->token());
            token.set_tick_token(account->access_token());
        } else {
            // A banned account gets its own code whether or not the password matches; an unknown
            // user or a wrong password gets 3.
            token.set_result(account && account->banned_result() ? account->banned_result() : 3);
        }
        // Only the code is replaced. A variant result of 0 on a failed login therefore logs the
        // session in, but with no token or uuid in the reply.
        if (variant)
            token.set_result(variant->result());
        session->loggedIn = token.result() == 0 || token.result() == 4;
        const std::string payload = token.SerializeAsString();
        reply(session, frame, &payload);
        return;
    }
    case socket_protos::RequestKind_StartTcpConnection: {
        int result = session->loggedIn ? 0 : 1;
        if (variant)
            result = static_cast<int>(variant->result());
        session->tcpStarted = result == 0;
        const std::string payload = resultPayload(result);
        reply(session, frame, &payload);
        return;
    }
    case socket_protos::RequestKind_EnterRoom: {
        // An empty room list in the scenario means every room is accepted.
        bool known = state_.scenario().chat_rooms().empty();
        for (const std::string& room : state_.scenario().chat_rooms())
            known = known || room == frame.roomid();
        // The missing connection step wins over an unknown room: without tcpStarted the result is
        // 1 even for a room that isn't listed.
        int result = !session->tcpStarted ? 1 : known ? 0 : 5;
        if (variant)
            result = static_cast<int>(variant->result());
        // A refused entry leaves the session in the room it was in before.
        if (result == 0)
            session->room = frame.roomid();
        const std::string payload = resultPayload(result);
        reply(session, frame, &payload);
        return;
    }
    case socket_protos::RequestKind_HeartBeat:
    case socket_protos::RequestKind_RoomHeartBeat: {
        (frame.request() == socket_protos::RequestKind_HeartBeat ? heartBeats_ : roomHeartBeats_)++;
        // Heartbeats are counted above even when the scenario leaves them unanswered.
        if (state_.answerHeartbeats()) {
            const std::string payload = resultPayload(0);
            reply(session, frame, &payload);
        }
        return;
    }
    // Logout gets no reply and the connection stays open, so the client can log in again on it.
    case socket_protos::RequestKind_Logout:
        session->loggedIn = false;
        session->tcpStarted = false;
        session->room.clear();
        return;
    default:
        break;
    }
}

// Echoes the request kind and sequence number so the reply can be matched to its request. A null
// payload leaves the field unset.
void ChatServer::reply(const std::shared_ptr<Session>& session, const socket_protos::Frame& request,
                       const std::string* payload)
{
    socket_protos::Frame frame;
    frame.set_kind(socket_protos::FrameKind_Reply);
    frame.set_request(request.request());
    frame.set_seq(request.seq());
    if (payload)
        frame.set_payload(*payload);
    send(session, socket_wire::framed(frame));
}

void ChatServer::send(const std::shared_ptr<Session>& session, std::string bytes)
{
    if (!session->open)
        return;
    session->writes.push_back(std::move(bytes));
    // A size of 1 means the queue was empty and no write is running. Otherwise the running write's
    // handler picks this entry up, which keeps frames from interleaving on the socket.
    if (session->writes.size() == 1)
        writeFront(session);
}

void ChatServer::writeFront(const std::shared_ptr<Session>& session)
{
    asio::async_write(session->socket, asio::buffer(session->writes.front()),
                      [this, session](const asio::error_code& error, size_t) {
                          if (!session->open)
                              return; // closed meanwhile; its queue is gone
                          if (error) {
                              close(session);
                              return;
                          }
                          session->writes.pop_front();
                          if (!session->writes.empty())
                              writeFront(session);
                          else if (session->closeWhenWritten)
                              close(session);
                      });
}

// Can be called twice for one session, for instance by a failed read and a failed write: the
// second erase finds nothing.
void ChatServer::close(const std::shared_ptr<Session>& session)
{
    session->open = false;
    session->writes.clear();
    asio::error_code ignored;
    session->socket.close(ignored);
    sessions_.erase(session);
}

void ChatServer::garbage(const std::shared_ptr<Session>& session, const std::string& kind, int count)
{
    static std::mt19937 random(std::random_device{}());
    for (int i = 0; i < count; ++i) {
        if (kind == "oversize") {
            // One byte over the limit this server applies to its own input, and no body follows.
            send(session, socket_wire::lengthPrefix(socket_wire::kMaxFrameBytes + 1));
        } else if (kind == "malformed") {
            // Every byte has its continuation bit set and the run is longer than a protobuf varint
            // may be, so the length is right but parsing fails.
            const std::string body = "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff";
            send(session, socket_wire::lengthPrefix(static_cast<uint32_t>(body.size())) + body);
        } else if (kind == "badkind") {
            socket_protos::Frame frame;
            frame.set_seq(1);
            // The frame parses, but its kind is left unset.
            send(session, socket_wire::framed(frame));
        } else { // random bytes, of any length up to 4 KiB
            std::string bytes(1 + random() % 4096, '\0');
            for (char& c : bytes)
                c = static_cast<char>(random());
            send(session, std::move(bytes));
            // Random bytes may read as the start of a long frame: hang up
            // so the client isn't left waiting for the rest.
            session->closeWhenWritten = true;
        }
    }
}

// Returns how many sessions the frame was queued for, not how many received it. An empty room name
// reaches every session, including those in no room.
int ChatServer::broadcast(const std::string& room,
                          const std::vector<socket_protos::BroadcastItem>& items)
{
    socket_protos::Frame frame;
    frame.set_kind(socket_protos::FrameKind_Broadcast);
    frame.set_topic("room");
    for (const auto& item : items)
        *frame.add_items() = item;
    const std::string bytes = socket_wire::framed(frame);
    return onIoThread<int>([&] {
        int reached = 0;
        for (const auto& session : sessions_) {
            if (room.empty() || session->room == room) {
                send(session, bytes);
                ++reached;
            }
        }
        return reached;
    });
}

void ChatServer::dropAll()
{
    onIoThread<void>([this] {
        // Iterates over a copy because close() erases from sessions_, which would invalidate the
        // loop's iterator.
        const auto sessions = sessions_;
        for (const auto& session : sessions)
            close(session);
    });
}

void ChatServer::sendGarbage(const std::string& kind, int count, bool sticky)
{
    onIoThread<void>([&] {
        stickyGarbage_ = kind;
        // A non-sticky call also switches off garbage set up earlier for new connections.
        stickyCount_ = sticky ? count : 0;
        const auto sessions = sessions_;
        for (const auto& session : sessions)
            garbage(session, kind, count);
    });
}

ChatStatus ChatServer::status()
{
    return onIoThread<ChatStatus>([this] {
        ChatStatus status;
        for (const auto& session : sessions_) {
            ++status.sessions;
            status.loggedIn += session->loggedIn ? 1 : 0;
            // Sessions that have not entered a room count in the total but in no room.
            if (!session->room.empty())
                ++status.rooms[session->room];
        }
        status.heartBeats = heartBeats_;
        status.roomHeartBeats = roomHeartBeats_;
        return status;
    });
}

} // namespace castrel_sim
