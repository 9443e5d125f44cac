/*
 * Runs one TCP connection to the chat server on a private io thread and lets callers on other
 * threads use it. Public calls change the shared state under a mutex, then post the socket work to
 * the io thread, which alone touches the socket, its buffers and the timers. Incoming bytes loop
 * through header, body and dispatch, which hands replies to the handler waiting under their
 * sequence number and broadcasts to their topic's callback. A generation number, raised by each
 * connect, close and loss, lets queued work and late answers recognise that their connection is no
 * longer current. Two heartbeats send requests through the same path and use the answers to detect
 * a dead peer.
 */
#include "ChatClient.h"

#include "ServerFrames.h"

#include <QuorvelSettings.h>

#include <asio.hpp>

#include <array>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace castrel::detail {
namespace {

using Clock = std::chrono::steady_clock;
using asio::ip::tcp;

std::chrono::milliseconds settingMs(const char* name)
{
    // A setting of 0 or below becomes 1 ms, so the heartbeat can't re-arm its timer with no delay
    // at all.
    return std::chrono::milliseconds(std::max<long long>(1, quorvel::settings::integer(name)));
}

// One TCP connection. Touched only on the io thread.
struct Connection {
    // Held by shared_ptr, and captured by each pending asio handler, so the socket and the buffers
    // being read or written outlive a closeSocket that happens meanwhile.
    Connection(asio::io_context& io, uint64_t generation)
        : socket(io)
        , connectTimer(io)
        , generation(generation)
    {
    }

    tcp::socket socket;
    asio::steady_timer connectTimer;
    // The value of generation_ when the connect was requested. Once the two differ, a caller has
    // closed or reconnected, even if the io thread hasn't closed this socket yet.
    const uint64_t generation;
    std::array<unsigned char, 4> header{};
    std::string body;
    // A deque because push_back leaves references to its elements valid: the front string is in
    // use by async_write while later frames are appended.
    std::deque<std::string> writes; // framed, the front one is being written
};

// Runs a caller's callback. One that throws must not stall the connection
// (its read loop goes on after the callback) nor end the io thread.
template <typename Callback, typename... Args>
void invokeCallback(const Callback& callback, Args&&... args)
{
    try {
        callback(std::forward<Args>(args)...);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Castrel_Socket: a chat callback failed: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "Castrel_Socket: a chat callback failed\n");
    }
}

} // namespace

// Methods called from outside take mutex_ for the shared fields and post the rest; those marked as
// io thread may use connection_ directly. The mutex isn't recursive, so nothing that locks it may
// be called while it is held.
class ChatClient::Impl {
public:
    // The work guard keeps io_.run() from returning while there is nothing to do, as before the
    // first connect. The thread starts in the body, when all members have been constructed.
    Impl()
        : work_(asio::make_work_guard(io_))
        , userTimer_(io_)
        , roomTimer_(io_)
    {
        // Never joined: a callback on the io thread may close or reconnect,
        // and the thread ends with the process.
        std::thread([this] { io_.run(); }).detach();
    }

    // True means only that the attempt was queued. Its outcome comes later on the io thread:
    // onConnected on success, the close callback on failure, or neither when another connect or a
    // close overtakes it.
    bool connect(const std::string& address, int port, ConnectedCallback onConnected)
    {
        asio::error_code error;
        // Parses a numeric address only; a host name is an error, since no lookup is made. The
        // check comes before the drop, so bad arguments leave the current connection untouched.
        const asio::ip::address ip = asio::ip::make_address(address, error);
        if (error || port <= 0 || port > 65535)
            return false;
        uint64_t generation;
        {
            std::lock_guard lock(mutex_);
            // Done on the caller's thread, so isConnected is false and old replies are void as
            // soon as connect returns, before the posted job has closed the old socket.
            generation = dropConnectionLocked();
        }
        const tcp::endpoint endpoint(ip, static_cast<unsigned short>(port));
        asio::post(io_, [this, generation, endpoint, onConnected = std::move(onConnected)] {
            closeSocket();
            auto connection = std::make_shared<Connection>(io_, generation);
            connection_ = connection;
            connection->connectTimer.expires_after(settingMs("chatConnectTimeoutMs"));
            // Bounds the connection attempt. A cancelled wait arrives with an error and does
            // nothing.
            connection->connectTimer.async_wait([this, connection](const asio::error_code& error) {
                if (!error && connection == connection_)
                    fail(connection);
            });
            connection->socket.async_connect(
                endpoint, [this, connection, onConnected](const asio::error_code& error) {
                    connection->connectTimer.cancel();
                    // An aborted attempt ends here: closeSocket has already cleared or replaced
                    // connection_, so the error isn't reported as a loss.
                    if (connection != connection_)
                        return;
                    if (error) {
                        fail(connection);
                        return;
                    }
                    {
                        std::lock_guard lock(mutex_);
                        // A close or connect on another thread may have raised the generation
                        // while its closeSocket is still queued. Without this check connected_
                        // would become true again after that call had cleared it.
                        if (connection->generation != generation_)
                            return;
                        // Set before onConnected runs, because request drops frames while this is
                        // false and the callback may want to send at once.
                        connected_ = true;
                    }
                    asio::error_code ignored;
                    connection->socket.set_option(tcp::no_delay(true), ignored);
                    readHeader(connection);
                    if (onConnected)
                        invokeCallback(onConnected);
                });
        });
        return true;
    }

