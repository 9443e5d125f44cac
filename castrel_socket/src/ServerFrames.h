#pragma once

// What the chat server sends the client, read without the connection, so
// that a fuzzer can take it alone.

#include "SocketResponse.h"
#include "socket_wire.pb.h"

#include <optional>
#include <string>
#include <vector>

namespace castrel::detail {

// A frame body as it arrived: the frame when it is one a client can have
// been sent (a reply or a broadcast); nothing when it is not, and the
// connection can't be trusted any more.
std::optional<socket_protos::Frame> readServerFrame(const std::string& body);

// The items of a broadcast frame, one message each, in the server's order.
std::vector<BroadcastMessage> broadcastMessages(const socket_protos::Frame& frame);

} // namespace castrel::detail
