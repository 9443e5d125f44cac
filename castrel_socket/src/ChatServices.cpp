/*
 * Forwards the public chat services to the process's one ChatClient, so connection, heartbeats,
 * broadcasts and room entry share a single connection and nothing is stored here. Room entry alone
 * builds a frame; the rest pass their arguments straight through.
 */
#include "ChatServices.h"

#include "ChatClient.h"
#include "ReplyHandlers.h"

using castrel::detail::ChatClient;


bool SocketClient::Connect(const std::string& address, int port, const ConnectedCallback& callback)
{
    return ChatClient::instance().connect(address, port, callback);
}

bool SocketClient::IsConnected()
{
    return ChatClient::instance().isConnected();
}

void SocketClient::Close()
{
    ChatClient::instance().close();
}

void SocketClient::SetSocketCloseCallBack(const SocketCloseCallback& callback)
{
    ChatClient::instance().setCloseCallback(callback);
}

// Doesn't wait for the answer: the frame goes out with a handler that reads the reply as a
// ResultReply, and that handler runs on the io thread, so the callback must not assume the
// caller's thread. Without a connection nothing is sent.
void RoomService::EnterRoom(const std::string& roomId, const BaseResponseCallback& callback)
{
    socket_protos::Frame frame;
    frame.set_request(socket_protos::RequestKind_EnterRoom);
    frame.set_roomid(roomId);
    ChatClient::instance().request(std::move(frame), castrel::detail::replyHandler<socket_protos::ResultReply>(callback));
}

void HeartBeatService::Start(const std::string& uuid)
{
    ChatClient::instance().startHeartBeat(uuid);
}

void HeartBeatService::Stop()
{
    ChatClient::instance().stopHeartBeat();
}

void RoomHeartBeatService::Start(const std::string& uuid, const std::string& roomId,
                                 const RoomHeartBeatCallback& callback)
{
    ChatClient::instance().startRoomHeartBeat(uuid, roomId, callback);
}

void RoomHeartBeatService::Stop()
{
    ChatClient::instance().stopRoomHeartBeat();
}

void BroadcastService::AddBroadcastCallback(const std::string& topic,
                                            const BroadcastCallback& callback)
{
    ChatClient::instance().setBroadcastCallback(topic, callback);
}
