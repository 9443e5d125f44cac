// The platform's answer to an HTTP call (sign-in, go-live, banned rooms,
// phone code): one PlatformReply with a code, its three sign-in messages
// nested as bytes. Read whole or refused: a refused answer gives no record;
// an accepted one has a code, passes its call's check, and written back in
// the platform's layout reads the same.

#include "FuzzPromise.h"
#include "PlatformReply.h"
#include "socket_wire.pb.h"

#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/util/message_differencer.h>

#include <cstddef>
#include <cstdint>

using castrel::detail::PlatformReplyReading;
using castrel::detail::ReplyCheck;
using google::protobuf::util::MessageDifferencer;

namespace {

// A nested message as the platform sends it: absent when it says nothing.
std::string nested(const google::protobuf::Message& message)
{
    return message.ByteSizeLong() == 0 ? std::string() : message.SerializePartialAsString();
}

std::string written(const PlatformReplyReading& reading)
{
    const BizResponse& response = *reading.response;
    socket_protos::PlatformReply reply;
    reply.set_code(reading.code);
    reply.set_token_rsp(nested(response.GetTokenReply()));
    reply.set_artist_rsp(nested(response.GetArtistInfoReply()));
    reply.set_privilege_rsp(nested(response.GetPrivilegeReply()));
    reply.set_primary_push_url(response.GetPrimaryPushUrl());
    reply.set_secondary_push_url(response.GetSecondaryPushUrl());
    reply.set_error_type(response.GetErrorType());
    for (int room : response.GetBannedRooms())
        reply.add_banned_rooms(room);
    return reply.SerializeAsString();
}

bool sameRecord(const PlatformReplyReading& a, const PlatformReplyReading& b)
{
    const BizResponse& x = *a.response;
    const BizResponse& y = *b.response;
    return a.code == b.code && MessageDifferencer::Equals(x.GetTokenReply(), y.GetTokenReply()) &&
           MessageDifferencer::Equals(x.GetArtistInfoReply(), y.GetArtistInfoReply()) &&
           MessageDifferencer::Equals(x.GetPrivilegeReply(), y.GetPrivilegeReply()) &&
           x.GetPrimaryPushUrl() == y.GetPrimaryPushUrl() && x.GetSecondaryPushUrl() == y.GetSecondaryPushUrl() &&
           x.GetErrorType() == y.GetErrorType() && x.GetBannedRooms() == y.GetBannedRooms();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A reply that doesn't parse is the common case here, not news.
    google::protobuf::SetLogHandler(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string body(reinterpret_cast<const char*>(data), size);
    FUZZ_PROMISE(!castrel::detail::readPlatformReply(500, body).response, "only a 200 answer is read");

    const ReplyCheck checks[] = {nullptr, castrel::detail::signInNeeds, castrel::detail::goLiveNeeds};
    for (ReplyCheck check : checks) {
        const PlatformReplyReading reading = castrel::detail::readPlatformReply(200, body, check);
        FUZZ_PROMISE(!reading.response == !!reading.refusal, "a record, or a refusal with its reason");
        if (!reading.response)
            continue;
        const BizResponse& response = *reading.response;
        socket_protos::PlatformReply reply;
        FUZZ_PROMISE(reply.ParseFromString(body) && reply.has_code() && reply.code() == reading.code,
                     "an accepted answer is a platform reply with its code");
        FUZZ_PROMISE(response.GetBannedRooms().size() <= size, "no more banned rooms than the answer has bytes");
        if (check == castrel::detail::signInNeeds && reading.code == 0)
            FUZZ_PROMISE(!response.GetTokenReply().uuid().empty() && !response.GetTokenReply().tick_token().empty(),
                         "a sign-in has the account's id and access token");
        if (check == castrel::detail::goLiveNeeds && reading.code == 0) {
            FUZZ_PROMISE(castrel::detail::isPushAddress(response.GetPrimaryPushUrl()),
                         "a granted go-live has an address to publish to");
            FUZZ_PROMISE(response.GetSecondaryPushUrl().empty() ||
                             castrel::detail::isPushAddress(response.GetSecondaryPushUrl()),
                         "a granted go-live's second address is one to publish to");
        }
        const PlatformReplyReading reread = castrel::detail::readPlatformReply(200, written(reading), check);
        FUZZ_PROMISE(reread.response && sameRecord(reading, reread),
                     "an accepted answer written back in the platform's layout reads the same");
    }
    return 0;
}
