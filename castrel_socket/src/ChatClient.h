#pragma once

// The process's one chat-server connection: an asio io thread, framing,
// requests with sequence numbers, broadcasts by topic and the two heartbeats.
// Private to the library; the public classes forward here.

#include "ChatServices.h"
#include "SocketClient.h"
#include "SocketWire.h"
#include "socket_wire.pb.h"

#include <functional>
#include <memory>
#include <string>

namespace castrel::detail {

using ReplyHandler = std::function<void(const socket_protos::Frame& reply)>;

class ChatClient {
public:
    static ChatClient& instance();

    bool connect(const std::string& address, int port, ConnectedCallback onConnected);
    bool isConnected();
    void close();
    void setCloseCallback(SocketCloseCallback callback);

    // Sends a request; its reply reaches onReply on the io thread, unless
    // the connection closes first. Without a connection nothing is sent.
    void request(socket_protos::Frame frame, ReplyHandler onReply);
    // Sends a request that gets no reply.
    void send(socket_protos::Frame frame);

    void setBroadcastCallback(const std::string& topic, BroadcastCallback callback);

    void startHeartBeat(const std::string& uuid);
    void stopHeartBeat();
    void startRoomHeartBeat(const std::string& uuid, const std::string& roomId,
                            RoomHeartBeatCallback onTimeout);
    void stopRoomHeartBeat();

private:
    ChatClient();
    class Impl;
    Impl* impl_; // lives as long as the process, like its io thread
};

} // namespace castrel::detail