    bool isConnected()
    {
        std::lock_guard lock(mutex_);
        return connected_;
    }

    void close()
    {
        {
            std::lock_guard lock(mutex_);
            dropConnectionLocked();
        }
        asio::post(io_, [this] { closeSocket(); });
    }

    void setCloseCallback(SocketCloseCallback callback)
    {
        std::lock_guard lock(mutex_);
        closeCallback_ = std::move(callback);
    }

    // Without a connection the frame is dropped silently and onReply is never called. The handler
    // is stored before the frame is queued, so even an immediate reply finds it.
    void request(socket_protos::Frame frame, ReplyHandler onReply)
    {
        uint64_t generation;
        {
            std::lock_guard lock(mutex_);
            if (!connected_)
                return;
            // Read under the same lock as connected_, which ties the frame to this connection: if
            // it is replaced before the posted write runs, the frame is discarded, not sent to the
            // new one.
            generation = generation_;
            const uint64_t seq = ++lastSeq_;
            frame.set_seq(seq);
            if (onReply)
                pending_[seq] = std::move(onReply);
        }
        frame.set_kind(socket_protos::FrameKind_Request);
        write(generation, socket_wire::framed(frame));
    }

    // With no handler nothing is stored in pending_, so a reply to this frame is ignored by
    // dispatch.
    void send(socket_protos::Frame frame) { request(std::move(frame), nullptr); }

    void setBroadcastCallback(const std::string& topic, BroadcastCallback callback)
    {
        std::lock_guard lock(mutex_);
        broadcastCallbacks_[topic] = std::move(callback);
    }

    void startHeartBeat(const std::string& uuid) { startBeat(user_, userTimer_, uuid, {}, {}); }
    void stopHeartBeat() { stopBeat(user_); }

    void startRoomHeartBeat(const std::string& uuid, const std::string& roomId,
                            RoomHeartBeatCallback onTimeout)
    {
        startBeat(room_, roomTimer_, uuid, roomId, std::move(onTimeout));
    }
    void stopRoomHeartBeat() { stopBeat(room_); }

private:
    struct Beat {
        uint64_t id = 0; // changes at every start and stop; 0 bits nothing
        bool running = false;
        std::string uuid;
        std::string roomId;        // room heartbeat only
        RoomHeartBeatCallback onTimeout; // room heartbeat only
        Clock::time_point lastAnswer;
    };

    // Starts a new connection generation: everything of the old one (its
    // pending replies, its heartbeats) is forgotten. Returns the new one.
    uint64_t dropConnectionLocked()
    {
        // The caller must hold mutex_. Clearing pending_ destroys the waiting handlers without
        // calling them.
        connected_ = false;
        pending_.clear();
        return ++generation_;
    }

    // io thread
    void closeSocket()
    {
        if (!connection_)
            return;
        asio::error_code ignored;
        connection_->connectTimer.cancel();
        connection_->socket.close(ignored);
        // Handlers of the aborted operations run later from the io loop, find that connection_ is
        // no longer theirs and return without reporting anything.
        connection_.reset();
    }

    // io thread: the connection is lost (refused, dropped, broken frame,
    // heartbeat unanswered). Reported once, and only for the current one.
    void fail(const std::shared_ptr<Connection>& connection)
    {
        if (connection != connection_)
            return;
        SocketCloseCallback callback;
        {
            std::lock_guard lock(mutex_);
            // The caller has already closed or reconnected, so this isn't a loss to report; the
            // closeSocket that call posted will clean up.
            if (connection->generation != generation_)
                return;
            dropConnectionLocked();
            // New ids end both heartbeats at their next tick. They don't resume with a new
            // connection; they have to be started again.
            ++user_.id;
            user_.running = false;
            ++room_.id;
            room_.running = false;
            // Copied under the lock and called after it is released, since the callback may call
            // connect or close, which lock mutex_ themselves.
            callback = closeCallback_;
        }
        closeSocket();
        if (callback)
            invokeCallback(callback, ConnectionLostCode);
    }

