#pragma once

// The program's thin layer over the chat-server calls of the platform client
// library: connect, guest login, room entry, heartbeats, the room's broadcast
// receiver and logout. Every reply the library hands back is checked for its
// message type before any field is read.

#include "AccountInfo.h"

#include <ChatServices.h>
#include <SocketClient.h>

#include <google/protobuf/message.h>

#include <functional>
#include <mutex>
#include <string>

// What the chat calls report: 0 with an empty text on success, else a code
// and a text for the log.
using ResultCallback = std::function<void(const int& code, const std::string& message)>;
// One broadcast item: its business type and its payload (null when the
// library had none, or none that parsed). The payload is valid only during
// the call.
using BroadcastHandler = std::function<void(const broadcast_protos::BusinessType&, google::protobuf::Message*)>;

// The identity of the current chat login (a copy of the login record once the
// login reply filled it), and the login record the reply fills. The library's
// chat thread writes both from the login reply; the GUI thread reads the uuid
// to start the heartbeats and clears both at the teardown. Both are touched
// only under chatStateMutex.
extern std::mutex chatStateMutex;
extern AccountInfo chatSessionAccount;

namespace ChatSession {

// Resolves the chat server's host off the calling thread and connects to it;
// connected runs on the library's thread once the socket stands. A host that
// doesn't resolve connects nowhere and calls nothing back.
void ConnectServer(const ConnectedCallback& connected);
// False (and done called with 1001) when no chat connection stands.
bool CheckConnected(const ResultCallback& done);
// Guest or account login with the record's name, password and type; the reply
// fills the record (under chatStateMutex), which must outlive the reply, then
// the TCP connection is started and done gets its result.
void Login(AccountInfo& record, const ResultCallback& done);
void EnterRoom(const std::string& roomId, const ResultCallback& done);
void StartHeartBeat();
void StartRoomHeartBeat(const std::string& roomId, const RoomHeartBeatCallback& callback);
void StopHeartBeat();
void StopRoomHeartBeat();
// Every item of every broadcast of topic "room" goes to handler, in order.
void AddRoomBroadcastCallback(const BroadcastHandler& handler);
// An empty function clears the callback.
void SetCloseCallback(const SocketCloseCallback& callback);
void Logout();

// The reply handlers, on the library's chat thread.
// A reply of a session torn down since (generation is the one of its login)
// touches neither the record nor done.
void OnLoginReply(BaseResponse& response, AccountInfo& record, unsigned generation, const ResultCallback& done);
void OnTcpConnectionReply(BaseResponse& response, const ResultCallback& done);
void OnEnterRoomReply(BaseResponse& response, const ResultCallback& done);
void DispatchBroadcast(BroadcastResponse& response, const BroadcastHandler& handler);

// The payload as a message of type T, or null when it is absent or of another
// type: outside data is never cast on trust.
template <class T>
const T* payloadAs(const google::protobuf::Message* message)
{
    if (!message || message->GetDescriptor() != T::descriptor())
        return nullptr;
    return static_cast<const T*>(message);
}

} // namespace ChatSession
