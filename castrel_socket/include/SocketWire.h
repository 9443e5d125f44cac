#pragma once

// The chat server's framing, shared by both ends of the wire: every frame is
// a 4-byte big-endian length followed by one socket_protos::Frame.

#include "CastrelSocketExport.h"
#include "socket_wire.pb.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace socket_wire {

// Largest frame body either side accepts; a bigger one closes the connection.
constexpr size_t kMaxFrameBytes = 1024 * 1024;

// The 4-byte length prefix of a body of size bytes.
CASTREL_SOCKET_EXPORT std::string lengthPrefix(uint32_t size);
// The body length a prefix announces.
CASTREL_SOCKET_EXPORT size_t announcedLength(const unsigned char prefix[4]);
// The frame as it goes on the wire: prefix and body.
CASTREL_SOCKET_EXPORT std::string framed(const socket_protos::Frame& frame);

} // namespace socket_wire