    void write(uint64_t generation, std::string bytes)
    {
        asio::post(io_, [this, generation, bytes = std::move(bytes)]() mutable {
            const auto connection = connection_;
            if (!connection || connection->generation != generation)
                return;
            connection->writes.push_back(std::move(bytes));
            // Only one async_write may run on the socket at a time, or the bytes of two frames
            // could mix. A size of 1 means nothing was being written; at 2 or more the running
            // write's handler goes on to the next frame.
            if (connection->writes.size() == 1)
                writeFront(connection);
        });
    }

    void writeFront(const std::shared_ptr<Connection>& connection)
    {
        asio::async_write(connection->socket, asio::buffer(connection->writes.front()),
                          [this, connection](const asio::error_code& error, size_t) {
                              if (connection != connection_)
                                  return;
                              if (error) {
                                  fail(connection);
                                  return;
                              }
                              // The finished frame stays at the front until now because asio was
                              // reading from its memory.
                              connection->writes.pop_front();
                              if (!connection->writes.empty())
                                  writeFront(connection);
                          });
    }

    void readHeader(const std::shared_ptr<Connection>& connection)
    {
        asio::async_read(connection->socket, asio::buffer(connection->header),
                         [this, connection](const asio::error_code& error, size_t) {
                             if (connection != connection_)
                                 return;
                             const size_t size = socket_wire::announcedLength(connection->header.data());
                             // Checked before the resize, so a peer's length prefix can't make the
                             // body buffer grow past kMaxFrameBytes.
                             if (error || size > socket_wire::kMaxFrameBytes) {
                                 fail(connection);
                                 return;
                             }
                             connection->body.resize(size);
                             readBody(connection);
                         });
    }

    void readBody(const std::shared_ptr<Connection>& connection)
    {
        asio::async_read(connection->socket, asio::buffer(connection->body),
                         [this, connection](const asio::error_code& error, size_t) {
                             if (connection != connection_)
                                 return;
                             std::optional<socket_protos::Frame> frame;
                             // Evaluated left to right: the body is parsed only after a complete
                             // read, and dispatched only if it parsed.
                             if (error || !(frame = readServerFrame(connection->body)) ||
                                 !dispatch(connection, *frame)) {
                                 fail(connection);
                                 return;
                             }
                             // The next read starts after the callback has returned, so frames are
                             // handled one by one in arrival order, and a slow callback delays
                             // those behind it.
                             if (connection == connection_)
                                 readHeader(connection);
                         });
    }

    // False for a frame the client can't have been sent.
    bool dispatch(const std::shared_ptr<Connection>& connection, const socket_protos::Frame& frame)
    {
        switch (frame.kind()) {
        case socket_protos::FrameKind_Reply: {
            ReplyHandler handler;
            {
                std::lock_guard lock(mutex_);
                if (connection->generation != generation_)
                    return true;
                const auto found = pending_.find(frame.seq());
                if (found == pending_.end())
                    return true; // a reply nobody waits for any more
                // Taken out of the map before the call, so each handler runs at most once; a
                // second reply with the same number finds nothing.
                handler = std::move(found->second);
                pending_.erase(found);
            }
            invokeCallback(handler, frame);
            return true;
        }
        case socket_protos::FrameKind_Broadcast: {
            BroadcastCallback callback;
            {
                std::lock_guard lock(mutex_);
                if (connection->generation != generation_)
                    return true;
                const auto found = broadcastCallbacks_.find(frame.topic());
                // Copied, not moved: the registration stays for later broadcasts, and another
                // thread may replace it while this copy runs.
                if (found != broadcastCallbacks_.end())
                    callback = found->second;
            }
            if (!callback)
                return true;
            BroadcastResponse response(frame.topic(), broadcastMessages(frame));
            invokeCallback(callback, response);
            return true;
        }
        default:
            // Makes readBody treat the connection as lost.
            return false;
        }
    }

    void startBeat(Beat& beat, asio::steady_timer& timer, const std::string& uuid,
                   const std::string& roomId, RoomHeartBeatCallback onTimeout)
    {
        uint64_t id;
        {
            std::lock_guard lock(mutex_);
            id = ++beat.id;
            beat.running = true;
            beat.uuid = uuid;
            beat.roomId = roomId;
            beat.onTimeout = std::move(onTimeout);
            // Counts the start as an answer, so the full time-out is available before the first
            // reply.
            beat.lastAnswer = Clock::now();
        }
        // The timers belong to the io thread, so even the first beat is posted there.
        asio::post(io_, [this, &beat, &timer, id] { beatTick(beat, timer, id); });
    }

    // Leaves the timer alone, as this may be any thread; the pending tick sees the new id and
    // ends. A time-out already past its locked check can still call back after this returns.
    void stopBeat(Beat& beat)
    {
        std::lock_guard lock(mutex_);
        ++beat.id;
        beat.running = false;
    }

