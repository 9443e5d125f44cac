#pragma once

// The chat server's room entry, heartbeats and broadcasts. The objects keep
// no state of their own: they all act on the process's one chat connection
// (SocketClient), from any thread.

#include "CastrelSocketExport.h"
#include "LoginService.h"
#include "SocketResponse.h"

#include <functional>
#include <string>

// Receives every broadcast of one topic, on the connection's thread.
using BroadcastCallback = std::function<void(BroadcastResponse& response)>;
// Receives ConnectionLostCode when the room heartbeat went unanswered.
using RoomHeartBeatCallback = std::function<void(int code)>;

class CASTREL_SOCKET_EXPORT RoomService {
public:
    // The reply carries a socket_protos::ResultReply (0: entered).
    void EnterRoom(const std::string& roomId, const BaseResponseCallback& callback);
};

// The user heartbeat keeps the connection: when it goes unanswered for the
// heartbeat time-out, the connection is closed and reported lost (1001).
class CASTREL_SOCKET_EXPORT HeartBeatService {
public:
    void Start(const std::string& uuid);
    void Stop();
};

// The room heartbeat keeps the place in the room: when it goes unanswered
// for the heartbeat time-out, the callback gets 1001 once and it stops.
class CASTREL_SOCKET_EXPORT RoomHeartBeatService {
public:
    void Start(const std::string& uuid, const std::string& roomId,
               const RoomHeartBeatCallback& callback);
    void Stop();
};

class CASTREL_SOCKET_EXPORT BroadcastService {
public:
    // One callback per topic: a second registration replaces the first.
    void AddBroadcastCallback(const std::string& topic, const BroadcastCallback& callback);
};
