/*
 * Puts the byte length of a serialized frame in front of it as four bytes, highest first, and
 * reads such a prefix back.
 */
#include "SocketWire.h"

namespace socket_wire {

std::string lengthPrefix(uint32_t size)
{
    std::string bytes(4, '\0');
    // A size of 300 becomes the bytes 0, 0, 1, 44.
    bytes[0] = static_cast<char>(size >> 24);
    bytes[1] = static_cast<char>(size >> 16);
    bytes[2] = static_cast<char>(size >> 8);
    bytes[3] = static_cast<char>(size);
    return bytes;
}

size_t announcedLength(const unsigned char prefix[4])
{
    // Widening before the shift keeps a first byte of 0x80 or more out of the sign bit of an int.
    return (size_t(prefix[0]) << 24) | (size_t(prefix[1]) << 16) | (size_t(prefix[2]) << 8) | size_t(prefix[3]);
}

std::string framed(const socket_protos::Frame& frame)
{
    const std::string body = frame.SerializeAsString();
    return lengthPrefix(static_cast<uint32_t>(body.size())) + body;
}

} // namespace socket_wire