    // io thread: one heartbeat, then the next tick. A beat whose id changed
    // (stopped, restarted) ends here.
    void beatTick(Beat& beat, asio::steady_timer& timer, uint64_t id)
    {
        const bool isUser = &beat == &user_;
        socket_protos::Frame frame;
        RoomHeartBeatCallback onTimeout;
        bool timedOut = false;
        {
            std::lock_guard lock(mutex_);
            if (beat.id != id || !beat.running)
                return;
            // Tested only at ticks, so a loss shows at the first tick at or after the limit. With
            // a 10 s interval, a 25 s time-out and no answers, beats go out at about 0, 10 and 20
            // s and the tick at 30 s times out.
            if (Clock::now() - beat.lastAnswer >= settingMs("heartbeatTimeoutMs")) {
                timedOut = true;
                beat.running = false;
                ++beat.id;
                onTimeout = beat.onTimeout;
            } else {
                frame.set_request(isUser ? socket_protos::RequestKind_HeartBeat
                                         : socket_protos::RequestKind_RoomHeartBeat);
                frame.set_uuid(beat.uuid);
                frame.set_roomid(beat.roomId);
            }
        }
        // Handled outside the lock, because both fail and the callback may lock mutex_.
        if (timedOut) {
            if (isUser) {
                if (const auto connection = connection_)
                    fail(connection);
            } else if (onTimeout) {
                invokeCallback(onTimeout, ConnectionLostCode);
            }
            return;
        }
        // The id check keeps an answer to an earlier run from refreshing a restarted beat. If
        // there is no connection, request sends nothing, lastAnswer stays as it is and the beat
        // runs into its time-out.
        request(std::move(frame), [this, &beat, id](const socket_protos::Frame&) {
            std::lock_guard lock(mutex_);
            if (beat.id == id)
                beat.lastAnswer = Clock::now();
        });
        // Setting a new expiry cancels a wait left over from an earlier run of the same beat, so
        // one chain of ticks remains per timer.
        timer.expires_after(settingMs("heartbeatIntervalMs"));
        timer.async_wait([this, &beat, &timer, id](const asio::error_code& error) {
            if (!error)
                beatTick(beat, timer, id);
        });
    }

    // Declared before the work guard and the timers, which are constructed from it.
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;

    // io thread only.
    std::shared_ptr<Connection> connection_;
    asio::steady_timer userTimer_;
    asio::steady_timer roomTimer_;

    // Shared between the io thread and callers on any thread; guarded by
    // mutex_, which is never held while a callback runs.
    std::mutex mutex_;
    uint64_t generation_ = 0; // the current connection's; replies of others are dropped
    bool connected_ = false;
    // Never reset, so numbers aren't reused across connections; the first request gets 1.
    uint64_t lastSeq_ = 0;
    // An entry leaves when its reply arrives or when the connection is dropped.
    std::map<uint64_t, ReplyHandler> pending_;
    std::map<std::string, BroadcastCallback> broadcastCallbacks_;
    SocketCloseCallback closeCallback_;
    Beat user_;
    Beat room_;
};

ChatClient::ChatClient()
    : impl_(new Impl)
{
}

// C++ initialises a function-local static once, even when several threads make the first call
// together, so they all share one client and one io thread.
ChatClient& ChatClient::instance()
{
    // Deliberately never destroyed: its io thread runs until the process ends.
    static ChatClient* client = new ChatClient;
    return *client;
}

bool ChatClient::connect(const std::string& address, int port, ConnectedCallback onConnected)
{
    return impl_->connect(address, port, std::move(onConnected));
}
bool ChatClient::isConnected() { return impl_->isConnected(); }
void ChatClient::close() { impl_->close(); }
void ChatClient::setCloseCallback(SocketCloseCallback callback)
{
    impl_->setCloseCallback(std::move(callback));
}
void ChatClient::request(socket_protos::Frame frame, ReplyHandler onReply)
{
    impl_->request(std::move(frame), std::move(onReply));
}
void ChatClient::send(socket_protos::Frame frame) { impl_->send(std::move(frame)); }
void ChatClient::setBroadcastCallback(const std::string& topic, BroadcastCallback callback)
{
    impl_->setBroadcastCallback(topic, std::move(callback));
}
void ChatClient::startHeartBeat(const std::string& uuid) { impl_->startHeartBeat(uuid); }
void ChatClient::stopHeartBeat() { impl_->stopHeartBeat(); }
void ChatClient::startRoomHeartBeat(const std::string& uuid, const std::string& roomId,
                                    RoomHeartBeatCallback onTimeout)
{
    impl_->startRoomHeartBeat(uuid, roomId, std::move(onTimeout));
}
void ChatClient::stopRoomHeartBeat() { impl_->stopRoomHeartBeat(); }

} // namespace castrel::detail
